#include "core/state.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "platform/files.hpp"

namespace talven {
namespace {

using Kind = JsonNode::Kind;
using ordered_json = nlohmann::ordered_json;

std::string invalid_type(const JsonNode& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string dump(const ordered_json& j, int indent) {
  return j.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// A record's fields, read from the object form or the array form by one set of rules: keys
// match exactly, unknown keys are skipped, a repeated field fails, a longer array fails.
class FieldReader {
 public:
  FieldReader(const JsonNode& node, std::string_view type_name,
              std::vector<std::string_view> fields)
      : node_(node), type_name_(type_name), fields_(std::move(fields)), values_(fields_.size()) {}

  // Finds each field's value; afterwards value(i) is the node or null when absent.
  Status gather() {
    if (node_.kind == Kind::object) {
      for (const auto& [key, value] : node_.members) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
          if (key != fields_[i]) continue;
          if (values_[i] != nullptr) return fail(duplicate_field(key));
          values_[i] = &value;
        }
      }
      return {};
    }
    if (node_.kind == Kind::array) {
      array_form_ = true;
      if (node_.items.size() > fields_.size()) {
        return fail(invalid_length(node_.items.size(), "fewer elements in array"));
      }
      for (std::size_t i = 0; i < node_.items.size(); ++i) values_[i] = &node_.items[i];
      return {};
    }
    return fail(invalid_type(node_, type_name_));
  }

  const JsonNode* value(std::size_t i) const { return values_[i]; }
  bool array_form() const { return array_form_; }
  std::size_t given() const { return node_.items.size(); }
  const std::vector<std::string_view>& fields() const { return fields_; }

  // The error for a required field that is absent, in the words of either form.
  std::string absent(std::size_t i, std::string_view with_elements) const {
    if (array_form_) return invalid_length(given(), with_elements);
    return missing_field(fields_[i]);
  }

 private:
  const JsonNode& node_;
  std::string_view type_name_;
  std::vector<std::string_view> fields_;
  std::vector<const JsonNode*> values_;
  bool array_form_ = false;
};

Result<std::uint32_t> read_u32(const JsonNode& n) {
  constexpr std::string_view expected = "u32";
  if (n.kind == Kind::unsigned_integer) {
    if (n.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(n.unsigned_value);
    }
    return fail("invalid value: " + describe_json_value(n) + ", expected " + std::string(expected));
  }
  if (n.kind == Kind::negative_integer) {
    return fail("invalid value: " + describe_json_value(n) + ", expected " + std::string(expected));
  }
  return fail(invalid_type(n, expected));
}

Result<std::string> read_text(const JsonNode& n) {
  if (n.kind != Kind::string) return fail(invalid_type(n, "a string"));
  return n.text;
}

Result<std::map<std::string, bool>> read_choices(const JsonNode& n) {
  if (n.kind != Kind::object) return fail(invalid_type(n, "a map"));
  std::map<std::string, bool> choices;
  for (const auto& [key, value] : n.members) {
    if (value.kind != Kind::boolean) return fail(invalid_type(value, "a boolean"));
    choices.insert_or_assign(key, value.boolean);  // a repeated id keeps its later value
  }
  return choices;
}

Result<std::set<std::string>> read_paths(const JsonNode& n) {
  if (n.kind != Kind::array) return fail(invalid_type(n, "a sequence"));
  std::set<std::string> paths;
  for (const auto& item : n.items) {
    auto text = read_text(item);
    if (!text) return fail(text.error());
    paths.insert(std::move(*text));
  }
  return paths;
}

// Far beyond any settings or installed record the launcher writes (a pack of 100,000 files
// records a few MiB); anything larger is not ours and reads as the default.
constexpr std::size_t max_state_file_bytes = 32 * 1024 * 1024;

template <class Record>
Record read_record_file(const std::filesystem::path& path) {
  // Never blocks and never grows without bound: a FIFO, a device or a huge file in the state
  // file's place reads as the default like any other unreadable file.
  const auto bytes = read_regular_file(path, max_state_file_bytes);
  if (!bytes) return Record{};
  auto tree = parse_json_tree(*bytes);
  if (!tree) return Record{};
  auto record = Record::from_json(*tree);
  return record ? std::move(*record) : Record{};
}

Status write_record_file(const std::filesystem::path& path, const std::string& bytes) {
  if (auto written = write_atomic(path, bytes); !written) {
    return fail(platform::path_to_utf8(path) + " konnte nicht gespeichert werden: " +
                written.error().message());
  }
  return {};
}

ordered_json settings_json(const Settings& s) {
  ordered_json choices = ordered_json::object();
  for (const auto& [id, on] : s.optional) choices[id] = on;
  ordered_json j = ordered_json::object();
  j["ram_gb"] = s.ram_gb;
  j["optional"] = std::move(choices);
  return j;
}

}  // namespace

Result<Settings> Settings::from_json(const JsonNode& node) {
  FieldReader reader(node, "struct Settings", {"ram_gb", "optional"});
  if (auto ok = reader.gather(); !ok) return fail(ok.error());
  Settings s;
  if (const JsonNode* v = reader.value(0)) {
    auto ram = read_u32(*v);
    if (!ram) return fail(ram.error());
    s.ram_gb = *ram;
  }
  if (const JsonNode* v = reader.value(1)) {
    auto choices = read_choices(*v);
    if (!choices) return fail(choices.error());
    s.optional = std::move(*choices);
  }
  return s;
}

Result<Settings> Settings::from_json_value(const nlohmann::json& object) {
  auto tree = json_tree_from(object);
  if (!tree) return fail(tree.error());
  return from_json(*tree);
}

Result<Settings> Settings::from_json_seq(const nlohmann::json& array) {
  return from_json_value(array);
}

std::string Settings::to_json() const {
  return dump(settings_json(*this), -1);
}
std::string Settings::to_json_pretty() const {
  return dump(settings_json(*this), 2);
}

Result<PackMeta> PackMeta::from_json(const JsonNode& node) {
  FieldReader reader(node, "struct PackMeta", {"name", "version", "minecraft", "neoforge"});
  if (auto ok = reader.gather(); !ok) return fail(ok.error());
  std::string texts[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (const JsonNode* v = reader.value(i)) {
      auto text = read_text(*v);
      if (!text) return fail(text.error());
      texts[i] = std::move(*text);
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (reader.value(i) == nullptr)
      return fail(reader.absent(i, "struct PackMeta with 4 elements"));
  }
  return PackMeta{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]),
                  std::move(texts[3])};
}

Result<std::optional<PackMeta>> PackMeta::from_json_optional(const JsonNode& node) {
  if (node.kind == Kind::null) return std::optional<PackMeta>{};
  auto pack = from_json(node);
  if (!pack) return fail(pack.error());
  return std::optional<PackMeta>(std::move(*pack));
}

ordered_json PackMeta::to_json() const {
  ordered_json j = ordered_json::object();
  j["name"] = name;
  j["version"] = version;
  j["minecraft"] = minecraft;
  j["neoforge"] = neoforge;
  return j;
}

Result<Installed> Installed::from_json(const JsonNode& node) {
  FieldReader reader(node, "struct Installed", {"pack", "files"});
  if (auto ok = reader.gather(); !ok) return fail(ok.error());
  Installed installed;
  if (const JsonNode* v = reader.value(0)) {
    auto pack = PackMeta::from_json_optional(*v);
    if (!pack) return fail(pack.error());
    installed.pack = std::move(*pack);
  }
  if (const JsonNode* v = reader.value(1)) {
    auto files = read_paths(*v);
    if (!files) return fail(files.error());
    installed.files = std::move(*files);
  }
  // The array form must name both fields, the pack at least as null; the object form may
  // leave out the pack but never the files.
  constexpr std::string_view with = "struct Installed with 2 elements";
  if (reader.array_form() && reader.value(0) == nullptr) return fail(reader.absent(0, with));
  if (reader.value(1) == nullptr) return fail(reader.absent(1, with));
  return installed;
}

std::string Installed::to_json_pretty() const {
  ordered_json j = ordered_json::object();
  j["pack"] = pack ? pack->to_json() : ordered_json(nullptr);
  ordered_json files_json = ordered_json::array();
  for (const auto& f : files) files_json.push_back(f);
  j["files"] = std::move(files_json);
  return dump(j, 2);
}

ordered_json OptionalMod::to_json() const {
  ordered_json j = ordered_json::object();
  j["id"] = id;
  j["name"] = name;
  j["description"] = description;
  j["enabled"] = enabled;
  return j;
}

std::string PrepareResult::to_json() && {
  ordered_json options_json = ordered_json::array();
  for (const auto& option : options) options_json.push_back(option.to_json());
  ordered_json j = ordered_json::object();
  j["pack"] = pack.to_json();
  j["options"] = std::move(options_json);
  j["offline"] = offline;
  return dump(j, -1);
}

template <>
Settings read_json<Settings>(const std::filesystem::path& path) {
  return read_record_file<Settings>(path);
}

template <>
Installed read_json<Installed>(const std::filesystem::path& path) {
  return read_record_file<Installed>(path);
}

Status write_json(const std::filesystem::path& path, const Settings& record) {
  return write_record_file(path, record.to_json_pretty());
}

Status write_json(const std::filesystem::path& path, const Installed& record) {
  return write_record_file(path, record.to_json_pretty());
}

}  // namespace talven

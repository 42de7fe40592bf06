#include "core/json_tree.hpp"

#include <nlohmann/json.hpp>

namespace talven {
namespace {

constexpr std::size_t max_depth = 64;

// "-0" comes as a signed zero; it is the number zero like any other.
JsonNode integer_node(std::int64_t v) {
  JsonNode n;
  if (v >= 0) {
    n.kind = JsonNode::Kind::unsigned_integer;
    n.unsigned_value = static_cast<std::uint64_t>(v);
  } else {
    n.kind = JsonNode::Kind::negative_integer;
    n.negative_value = v;
  }
  return n;
}

// Builds a JsonNode tree from nlohmann's SAX events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;
  std::string error;

  bool null() override { return add(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::boolean;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override { return add(integer_node(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::unsigned_integer;
    n.unsigned_value = v;
    return add(std::move(n));
  }
  bool number_float(number_float_t, const string_t& raw) override {
    JsonNode n;
    n.kind = JsonNode::Kind::floating;
    n.text = raw;
    return add(std::move(n));
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::string;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    JsonNode n;
    n.kind = JsonNode::Kind::object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    JsonNode n;
    n.kind = JsonNode::Kind::array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  // Containers under construction; each entry points into its parent, which stays put because
  // a parent's vector is never appended to while one of its children is still open.
  std::vector<JsonNode*> open_;
  std::vector<std::string> keys_;
  std::string pending_key_;

  JsonNode* place(JsonNode&& n) {
    if (open_.empty()) {
      root = std::move(n);
      return &root;
    }
    JsonNode* parent = open_.back();
    if (parent->kind == JsonNode::Kind::array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.emplace_back(std::move(pending_key_), std::move(n));
    return &parent->members.back().second;
  }
  bool add(JsonNode&& n) {
    place(std::move(n));
    return true;
  }
  bool open(JsonNode&& n) {
    // The launcher's records nest three levels deep; a deeper document is refused before its
    // depth can exhaust the stack of the recursive code that walks and frees the tree.
    if (open_.size() >= max_depth) {
      error = "JSON nested too deeply";
      return false;
    }
    open_.push_back(place(std::move(n)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

}  // namespace

Result<JsonNode> parse_json_tree(std::string_view text) {
  // nlohmann skips a byte-order mark silently; the launcher's files must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON value");
  // nlohmann also takes a NUL byte for the end of the input, so "{}\0junk" would pass. No valid
  // JSON text holds a raw NUL (inside a string it must be escaped), so one anywhere is an error.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the JSON text");
  TreeBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

namespace {

Result<JsonNode> tree_from(const nlohmann::json& value, std::size_t depth) {
  if (depth > max_depth) return fail("JSON nested too deeply");
  JsonNode n;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      n.kind = JsonNode::Kind::boolean;
      n.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      n.kind = JsonNode::Kind::unsigned_integer;
      n.unsigned_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer:
      n = integer_node(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      n.kind = JsonNode::Kind::floating;
      n.text = value.dump();
      break;
    case nlohmann::json::value_t::string:
      n.kind = JsonNode::Kind::string;
      n.text = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.kind = JsonNode::Kind::array;
      for (const auto& item : value) {
        auto child = tree_from(item, depth + 1);
        if (!child) return child;
        n.items.push_back(std::move(*child));
      }
      break;
    case nlohmann::json::value_t::object:
      n.kind = JsonNode::Kind::object;
      for (const auto& [k, v] : value.items()) {
        auto child = tree_from(v, depth + 1);
        if (!child) return child;
        n.members.emplace_back(k, std::move(*child));
      }
      break;
    default:
      break;
  }
  return n;
}

}  // namespace

Result<JsonNode> json_tree_from(const nlohmann::json& value) { return tree_from(value, 1); }

std::string describe_json_value(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::null:
      return "null";
    case JsonNode::Kind::boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::unsigned_integer:
      return "integer `" + std::to_string(node.unsigned_value) + "`";
    case JsonNode::Kind::negative_integer:
      return "integer `" + std::to_string(node.negative_value) + "`";
    case JsonNode::Kind::floating:
      return "floating point `" + node.text + "`";
    case JsonNode::Kind::string:
      return "string " + nlohmann::json(node.text).dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace);
    case JsonNode::Kind::array:
      return "sequence";
    case JsonNode::Kind::object:
      return "map";
  }
  return "value";
}

}  // namespace talven

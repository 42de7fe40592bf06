#include "game/java.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "build_settings.hpp"
#include "core/hash.hpp"
#include "game/archive.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;

// A member of an object; of repeated keys the last one counts, as with any JSON map.
const JsonNode* member(const JsonNode* node, std::string_view key) {
  if (node == nullptr || node->kind != JsonNode::Kind::object) return nullptr;
  const JsonNode* found = nullptr;
  for (const auto& [name, value] : node->members) {
    if (name == key) found = &value;
  }
  return found;
}

const std::string* text_of(const JsonNode* node) {
  return node != nullptr && node->kind == JsonNode::Kind::string ? &node->text : nullptr;
}

void send_status(const StatusSink& status, std::string_view text) {
  if (!status) return;
  try {
    status(text);
  } catch (...) {
    // The page may be gone; the run goes on without it.
  }
}

std::string to_lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The component comes from the network and is joined to our folders: only one plain name.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == name.npos;
}

struct JavaVersion {
  std::string component;
  std::uint64_t major = 0;
};

// The url of the manifest's first entry whose id is the version; none when that entry lacks a
// text url (later entries with the same id are not looked at).
const std::string* version_url(const JsonNode& manifest, std::string_view minecraft) {
  const JsonNode* versions = member(&manifest, "versions");
  if (versions == nullptr || versions->kind != JsonNode::Kind::array) return nullptr;
  for (const JsonNode& entry : versions->items) {
    const std::string* id = text_of(member(&entry, "id"));
    if (id != nullptr && *id == minecraft) return text_of(member(&entry, "url"));
  }
  return nullptr;
}

std::optional<JavaVersion> java_version_of(const JsonNode& description) {
  const JsonNode* java = member(&description, "javaVersion");
  const std::string* component = text_of(member(java, "component"));
  const JsonNode* major = member(java, "majorVersion");
  if (component == nullptr || major == nullptr || major->kind != JsonNode::Kind::unsigned_integer) {
    return std::nullopt;
  }
  return JavaVersion{*component, major->unsigned_value};
}

struct Release {
  std::string link;
  std::string checksum;
};

std::optional<Release> first_release(const JsonNode& reply) {
  if (reply.kind != JsonNode::Kind::array || reply.items.empty()) return std::nullopt;
  const JsonNode* package = member(member(&reply.items.front(), "binary"), "package");
  const std::string* link = text_of(member(package, "link"));
  const std::string* checksum = text_of(member(package, "checksum"));
  if (link == nullptr || checksum == nullptr) return std::nullopt;
  return Release{*link, *checksum};
}

}  // namespace

JavaServices default_java_services() {
  JavaServices services;
  services.mojang_meta_base = std::string(build::mojang_meta_url);
  services.adoptium_api_base = std::string(build::adoptium_api_url);
  services.os = std::string(platform::java_service_os());
  services.architecture = "x64";
  return services;
}

std::string version_manifest_url(const JavaServices& services) {
  return services.mojang_meta_base + "/mc/game/version_manifest_v2.json";
}

std::string adoptium_assets_url(const JavaServices& services, std::uint64_t major_version) {
  return services.adoptium_api_base + "/v3/assets/latest/" + std::to_string(major_version) +
         "/hotspot?architecture=" + services.architecture + "&image_type=jre&os=" + services.os +
         "&vendor=eclipse";
}

runtime::Task<Result<JsonNode>> fetch_json(net::HttpClient& client, std::string url) {
  auto body = co_await net::fetch_bytes(client, url, client.options().limits.document);
  if (!body) co_return fail(std::move(body.error()));
  auto parsed = parse_json_tree(*body);
  if (!parsed) co_return fail(url + " liefert ungültige Daten: " + parsed.error());
  co_return std::move(*parsed);
}

std::optional<fs::path> java_exe_in(const fs::path& java_home) {
  static const fs::path places[] = {"bin", "jre.bundle/Contents/Home/bin", "Contents/Home/bin"};
  const fs::path exe_name(platform::java_executable_name());
  for (const fs::path& place : places) {
    fs::path candidate = java_home / place / exe_name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

namespace {

// Applies `probe` to each entry of the folder in listing order; the first hit wins. A folder
// that cannot be listed, or stops listing, gives what was found so far: nothing.
template <class Probe>
std::optional<fs::path> first_in(const fs::path& folder, Probe probe) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (auto hit = probe(it->path())) return hit;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Whether the file, with every link on its way resolved, lies inside the folder.
bool lies_inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path real_file = fs::canonical(file, ec);
  if (ec) return false;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return false;
  auto [folder_end, file_at] =
      std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  return folder_end == real_folder.end() && file_at != real_file.end();
}

}  // namespace

std::optional<fs::path> find_java_in(const fs::path& folder) {
  // What lies here came from a downloaded archive: a launcher that a link places outside the
  // folder is not ours to start.
  return first_in(folder, [&](const fs::path& entry) -> std::optional<fs::path> {
    auto exe = java_exe_in(entry);
    if (exe && !lies_inside(*exe, folder)) return std::nullopt;
    return exe;
  });
}

std::optional<fs::path> find_launcher_java(const std::vector<fs::path>& runtime_dirs,
                                           std::string_view component) {
  if (!is_plain_name(component)) return std::nullopt;
  const fs::path name = platform::path_from_utf8(component);
  for (const fs::path& dir : runtime_dirs) {
    auto hit =
        first_in(dir / name, [&](const fs::path& entry) { return java_exe_in(entry / name); });
    if (hit) return hit;
  }
  return std::nullopt;
}

runtime::Task<Result<fs::path>> ensure_java(net::HttpClient& client, StatusSink status,
                                            DataPaths paths, std::string minecraft,
                                            JavaServices services) {
  send_status(status, "Prüfe Java");

  auto manifest = co_await fetch_json(client, version_manifest_url(services));
  if (!manifest) co_return fail(std::move(manifest.error()));
  const std::string* url = version_url(*manifest, minecraft);
  if (url == nullptr) co_return fail("Minecraft " + minecraft + " ist bei Mojang nicht bekannt.");

  auto description = co_await fetch_json(client, *url);
  if (!description) co_return fail(std::move(description.error()));
  const std::optional<JavaVersion> java = java_version_of(*description);
  if (!java) co_return fail("Java-Version für Minecraft " + minecraft + " nicht gefunden.");

  if (auto found = find_launcher_java(paths.runtime_dirs, java->component)) co_return *found;

  send_status(status, "Lade Java");
  const fs::path java_dir = paths.java_dir();
  // An earlier download is taken whatever its version.
  if (auto found = find_java_in(java_dir)) co_return *found;

  auto reply = co_await fetch_json(client, adoptium_assets_url(services, java->major));
  if (!reply) co_return fail(std::move(reply.error()));
  const std::optional<Release> release = first_release(*reply);
  if (!release) {
    co_return fail("Keine Java-" + std::to_string(java->major) +
                   "-Laufzeit für dieses System gefunden.");
  }

  auto archive = co_await net::fetch_bytes(client, release->link);
  if (!archive) co_return fail(std::move(archive.error()));
  if (sha256_hex(*archive) != to_lower_ascii(release->checksum)) {
    co_return fail("Java-Download: Prüfsumme falsch. Erneut versuchen lädt ihn neu.");
  }

  // The archive stays in this frame while the pool unpacks it straight from memory.
  const std::string& bytes = *archive;
  auto unpack = [&bytes, &java_dir] { return extract_java_zip(bytes, java_dir); };
  Status unpacked;
  try {
    unpacked = co_await runtime::spawn_blocking(unpack);
  } catch (const std::exception& error) {
    co_return fail(error.what());
  }
  if (!unpacked) co_return fail(std::move(unpacked.error()));

  if (auto found = find_java_in(java_dir)) co_return *found;
  co_return fail("Java wurde entpackt, aber nicht gefunden.");
}

}  // namespace talven::game

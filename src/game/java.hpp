#pragma once
// The Java runtime that the NeoForge installer runs on: which major version the Minecraft
// version needs (Mojang's metadata), and where to get one: the official launcher's runtimes, an
// earlier download in our own "java" folder, or a fresh download from the Adoptium service.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/json_tree.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace talven::game {

// Where the metadata and the runtimes come from. The bases are scheme and host (and port), no
// trailing slash; the paths and the query are fixed.
struct JavaServices {
  std::string mojang_meta_base;   // serves /mc/game/version_manifest_v2.json
  std::string adoptium_api_base;  // serves /v3/assets/latest/<major>/hotspot
  std::string os;                 // the assets query's os
  std::string architecture;       // the assets query's architecture
};

// The real services, from the build settings, for this system.
JavaServices default_java_services();

std::string version_manifest_url(const JavaServices& services);
std::string adoptium_assets_url(const JavaServices& services, std::uint64_t major_version);

// Sends one "status" text to the page. Whatever it throws is ignored.
using StatusSink = std::function<void(std::string_view status)>;

// GET the address and parse the body as JSON. Fails with fetch_bytes' message, or with
// "<address> liefert ungültige Daten: <the reader's fault>".
runtime::Task<Result<JsonNode>> fetch_json(net::HttpClient& client, std::string url);

// The path of a Java launcher for the Minecraft version, downloading and unpacking a runtime
// into <launcher_dir>/java when neither the official launcher nor an earlier run left one.
// Sends "Prüfe Java" at the start and "Lade Java" once the official launcher's runtimes gave
// nothing. Arguments are taken by value: the task may outlive the caller's expression.
runtime::Task<Result<std::filesystem::path>> ensure_java(net::HttpClient& client, StatusSink status,
                                                         DataPaths paths, std::string minecraft,
                                                         JavaServices services);

// <runtime dir>/<component>/<any entry>/<component>, searched folder by folder in order; folders
// that cannot be listed are skipped. A component that is not one plain folder name finds nothing.
std::optional<std::filesystem::path> find_launcher_java(
    const std::vector<std::filesystem::path>& runtime_dirs, std::string_view component);

// The first entry of the folder that is a Java home, in listing order. A Java launcher that
// links lead outside the folder does not count.
std::optional<std::filesystem::path> find_java_in(const std::filesystem::path& folder);

// The Java launcher of a Java home: the first existing regular file among bin/,
// jre.bundle/Contents/Home/bin/ and Contents/Home/bin/.
std::optional<std::filesystem::path> java_exe_in(const std::filesystem::path& java_home);

}  // namespace talven::game

#pragma once
// The NeoForge mod loader: whether the pack's version is installed in the official launcher's
// folder, and installing it with its own installer, checked against its published digest.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "game/java.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace talven::game {

// Scheme and host of NeoForge's Maven repository, no trailing slash.
struct NeoForgeServices {
  std::string maven_base;
};

NeoForgeServices default_neoforge_services();

std::string neoforge_installer_url(const NeoForgeServices& services, std::string_view version);

// True when versions/neoforge-<version>/neoforge-<version>.json is a regular file.
bool neoforge_installed(const std::filesystem::path& minecraft_dir, std::string_view version);

// The first word of a checksum file, lower-cased: words are separated by Unicode white space,
// malformed UTF-8 counts as U+FFFD.
std::string first_word_lower(std::string_view text);

// Fetches the installer, checks its SHA-256, runs it in client-install mode with a Java runtime
// from ensure_java and its output in logs/neoforge-install.log. Sends "Prüfe Java" and
// "Lade Java" (through ensure_java), "Lade NeoForge" and "Installiere NeoForge".
runtime::Task<Status> ensure_neoforge(net::HttpClient& client, StatusSink status, DataPaths paths,
                                      PackMeta pack, JavaServices java, NeoForgeServices neoforge);

}  // namespace talven::game

#pragma once
// The hand-over to the official game launcher: our profile in its launcher_profiles.json, the
// game server in the pack's servers.dat, and starting the official launcher.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "game/json_document.hpp"

namespace talven::game {

// Hands the prepared pack over: writes the profile and the server entry, then starts the
// official launcher without waiting for it. `pack` is the copy of the stored PackMeta (none
// before the first prepare run); `server_host` is the game server's host name. Runs to its end on
// the caller's thread.
Status play(const std::optional<PackMeta>& pack, std::string_view server_host);

// --- The pieces of play, for the tests and for whoever needs one of them ---

// "-Xmx<ram_gb>G " followed by the fixed garbage-collector flags.
std::string java_args(std::uint32_t ram_gb);

// The profile picture (the pack's emblem, a 128 x 128 PNG) and its data URL for "icon".
std::span<const unsigned char> profile_picture();
std::string profile_icon();

// Standard Base64 with padding and no line breaks.
std::string base64(std::span<const unsigned char> bytes);

// The member `key` of the object `profiles`; a missing one is first created holding only
// "created" = timestamp. An existing member is returned as it is, whatever its type.
JsonDocument::Id profile_entry(JsonDocument& doc, JsonDocument::Id profiles, std::string_view key,
                               const std::string& timestamp);

// The most of launcher_profiles.json or servers.dat that play reads: both are the player's files
// (a few KiB; a player with hundreds of servers or profiles still far below), read on the
// window's thread.
inline constexpr std::size_t max_player_file_bytes = std::size_t{256} << 20;

// Reads minecraft_dir/launcher_profiles.json, sets our profile's members and writes the whole
// document back with every object's members in name order; everything else keeps its exact text,
// and the file keeps its permissions. Only a regular file of at most `max_bytes` is read. A game
// folder whose path has no Unicode form is refused before anything is read: the profile would
// name another folder.
Status write_launcher_profile(const DataPaths& paths, std::string_view neoforge_version,
                              std::uint32_t ram_gb, const std::string& timestamp,
                              std::size_t max_bytes = max_player_file_bytes);

// Makes sure game_dir/servers.dat lists the game server; an existing entry leaves the file
// untouched, and a rewritten file keeps its permissions. Only a regular file of at most
// `max_bytes` is read.
Status ensure_server_entry(const std::filesystem::path& game_dir, std::string_view server_host,
                           std::size_t max_bytes = max_player_file_bytes);

// A program to start and its arguments.
struct LauncherStart {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const LauncherStart&) const = default;
};

// What the Windows target finds of the official launcher; both places are probed first.
struct WindowsLauncherFacts {
  std::optional<std::filesystem::path> desktop_exe;  // set when the executable exists
  bool store_installed = false;
};

// Probes the desktop edition below "ProgramFiles(x86)" (a regular file) and the Store edition's
// package folder below the local application-data folder (a directory).
WindowsLauncherFacts probe_windows_launcher(
    const std::optional<std::filesystem::path>& program_files_x86,
    const std::optional<std::filesystem::path>& local_app_data);

// The desktop edition wins; else the Store edition through explorer.exe; else nothing.
std::optional<LauncherStart> windows_launcher_start(const WindowsLauncherFacts& facts);

// On this machine: an executable "minecraft-launcher" in one of PATH's folders, searched in order.
std::optional<LauncherStart> path_launcher_start(std::string_view path_value);

// Starts it detached; any failure is the not-found message.
Status start_launcher(const LauncherStart& start);

}  // namespace talven::game

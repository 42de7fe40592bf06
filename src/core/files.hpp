#pragma once
// The launcher's footing on the file system: its folders, its log, atomic file replacement.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"

namespace talven {

struct DataPaths {
  std::filesystem::path minecraft_dir;  // the official launcher's folder
  std::filesystem::path launcher_dir;   // our own folder inside it
  std::filesystem::path game_dir;       // where the pack is installed
  std::vector<std::filesystem::path> runtime_dirs;  // Java runtimes to search, in order
};

inline constexpr std::string_view no_app_data_message = "Benutzerordner für App-Daten nicht gefunden.";

// Computes the folders anew on every call; creates nothing, tests nothing.
Result<DataPaths> data_paths();

// The folders below a given roaming (and optional local) application-data folder.
DataPaths data_paths_under(const std::filesystem::path& roaming,
                           const std::optional<std::filesystem::path>& local);

// Appends "<timestamp> <message>\n" to logs/launcher.log below launcher_dir. Never fails.
void log_line(const DataPaths& paths, std::string_view message);

// The current UTC time as "YYYY-MM-DDThh:mm:ss.000Z"; a clock before 1970 gives the epoch.
std::string utc_timestamp();
std::string utc_timestamp_at(std::chrono::system_clock::time_point when);
std::string utc_timestamp_at(std::chrono::sys_seconds when);  // reaches past the year 9999

// The whole content of a file, or the system's error.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

inline constexpr auto default_file_mode = static_cast<std::filesystem::perms>(0644);
inline constexpr auto executable_file_mode = static_cast<std::filesystem::perms>(0755);

// The temporary file beside a target: the whole path with ".part" appended.
std::filesystem::path part_path(const std::filesystem::path& target);

// Writes the bytes to part_path(target) and renames it over the target, creating the parent
// folders first. On failure the system's error comes back, the target keeps its old content and
// the ".part" file stays for the next write to reuse.
// `mode` gives the new file's permissions, also when a leftover temporary file is reused.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes,
                                                  std::filesystem::perms mode = default_file_mode);

}  // namespace talven

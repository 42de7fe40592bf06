#pragma once
// The launcher's footing on the file system: its folders, its log, atomic file replacement.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/hash.hpp"
#include "core/result.hpp"

namespace talven {

struct DataPaths {
  std::filesystem::path minecraft_dir;              // the official launcher's folder
  std::filesystem::path launcher_dir;               // our own folder inside it
  std::filesystem::path game_dir;                   // where the pack is installed
  std::vector<std::filesystem::path> runtime_dirs;  // Java runtimes to search, in order

  // The files in these folders, each named here and nowhere else.
  std::filesystem::path settings_file() const { return launcher_dir / "settings.json"; }
  std::filesystem::path installed_file() const { return launcher_dir / "installed.json"; }
  // The lock one prepare run holds at a time.
  std::filesystem::path prepare_lock_file() const { return launcher_dir / "prepare.lock"; }
  std::filesystem::path java_dir() const { return launcher_dir / "java"; }
  std::filesystem::path neoforge_installer_file() const {
    return launcher_dir / "neoforge-installer.jar";
  }
  std::filesystem::path logs_dir() const { return launcher_dir / "logs"; }
  std::filesystem::path launcher_log_file() const { return logs_dir() / "launcher.log"; }
  std::filesystem::path neoforge_log_file() const { return logs_dir() / "neoforge-install.log"; }
  // The official launcher's profiles.
  std::filesystem::path profiles_file() const { return minecraft_dir / "launcher_profiles.json"; }
};

inline constexpr std::string_view no_app_data_message =
    "Benutzerordner für App-Daten nicht gefunden.";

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

// The whole content of a file, or the system's error. The buffer is sized from the file once.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes`, for files the launcher keeps itself.
// Opening never blocks (a FIFO in the file's place is refused at once); anything other than a
// regular file fails with invalid_argument (a folder with is_a_directory), a longer file with
// file_too_large.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// A scratch buffer for streamed reads, mapped from the system and unmapped when dropped, so a
// large buffer never stays behind in the allocator once the reading is done.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t size);
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer();

  std::span<char> bytes() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The file's digest as lower-case hexadecimal, read piece by piece through `buffer`: memory use
// does not depend on the file's size. Fails with the system's error of opening or reading;
// a folder fails with is_a_directory, anything else that is not a regular file at once with
// invalid_argument (a FIFO never blocks).
std::expected<std::string, std::error_code> hash_file(const std::filesystem::path& path,
                                                      HashFormat format, std::span<char> buffer);

inline constexpr auto default_file_mode = static_cast<std::filesystem::perms>(0644);
inline constexpr auto executable_file_mode = static_cast<std::filesystem::perms>(0755);

// Puts the file `from` in the place of `to` in one rename, replacing a file there, also when `to`
// is on another file system than `from` (its folder a link to another disk, or on Windows a
// junction or another volume): then `from` is first copied to a temporary name beside `to`, which
// is renamed over it, and `from` is removed. On failure the system's error comes back, `to` keeps
// its old content, the copy is gone and `from` stays.
std::error_code replace_file_anywhere(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

// The temporary file beside a target: the whole path with ".part" appended.
std::filesystem::path part_path(const std::filesystem::path& target);

// Writes the bytes to part_path(target) and renames it over the target, creating the parent
// folders first. On failure the system's error comes back, the target keeps its old content and
// the ".part" file, once made, is removed again.
// `mode` gives the new file's permissions, also when a leftover temporary file is reused.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes,
                                                  std::filesystem::perms mode = default_file_mode);

}  // namespace talven

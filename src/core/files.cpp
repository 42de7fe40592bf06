#include "core/files.hpp"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace talven {

DataPaths data_paths_under(const std::filesystem::path& roaming,
                           const std::optional<std::filesystem::path>& local) {
  DataPaths paths;
  paths.minecraft_dir = roaming / ".minecraft";
  paths.launcher_dir = paths.minecraft_dir / "Talven";
  paths.game_dir = paths.launcher_dir / "game";
  paths.runtime_dirs.push_back(paths.minecraft_dir / "runtime");
  if (local) paths.runtime_dirs.push_back(platform::windows::store_runtime_dir(*local));
  return paths;
}

Result<DataPaths> data_paths() {
  const auto roaming = platform::roaming_app_data();
  if (!roaming) return fail(std::string(no_app_data_message));
  return data_paths_under(*roaming, platform::local_app_data());
}

std::string utc_timestamp_at(std::chrono::system_clock::time_point when) {
  // The cast truncates: 0.999 s past a full second is that full second.
  return utc_timestamp_at(std::chrono::time_point_cast<std::chrono::seconds>(when));
}

std::string utc_timestamp_at(std::chrono::sys_seconds when) {
  const auto since_epoch = when.time_since_epoch().count();
  const std::uint64_t secs = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);

  // Days to civil date on 400-year eras, with March as the first month of the computing year.
  const std::int64_t days = static_cast<std::int64_t>(secs / 86400);
  const std::uint64_t s = secs % 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = doy < 306 ? mp + 3 : mp - 9;
  const std::int64_t year = era * 400 + yoe + (month <= 2 ? 1 : 0);

  char buf[64];
  std::snprintf(buf, sizeof buf,
                "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64
                ".000Z",
                year, month, day, s / 3600, (s % 3600) / 60, s % 60);
  return buf;
}

std::string utc_timestamp() {
  return utc_timestamp_at(std::chrono::system_clock::now());
}

namespace {

// Reads to the end into one buffer sized from `expected` (the file's size as the system gave
// it). Only a file that grows while it is read makes the buffer grow, then by doubling; more than
// `limit` bytes fail with file_too_large.
std::expected<std::string, std::error_code> read_to_end(const platform::File& file,
                                                        std::size_t expected, std::size_t limit) {
  constexpr std::size_t unknown_size_start = 64 * 1024;
  // One byte beyond the expected size lets the end show without another allocation.
  std::size_t capacity = expected > 0 ? expected + 1 : unknown_size_start;
  if (limit < SIZE_MAX) capacity = std::min(capacity, limit + 1);
  std::string bytes;
  bytes.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
      std::size_t grown = bytes.size() * 2;
      if (limit < SIZE_MAX) grown = std::min(grown, limit + 1);
      bytes.resize(grown);
    }
    const auto n = file.read(std::span(bytes).subspan(used));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  if (used > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  bytes.resize(used);
  return bytes;
}

// Opens a file for reading that must be a regular one: a FIFO or device in its place fails with
// invalid_argument at once instead of blocking or reading forever, a folder with is_a_directory.
std::expected<std::pair<platform::File, std::uint64_t>, std::error_code> open_regular(
    const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  const auto info = file->info();
  if (!info) return std::unexpected(info.error());
  if (info->folder) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!info->regular) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return std::pair{std::move(*file), info->size};
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  std::size_t expected = 0;
  if (const auto info = file->info(); info && info->regular) {
    expected = static_cast<std::size_t>(info->size);
  }
  return read_to_end(*file, expected, SIZE_MAX);
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  const auto& [file, size] = *opened;
  if (size > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  return read_to_end(file, static_cast<std::size_t>(size), max_bytes);
}

ReadBuffer::ReadBuffer(std::size_t size) {
  const auto pages = platform::allocate_pages(size);
  data_ = pages.data();
  size_ = pages.size();
}

ReadBuffer::~ReadBuffer() {
  platform::free_pages({data_, size_});
}

std::expected<std::string, std::error_code> hash_file(const std::filesystem::path& path,
                                                      HashFormat format, std::span<char> buffer) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  const auto& [file, size] = *opened;
  // The whole file is read once from start to end: let the system read ahead further. A file
  // that one read takes whole gains nothing from it but a system call.
  if (size > buffer.size()) file.advise_sequential();
  Hasher hasher(format);
  for (;;) {
    const auto n = file.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    hasher.update(std::string_view(buffer.data(), *n));
  }
  return std::move(hasher).finish_hex();
}

void log_line(const DataPaths& paths, std::string_view message) {
  (void)platform::create_folders(paths.logs_dir());

  auto file = platform::File::open_append(paths.launcher_log_file());
  if (!file) return;
  const std::string stamp = utc_timestamp();
  // Four separate appends: the file is unbuffered, and every failure is swallowed.
  for (std::string_view piece :
       {std::string_view(stamp), std::string_view(" "), message, std::string_view("\n")}) {
    (void)file->write_all(piece);
  }
}

namespace {

// A name beside `target` that nobody else uses: the process and a count of its own.
std::filesystem::path unused_name_beside(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> count{0};
  return target.parent_path() / (".talven-" + std::to_string(platform::current_process_id()) + "-" +
                                 std::to_string(count.fetch_add(1)) + ".part");
}

std::error_code copy_whole_file(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  auto in = platform::File::open_read(from);
  if (!in) return in.error();
  auto out = platform::File::create(to, default_file_mode);
  if (!out) return out.error();
  in->advise_sequential();
  ReadBuffer buffer(std::size_t{1} << 20);
  for (;;) {
    const auto n = in->read(buffer.bytes());
    if (!n) return n.error();
    if (*n == 0) break;
    if (auto ec = out->write_all(std::string_view(buffer.bytes().data(), *n))) return ec;
  }
  return out->close();
}

}  // namespace

std::error_code replace_file_anywhere(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  const std::error_code moved = platform::replace_file(from, to);
  if (moved != std::errc::cross_device_link) return moved;
  // One rename on the target's own file system still replaces the old file in one step.
  const auto near = unused_name_beside(to);
  std::error_code ec = copy_whole_file(from, near);
  if (!ec) ec = platform::replace_file(near, to);
  if (ec) {
    (void)platform::remove_file(near);
    return ec;
  }
  (void)platform::remove_file(from);
  return {};
}

std::filesystem::path part_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ".part";
  return temp;
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes,
                                                  std::filesystem::perms mode) {
  if (target.has_parent_path()) {
    if (auto ec = platform::create_folders(target.parent_path())) return std::unexpected(ec);
  }

  const auto temp = part_path(target);
  auto file = platform::File::create(temp, mode);
  if (!file) return std::unexpected(file.error());
  std::error_code ec = file->write_all(bytes);
  if (auto closed = file->close(); closed && !ec) ec = closed;
  if (!ec) ec = platform::replace_file(temp, target);
  if (ec) {
    // A half-written file (a full disk) is of no use, and the next write starts afresh anyway.
    (void)platform::remove_file(temp);
    return std::unexpected(ec);
  }
  return {};
}

}  // namespace talven

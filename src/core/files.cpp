#include "core/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/platform.hpp"

namespace talven {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Writes everything, repeating interrupted writes; a write that takes nothing is an error.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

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

// Closes the descriptor when the reader is done, whichever way.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads to the end into one buffer sized from `expected` (the file's size as the system gave
// it). Only a file that grows while it is read makes the buffer grow, then by doubling; more than
// `limit` bytes fail with file_too_large.
std::expected<std::string, std::error_code> read_to_end(int fd, std::size_t expected,
                                                        std::size_t limit) {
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
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  bytes.resize(used);
  return bytes;
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  return read_to_end(file.get(), expected, SIZE_MAX);
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. Regular files ignore it.
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  return read_to_end(file.get(), static_cast<std::size_t>(info.st_size), max_bytes);
}

ReadBuffer::ReadBuffer(std::size_t size) : size_(size) {
  if (size_ == 0) return;
  void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(mapped);
}

ReadBuffer::~ReadBuffer() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

std::expected<std::string, std::error_code> hash_file(const std::filesystem::path& path,
                                                      HashFormat format, std::span<char> buffer) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. Regular files ignore it.
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(last_error());
  // A FIFO or a device (a link to /dev/zero) would never end or never answer.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // The whole file is read once from start to end: let the system read ahead further.
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Hasher hasher(format);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return std::move(hasher).finish_hex();
}

void log_line(const DataPaths& paths, std::string_view message) {
  const auto logs = paths.launcher_dir / "logs";
  std::error_code ignored;
  std::filesystem::create_directories(logs, ignored);

  const auto file = logs / "launcher.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string stamp = utc_timestamp();
  // Four separate appends: the file is unbuffered, and every failure is swallowed.
  for (std::string_view piece :
       {std::string_view(stamp), std::string_view(" "), message, std::string_view("\n")}) {
    (void)write_all(fd, piece);
  }
  ::close(fd);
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
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }

  const auto temp = part_path(target);
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(last_error());
  // A leftover temporary file keeps its old permissions through O_TRUNC; set them anew.
  std::error_code ec =
      ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? std::error_code() : last_error();
  if (!ec) ec = write_all(fd, bytes);
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) return std::unexpected(ec);

  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace talven

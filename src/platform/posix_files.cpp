/*
 * Implements the file layer on POSIX descriptors. Each opener goes through open_fd, which adds
 * close-on-exec and retries on EINTR, and wraps the descriptor in a File. read, write_all, info,
 * try_lock and unlock then work on handle_ until close swaps it for none. Locking needs open_lock
 * first, then try_lock, with unlock or close to release. The free functions cover stat-based info,
 * path conversion, rename, removal and anonymous page mappings.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "platform/files.hpp"

namespace talven::platform {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Every descriptor opened here gets O_CLOEXEC, so programs started from this process never inherit
// it. Interrupted opens are retried. `mode` only matters when the flags include O_CREAT.
std::expected<int, std::error_code> open_fd(const std::filesystem::path& path, int flags,
                                            mode_t mode = 0644) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.folder = S_ISDIR(st.st_mode);
  // Only a regular file with a positive st_size sets size; folders, devices and empty files keep
  // FileInfo's default.
  if (info.regular && st.st_size > 0) info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

}  // namespace

// POSIX paths are plain bytes, so the UTF-8 text becomes the path unchanged and is not checked.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

// Returns the path's native bytes, which need not be valid UTF-8 when the name on disk is not.
std::string path_to_utf8(const std::filesystem::path& path) {
  return path.string();
}

std::expected<File, std::error_code> File::open_read(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. Regular files ignore it.
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, std::error_code> File::create(const std::filesystem::path& path,
                                                  std::filesystem::perms mode) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, static_cast<mode_t>(mode));
  if (!fd) return std::unexpected(fd.error());
  File file(*fd);
  // A file that existed keeps its old permissions through O_TRUNC; set them anew.
  if (::fchmod(*fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
  return file;
}

std::expected<File, std::error_code> File::open_append(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, std::error_code> File::open_lock(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDWR | O_CREAT | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<FileInfo, std::error_code> File::info() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

void File::advise_sequential() const noexcept {
  (void)::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Returns 0 at end of file and may return fewer bytes than the buffer holds. Because of
// O_NONBLOCK, an empty FIFO with a writer fails with EAGAIN instead of waiting.
std::expected<std::size_t, std::error_code> File::read(std::span<char> buffer) const {
  for (;;) {
    const ssize_t n = ::read(handle_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Short writes are resumed from where they stopped. A write of zero bytes becomes io_error, so the
// loop cannot spin without progress.
std::error_code File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// handle_ is none after the first call, so closing again returns success without touching any
// descriptor.
std::error_code File::close() noexcept {
  if (handle_ == none) return {};
  // No retry on EINTR: the descriptor is gone either way on Linux.
  const bool closed = ::close(std::exchange(handle_, none)) == 0;
  return closed ? std::error_code() : last_error();
}

std::expected<bool, std::error_code> File::try_lock() const {
  // flock belongs to the open file, not the process: two open files in one process exclude
  // each other too, which fcntl's record locks would not.
  for (;;) {
    if (::flock(handle_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(last_error());
  }
}

void File::unlock() const noexcept {
  (void)::flock(handle_, LOCK_UN);
}

std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

// Gives one size per input, in the same order. A path that cannot be stat'ed, or is not a regular
// file, gets 0.
std::vector<std::uint64_t> file_size_hints(std::span<const std::filesystem::path> files) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(files.size());
  for (const auto& file : files) {
    const auto info = file_info(file);
    sizes.push_back(info && info->regular ? info->size : 0);
  }
  return sizes;
}

// lstat looks at the link itself, not its target. A missing path gives false.
bool is_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// rename replaces an existing `to` in one step within a file system. Across file systems it fails
// with EXDEV.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec;
}

std::error_code remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return ec;
}

std::error_code remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec;
}

std::error_code hide(const std::filesystem::path&) {
  return {};
}

// A size of 0 gives an empty span and maps nothing. Anonymous pages start zero-filled. Failure
// throws bad_alloc rather than returning empty.
std::span<char> allocate_pages(std::size_t size) {
  if (size == 0) return {};
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return {static_cast<char*>(mapped), size};
}

// Expects exactly the span allocate_pages returned. An empty span, as from a size of 0, is
// ignored.
void free_pages(std::span<char> pages) noexcept {
  if (!pages.empty()) ::munmap(pages.data(), pages.size());
}

}  // namespace talven::platform

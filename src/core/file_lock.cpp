#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace talven {

std::expected<FileLock, std::error_code> FileLock::open(const std::filesystem::path& path) {
  // Close-on-exec: a child (the NeoForge installer, the game launcher) must not keep the lock.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file lets go of its lock.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<bool, std::error_code> FileLock::try_lock() {
  if (held_) return true;
  // flock belongs to the open file, not the process: two handles in one process exclude each
  // other too, which fcntl's record locks would not.
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

void FileLock::unlock() noexcept {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace talven

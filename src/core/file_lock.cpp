#include "core/file_lock.hpp"

#include <utility>

namespace talven {

std::expected<FileLock, std::error_code> FileLock::open(const std::filesystem::path& path) {
  // Not inherited: a child (the NeoForge installer, the game launcher) must not keep the lock.
  auto file = platform::File::open_lock(path);
  if (!file) return std::unexpected(file.error());
  return FileLock(std::move(*file));
}

FileLock::FileLock(FileLock&& other) noexcept
    : file_(std::move(other.file_)), held_(std::exchange(other.held_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    file_ = std::move(other.file_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

// Closing would let go of the lock too, but Windows may take its time with that.
FileLock::~FileLock() {
  unlock();
}

std::expected<bool, std::error_code> FileLock::try_lock() {
  if (held_) return true;
  auto taken = file_.try_lock();
  if (taken && *taken) held_ = true;
  return taken;
}

void FileLock::unlock() noexcept {
  if (!held_) return;
  file_.unlock();
  held_ = false;
}

}  // namespace talven

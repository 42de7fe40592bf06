#pragma once
// An advisory lock on a file, held by one open handle at a time: a second handle, in this process
// or another, cannot take it until the first lets go or its process ends. Used to keep two
// launchers (two windows) from working on one game folder at once.
#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/files.hpp"

namespace talven {

class FileLock {
 public:
  // Opens the lock file, creating it (and nothing else) when it is missing. Takes no lock yet.
  static std::expected<FileLock, std::error_code> open(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // lets go of the lock and closes the file

  // Takes the lock without waiting: true when this handle holds it now (also when it already
  // did), false when another handle holds it.
  std::expected<bool, std::error_code> try_lock();
  void unlock() noexcept;
  bool held() const noexcept { return held_; }

 private:
  explicit FileLock(platform::File file) noexcept : file_(std::move(file)) {}
  platform::File file_;
  bool held_ = false;
};

}  // namespace talven

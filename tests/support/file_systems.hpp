#pragma once
// File systems other than the one the temporary folders are on: a small one that fills up, and
// one that a rename from the temporary folder cannot reach. Where the machine offers none, the
// test that needs one skips itself and says why.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::testing {

// A tmpfs of `bytes` mounted on a fresh folder: only where the test may mount one (Linux, as
// root or with the right to); mounted() says whether it is there.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t bytes) {
#ifdef __linux__
    std::filesystem::create_directory(path());
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ =
        ::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
#else
    (void)bytes;
#endif
  }
  ~SmallFileSystem() {
#ifdef __linux__
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
#endif
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const {
    return mounted_;
  }
  std::filesystem::path path() const {
    return below_.path() / "fs";
  }

 private:
  TempDir below_;  // outlives the mount
  bool mounted_ = false;
};

// A fresh folder on another file system than the temporary folders: below /dev/shm where that is
// one of its own (under Wine, Z:\dev\shm), else on a tmpfs mounted for the test. found() says
// whether there is one.
class OtherFileSystem {
 public:
  OtherFileSystem() {
    TempDir here;
#ifdef _WIN32
    const std::filesystem::path shm = running_under_wine() ? L"Z:\\dev\\shm" : L"";
#else
    const std::filesystem::path shm = "/dev/shm";
#endif
    std::error_code ec;
    if (!shm.empty() && std::filesystem::is_directory(shm, ec) && !same_device(shm, here.path())) {
      auto folder = shm / ("talven-test-" + std::to_string(unique()));
      if (std::filesystem::create_directory(folder, ec)) {
        folder_ = folder;
        return;
      }
    }
    small_ = std::make_unique<SmallFileSystem>(std::size_t{64} << 20);
    if (small_->mounted()) folder_ = small_->path();
  }
  ~OtherFileSystem() {
    if (folder_ && !small_) (void)platform::remove_tree(*folder_);
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;

  bool found() const {
    return folder_.has_value();
  }
  const std::filesystem::path& path() const {
    return *folder_;
  }

 private:
  static bool same_device(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
    // Wine keeps its drives on one volume number; a different drive letter is enough there.
    return a.root_name() == b.root_name();
#else
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_dev == sb.st_dev;
#endif
  }
  static unsigned long unique() {
#ifdef _WIN32
    return GetCurrentProcessId() * 1000003ul + GetTickCount();
#else
    return static_cast<unsigned long>(::getpid()) * 1000003ul +
           static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
  }

  std::optional<std::filesystem::path> folder_;
  std::unique_ptr<SmallFileSystem> small_;
};

}  // namespace talven::testing

#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#ifdef _WIN32
#include <windows.h>

#include <random>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace talven::testing {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only if the folder did not exist yet.
    std::random_device random;
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) std::abort();
      auto candidate = std::filesystem::temp_directory_path() /
                       ("talven-test-" + std::to_string(random()) + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "talven-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
#endif
  }
  ~TempDir() {
    // Folders a test made read-only must be writable again before they can be removed.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    // Not std::filesystem::remove_all: see platform::remove_tree.
    (void)platform::remove_tree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32
inline std::wstring wide_of(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

inline std::optional<std::string> get_env_utf8(const std::string& name) {
  const std::wstring wname = wide_of(name);
  const DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), size));
  std::string out(value.size() * 3, '\0');
  out.resize(WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()),
                                 out.data(), static_cast<int>(out.size()), nullptr, nullptr));
  return out;
}

// The process's environment block (what the launcher reads and hands to its children) and the C
// run time's copy (getenv) alike. The block is set last: the run time's copy cannot hold an empty
// value and removes the variable from the block for one.
inline void set_env_wide(const std::string& name, const std::optional<std::wstring>& value) {
  const std::wstring wname = wide_of(name);
  _wputenv_s(wname.c_str(), value ? value->c_str() : L"");
  SetEnvironmentVariableW(wname.c_str(), value ? value->c_str() : nullptr);
}

inline void set_env_utf8(const std::string& name, const std::optional<std::string>& value) {
  set_env_wide(name, value ? std::optional<std::wstring>(wide_of(*value)) : std::nullopt);
}
#endif

// Sets (or with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
#ifdef _WIN32
    old_ = get_env_utf8(name_);
    set_env_utf8(name_, value);
#else
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }
#ifdef _WIN32
  // A value as Windows keeps it, UTF-16, which need not be valid (a lone surrogate).
  ScopedEnv(std::string name, const std::wstring& raw) : name_(std::move(name)) {
    old_ = get_env_utf8(name_);
    set_env_wide(name_, raw);
  }
#endif
  ~ScopedEnv() {
#ifdef _WIN32
    set_env_utf8(name_, old_);
#else
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The user's folders for one scope, the same layout on both systems: the roaming folder is
// `home` (POSIX: HOME, with XDG_DATA_HOME unset; Windows: APPDATA, which test builds read) and the
// local one home/.local/share (Windows: LOCALAPPDATA). nullopt: the user has no folder at all
// (POSIX: HOME unset; Windows: APPDATA set but empty, since unset means "ask the system").
class ScopedHome {
 public:
  explicit ScopedHome(const std::optional<std::filesystem::path>& home)
#ifdef _WIN32
      : roaming_("APPDATA", home ? utf8_of(*home) : std::string()),
        local_("LOCALAPPDATA", home
                                   ? std::optional<std::string>(utf8_of(*home / ".local" / "share"))
                                   : std::nullopt){}
#else
      : roaming_("HOME", home ? std::optional<std::string>(home->string()) : std::nullopt),
        local_("XDG_DATA_HOME", std::nullopt) {
  }
#endif

        private : static std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }
  ScopedEnv roaming_, local_;
};

#ifndef _WIN32
// Root ignores file permissions, so tests that rely on them skip themselves under root.
inline bool permissions_are_enforced() { return geteuid() != 0; }
#endif

}  // namespace talven::testing

#ifndef _WIN32
#include <sys/wait.h>

#include <functional>

namespace talven::testing {

// Runs `body` in a child process as an unprivileged user when the tests run as root (root
// ignores file permissions); otherwise in a child as the current user. The child's exit status
// is `body`'s return value. `shared` is made writable for everyone first.
inline int run_unprivileged(const std::filesystem::path& shared, const std::function<int()>& body) {
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace talven::testing
#endif

#pragma once
// Drives the real launcher window under a private Xvfb: starts the X server, starts the launcher
// with a test script (see src/shell/gtk/test_hooks.cpp), reads its reports, looks at the window
// with the X utilities and takes screenshots.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace talven::testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs a shell command and returns its standard output.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd,
                   int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of a child, or -1 when it did not end in time (it is then killed).
inline int wait_exit(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A private X server on a free display number.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                 {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}, quiet, quiet);
    close(quiet);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 60000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_, 5s);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// One run of the launcher with its standard output and error read as they come.
class Launcher {
 public:
  Launcher(const std::string& program, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = spawn({program}, env, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    out_reader_ = std::thread([this, fd = out[0]] { read_stream(fd, true); });
    err_reader_ = std::thread([this, fd = err[0]] { read_stream(fd, false); });
  }
  ~Launcher() {
    if (pid_ > 0 && exit_code_ == -2) {
      kill(pid_, SIGKILL);
      wait_exit(pid_, 5s);
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const { kill(pid_, sig); }

  // Waits for the report "TALVEN-TEST <label> <json>" (the nth one of that label); none when it
  // does not come in time.
  std::optional<nlohmann::ordered_json> wait_report(const std::string& label, std::size_t nth = 0,
                                                    Clock::duration limit = 90s) {
    std::unique_lock lock(mutex_);
    const auto arrived = [&] { return reports_.contains(label) && reports_[label].size() > nth; };
    changed_.wait_for(lock, limit, [&] { return arrived() || closed_; });
    if (!arrived()) return std::nullopt;
    return reports_[label][nth];
  }
  bool has_report(const std::string& label) {
    std::lock_guard lock(mutex_);
    return reports_.contains(label);
  }

  int finish(Clock::duration limit = 60s) {
    if (exit_code_ == -2) exit_code_ = wait_exit(pid_, limit);
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return exit_code_;
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string errors() {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  void read_stream(int fd, bool is_out) {
    std::string pending;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      std::lock_guard lock(mutex_);
      (is_out ? out_ : err_).append(buf, static_cast<std::size_t>(n));
      if (!is_out) continue;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        static const std::regex report("^TALVEN-TEST (\\S+) (.*)$");
        std::smatch m;
        if (std::regex_match(line, m, report)) {
          reports_[m[1]].push_back(nlohmann::ordered_json::parse(m[2].str(), nullptr, false));
        }
      }
      changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    if (is_out) closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int exit_code_ = -2;
  std::thread out_reader_, err_reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::map<std::string, std::vector<nlohmann::ordered_json>> reports_;
  bool closed_ = false;
};

// A program on PATH, or empty.
inline std::string on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? program : "";
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = (std::filesystem::path(dir) / program).string();
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A window manager on the display, so that windows can be minimised as on a desktop: openbox, or
// WINDOW_TEST_WM. Not running when none is installed.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display) {
    const char* wanted = std::getenv("WINDOW_TEST_WM");
    program_ = on_path(wanted && *wanted ? wanted : "openbox");
    if (program_.empty()) return;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn({program_},
                 {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""),
                  "HOME=/tmp", "DISPLAY=" + display},
                 quiet, quiet);
    close(quiet);
    // Running once it has taken the screen: the EWMH check window on the root.
    const auto deadline = Clock::now() + 60s;
    while (pid_ > 0 && Clock::now() < deadline &&
           capture("DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                   .find("window id") == std::string::npos) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_, 5s);
    }
  }
  bool running() const { return pid_ > 0; }
  const std::string& program() const { return program_; }

 private:
  std::string program_;
  pid_t pid_ = -1;
};

// The parent of every process on the machine.
inline std::map<int, int> process_parents() {
  std::map<int, int> parent_of;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    parent_of[std::stoi(name)] = ppid;
  }
  return parent_of;
}

// The process and every process below it (the launcher with its web and network processes).
inline std::set<int> process_tree(int root) {
  const auto parent_of = process_parents();
  std::set<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent_of) {
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

inline std::string process_name(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// User plus system time of one process so far, in clock ticks (reaped children included).
inline long long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 13; ++i) rest >> field;  // fields 3 to 13 come before utime
  long long utime = 0, stime = 0, cutime = 0, cstime = 0;
  rest >> utime >> stime >> cutime >> cstime;
  return utime + stime + cutime + cstime;
}

// Cores that the process tree keeps busy over `span` (1.0: one core all the time).
inline double cores_over(int root, std::chrono::duration<double> span) {
  const auto sum = [root] {
    long long total = 0;
    for (int pid : process_tree(root)) total += cpu_ticks(pid);
    return total;
  };
  const auto before = sum();
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  const auto used = sum() - before;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

// The environment a process was started with, "NAME=value" each.
inline std::set<std::string> process_environment(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::set<std::string> entries;
  for (std::string entry; std::getline(in, entry, '\0');) entries.insert(entry);
  return entries;
}

struct WindowInfo {
  std::string id;
  int width = 0, height = 0;
  bool viewable = false;
};

// The launcher's toplevel window by its title, as the X server sees it.
inline std::optional<WindowInfo> find_window(const std::string& display, const std::string& title) {
  const auto out = capture("DISPLAY=" + display + " xwininfo -name '" + title + "' 2>/dev/null");
  std::smatch m;
  WindowInfo info;
  if (!std::regex_search(out, m, std::regex("Window id: (0x[0-9a-f]+)"))) return std::nullopt;
  info.id = m[1];
  if (std::regex_search(out, m, std::regex("Width: (\\d+)"))) info.width = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex("Height: (\\d+)"))) info.height = std::stoi(m[1]);
  info.viewable = out.find("Map State: IsViewable") != std::string::npos;
  return info;
}

inline std::optional<WindowInfo> wait_window(const std::string& display, const std::string& title,
                                             Clock::duration limit = 60s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (auto w = find_window(display, title); w && w->viewable) return w;
    std::this_thread::sleep_for(25ms);
  }
  return std::nullopt;
}

struct Pixels {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes a pixel, rows top to bottom

  std::size_t count(unsigned r, unsigned g, unsigned b) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      if (static_cast<unsigned char>(rgb[i]) == r && static_cast<unsigned char>(rgb[i + 1]) == g &&
          static_cast<unsigned char>(rgb[i + 2]) == b) {
        ++n;
      }
    }
    return n;
  }
  std::size_t total() const { return rgb.size() / 3; }
};

// Screenshot of one window, kept as a PNG at `keep`, and its pixels.
inline Pixels screenshot(const std::string& display, const WindowInfo& window,
                         const std::filesystem::path& keep) {
  std::filesystem::create_directories(keep.parent_path());
  capture("DISPLAY=" + display + " import -window " + window.id + " '" + keep.string() +
          "' 2>/dev/null");
  Pixels px;
  const auto size = capture("identify -format '%w %h' '" + keep.string() + "' 2>/dev/null");
  if (std::sscanf(size.c_str(), "%d %d", &px.width, &px.height) != 2) return px;
  px.rgb = capture("convert '" + keep.string() + "' -depth 8 rgb:- 2>/dev/null");
  return px;
}

// Photographs the window until `done` holds for its pixels, and returns the last photograph
// (empty when `done` never held within `limit`). For what the window shows once something has
// happened, such as the page's first paint, without guessing how long that takes.
template <class Done>
Pixels screenshot_when(const std::string& display, const WindowInfo& window,
                       const std::filesystem::path& keep, Done done, Clock::duration limit = 60s) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto shot = screenshot(display, window, keep);
    if (shot.total() > 0 && done(shot)) return shot;
    if (Clock::now() >= deadline) return Pixels{};
    std::this_thread::sleep_for(50ms);
  }
}

// The page has painted: less than nine tenths of the window is the background colour.
inline bool page_painted(const Pixels& shot) {
  return shot.count(0x1F, 0x1D, 0x24) < shot.total() * 9 / 10;
}

}  // namespace talven::testing

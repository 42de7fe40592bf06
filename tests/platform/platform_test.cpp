#include "platform/platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "temp_dir.hpp"

namespace talven::platform {
namespace {

using talven::testing::ScopedEnv;
using talven::testing::TempDir;
using talven::testing::read_file;

TEST(KnownFolders, RoamingIsHomeAndEmptyMeansNotFound) {
  {
    ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(roaming_app_data(), std::filesystem::path("/home/p"));
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(roaming_app_data(), std::nullopt);
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(roaming_app_data(), std::nullopt);
  }
}

TEST(KnownFolders, LocalPrefersXdgDataHome) {
  ScopedEnv home("HOME", "/home/p");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(local_app_data(), std::filesystem::path("/xdg"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "");
    EXPECT_EQ(local_app_data(), std::filesystem::path("/home/p/.local/share"));
  }
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(local_app_data(), std::nullopt);
}

TEST(Environment, TellsNotSetFromNotUnicode) {
  {
    ScopedEnv v("TALVEN_TEST_VAR", "https://example.test/päck.toml");
    EXPECT_EQ(env_var("TALVEN_TEST_VAR"), "https://example.test/päck.toml");
  }
  {
    ScopedEnv v("TALVEN_TEST_VAR", "");
    EXPECT_EQ(env_var("TALVEN_TEST_VAR"), "");
  }
  {
    ScopedEnv v("TALVEN_TEST_VAR", "bad\xFFvalue");
    EXPECT_EQ(env_var("TALVEN_TEST_VAR"), std::unexpected(EnvError::not_unicode));
  }
  ScopedEnv v("TALVEN_TEST_VAR", std::nullopt);
  EXPECT_EQ(env_var("TALVEN_TEST_VAR"), std::unexpected(EnvError::not_present));
}

TEST(Processes, RunToEndCollectsBothStreamsInOrder) {
  TempDir tmp;
  const auto log = tmp / "out.log";
  auto status = run_to_end("sh", {"-c", "echo one; echo two >&2; echo three; exit 3"}, log);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(read_file(log), "one\ntwo\nthree\n");

  // The file is overwritten by each run.
  ASSERT_TRUE(run_to_end("true", {}, log));
  EXPECT_EQ(read_file(log), "");
}

TEST(Processes, RunToEndReportsAMissingProgram) {
  TempDir tmp;
  auto status = run_to_end("talven-no-such-program", {}, tmp / "out.log");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), std::errc::no_such_file_or_directory);
}

TEST(Processes, DetachedChildRunsOnItsOwn) {
  TempDir tmp;
  const auto marker = tmp / "marker";
  ASSERT_FALSE(spawn_detached("sh", {"-c", "sleep 0.2; echo started > \"$0\"", marker.string()}));
  // The call returned before the child finished; wait for its mark.
  for (int i = 0; i < 1200 && read_file(marker).empty(); ++i) usleep(50000);
  EXPECT_EQ(read_file(marker), "started\n");
  EXPECT_EQ(spawn_detached("talven-no-such-program", {}), std::errc::no_such_file_or_directory);
}

// What a started program saw: its environment and its open descriptors. The program is a shell
// that writes `env` to its first argument and lets `ls` list its own descriptors into the second.
constexpr const char* report_script = "env > \"$1\"; ls -l /proc/self/fd > \"$2\"";

struct Seen {
  std::set<std::string> env;
  std::map<int, std::string> fds;  // descriptor -> what it names; ls's own folder handle left out
};

Seen read_seen(const std::string& env_text, const std::string& fd_text) {
  Seen seen;
  std::istringstream env_lines(env_text);
  for (std::string line; std::getline(env_lines, line);) seen.env.insert(line);
  static const std::regex entry(R"( (\d+) -> (.*)$)");
  static const std::regex own_listing(R"(^/proc/\d+/fd$)");
  std::istringstream fd_lines(fd_text);
  for (std::string line; std::getline(fd_lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, entry) || std::regex_match(m[2].str(), own_listing)) continue;
    seen.fds[std::stoi(m[1])] = m[2];
  }
  return seen;
}

std::set<int> keys(const std::map<int, std::string>& fds) {
  std::set<int> k;
  for (const auto& [fd, _] : fds) k.insert(fd);
  return k;
}

// Descriptors that this process holds open without close-on-exec, as libraries leave them:
// a UNIX socket pair, a device, a /proc file.
class LeakyDescriptors {
 public:
  LeakyDescriptors() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) fds_ = {pair[0], pair[1]};
    fds_.push_back(open("/dev/urandom", O_RDONLY));
    fds_.push_back(open("/proc/self/statm", O_RDONLY));
  }
  ~LeakyDescriptors() {
    for (int fd : fds_) close(fd);
  }
  bool ok() const {
    return fds_.size() == 4 && std::all_of(fds_.begin(), fds_.end(), [](int fd) { return fd > 2; });
  }

 private:
  std::vector<int> fds_;
};

// The environment a child gets is the one kept at start; the process's later changes stay its own.
class ChildStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(leaky_.ok());
    start_var_.emplace("TALVEN_START_VAR", "from the start");
    gone_var_.emplace("TALVEN_GONE_VAR", "set at the start");
    set_child_environment(current_environment());
    // What the launcher does to itself after start-up: its own switches, one variable dropped.
    own_var_.emplace("JSC_useJIT", "0");
    gone_var_.reset();
  }
  void TearDown() override { set_child_environment(std::nullopt); }

  void expect_start_environment(const Seen& seen) {
    EXPECT_TRUE(seen.env.contains("TALVEN_START_VAR=from the start"));
    EXPECT_TRUE(seen.env.contains("TALVEN_GONE_VAR=set at the start"));
    for (const auto& line : seen.env) EXPECT_FALSE(line.starts_with("JSC_useJIT=")) << line;
  }

  TempDir tmp_;
  LeakyDescriptors leaky_;
  std::optional<ScopedEnv> start_var_, gone_var_, own_var_;
};

TEST_F(ChildStart, DetachedChildGetsTheStartEnvironmentAndOnlyTheStandardHandles) {
  const auto env_file = tmp_ / "env", fd_file = tmp_ / "fds", done = tmp_ / "done";
  ASSERT_FALSE(spawn_detached("sh", {"-c", std::string(report_script) + "; : > \"$3\"", "sh",
                                     env_file.string(), fd_file.string(), done.string()}));
  for (int i = 0; i < 1200 && !std::filesystem::exists(done); ++i) usleep(50000);
  const auto seen = read_seen(read_file(env_file), read_file(fd_file));
  expect_start_environment(seen);
  EXPECT_EQ(keys(seen.fds), (std::set<int>{0, 1, 2})) << read_file(fd_file);
  EXPECT_EQ(seen.fds.at(1), fd_file.string());
}

TEST_F(ChildStart, AwaitedChildGetsTheStartEnvironmentAndOnlyItsOutputBesideStandardInput) {
  const auto log = tmp_ / "out.log";
  auto status = run_to_end("sh", {"-c", "env; ls -l /proc/self/fd"}, log);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  const auto text = read_file(log);
  const auto listing = text.find("total ");
  ASSERT_NE(listing, std::string::npos) << text;
  const auto seen = read_seen(text.substr(0, listing), text.substr(listing));
  expect_start_environment(seen);
  EXPECT_EQ(keys(seen.fds), (std::set<int>{0, 1, 2})) << text;
  EXPECT_EQ(seen.fds.at(1), log.string());
  EXPECT_EQ(seen.fds.at(2), log.string());
}

TEST_F(ChildStart, ReplacedProcessGetsTheStartEnvironmentAndOnlyTheStandardHandles) {
  const auto env_file = tmp_ / "env", fd_file = tmp_ / "fds";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    replace_process("/bin/sh", {"-c", report_script, "sh", env_file.string(), fd_file.string()});
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto seen = read_seen(read_file(env_file), read_file(fd_file));
  expect_start_environment(seen);
  EXPECT_EQ(keys(seen.fds), (std::set<int>{0, 1, 2})) << read_file(fd_file);
}

// The children of a process, from /proc.
std::set<pid_t> children_of(pid_t parent) {
  std::set<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if (std::atol(stat.c_str() + close + 4) == parent) children.insert(std::stoi(name));
  }
  return children;
}

// A program that replaced an earlier one in the same process (a launcher after its update) has
// that one's children: one still running and one already ended. Both are gone afterwards, never
// left as zombies.
TEST(Processes, InheritedChildrenAreEndedAndReaped) {
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(hold[0]);
    if (fork() == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with its parent even where the test fails
      for (;;) pause();
    }
    if (fork() == 0) _exit(0);
    end_inherited_children();
    const std::string left = std::to_string(children_of(getpid()).size());
    (void)!write(hold[1], left.data(), left.size());
    _exit(0);
  }
  close(hold[1]);
  char left[16] = {};
  const ssize_t got = read(hold[0], left, sizeof left - 1);
  close(hold[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(got, 0);
  EXPECT_STREQ(left, "0") << "children left";
}

TEST_F(ChildStart, WithoutAKeptEnvironmentChildrenGetTheCurrentOne) {
  set_child_environment(std::nullopt);
  const auto log = tmp_ / "out.log";
  ASSERT_TRUE(run_to_end("sh", {"-c", "env"}, log));
  const auto seen = read_seen(read_file(log), "");
  EXPECT_TRUE(seen.env.contains("JSC_useJIT=0"));
  EXPECT_FALSE(seen.env.contains("TALVEN_GONE_VAR=set at the start"));
}

// What the launcher does to its own signals: the run time ignores SIGPIPE and its threads block
// every signal. A started program must begin as it would from a shell, with none of it.
TEST(ChildSignals, StartedProgramsGetDefaultActionsAndNoBlockedSignals) {
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  TempDir tmp;
  const auto out = tmp / "status";
  // Each way of starting a program, made to copy its own /proc status into `out`.
  struct Case {
    const char* what;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"awaited", [&] { ASSERT_TRUE(run_to_end("cat", {"/proc/self/status"}, out)); }},
      {"detached",
       [&] {
         ASSERT_FALSE(spawn_detached("cp", {"/proc/self/status", out.string()}));
       }},
      {"replaced",
       [&] {
         const pid_t pid = fork();
         ASSERT_GE(pid, 0);
         if (pid == 0) {
           replace_process("/bin/cp", {"/proc/self/status", out.string()});
           _exit(127);
         }
         int status = 0;
         ASSERT_EQ(waitpid(pid, &status, 0), pid);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(out);
    c.start();
    // The detached copy may still be on its way; its last line comes last.
    for (int i = 0;
         i < 400 && read_file(out).find("nonvoluntary_ctxt_switches") == std::string::npos; ++i) {
      usleep(50000);
    }
    const std::string status = read_file(out);
    for (const char* field : {"SigIgn:\t", "SigBlk:\t"}) {
      const auto at = status.find(field);
      ASSERT_NE(at, std::string::npos) << status;
      std::uint64_t mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
      // The C library's own two signals below SIGRTMIN are not the program's: its posix_spawn
      // always leaves them ignored in the child.
      for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) mask &= ~(std::uint64_t{1} << (sig - 1));
      EXPECT_EQ(mask, 0u) << field << status.substr(at + 8, 16);
    }
  }

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
}

TEST(Processes, ReplaceProcessReportsAProgramThatCannotStart) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const auto error = replace_process("/nonexistent/talven-program", {});
    _exit(error == std::errc::no_such_file_or_directory ? 42 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
}

TEST(WindowsRules, PathsAndArguments) {
  EXPECT_EQ(windows::store_runtime_dir("L"),
            std::filesystem::path("L/Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe/LocalCache/Local/runtime"));
  EXPECT_EQ(windows::store_package_dir("L"),
            std::filesystem::path("L/Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe"));
  EXPECT_EQ(windows::desktop_launcher_exe("P"),
            std::filesystem::path("P/Minecraft Launcher/MinecraftLauncher.exe"));
  EXPECT_EQ(windows::store_app_argument(),
            "shell:AppsFolder\\Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft");
  EXPECT_EQ(windows::create_no_window, 0x08000000ul);
}

}  // namespace
}  // namespace talven::platform

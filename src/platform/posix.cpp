// The POSIX side of the platform layer.
#include <fcntl.h>
#include <linux/close_range.h>
#include <netdb.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"
#include "platform/socket_addresses.hpp"
#include "text/utf.hpp"

extern char** environ;

namespace talven::platform {
namespace {

std::optional<std::filesystem::path> nonempty_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::error_code errno_code(int e) {
  return {e, std::system_category()};
}

std::mutex child_environment_mutex;
std::optional<std::vector<std::string>> child_environment;

// The environment block for a child: owns its strings while the pointers are in use.
struct EnvBlock {
  std::vector<std::string> entries;
  std::vector<char*> pointers;

  EnvBlock() {
    {
      std::lock_guard lock(child_environment_mutex);
      entries = child_environment ? *child_environment : current_environment();
    }
    pointers.reserve(entries.size() + 1);
    for (auto& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
  }
  char** data() { return pointers.data(); }
};

// Marks every descriptor from 3 up as closed on exec, so that a program started from here gets
// only the standard handles, whatever this process (or a library in it) opened without the flag.
// Async-signal-safe: used between fork and exec.
void close_on_exec_from_3() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: every possible descriptor in turn.
  rlimit limit{};
  long last = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    last = std::min<long>(last, static_cast<long>(limit.rlim_cur));
  }
  for (int fd = 3; fd < last; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// A program started from here begins with every signal at its default action and none blocked,
// as it would from a shell: exec keeps ignored signals ignored (the HTTP client has SIGPIPE
// ignored) and the calling thread's mask (the run time's threads block every signal).
// Async-signal-safe: used between fork and exec. `saved`, when given, receives what was there.
struct SignalState {
  struct sigaction actions[NSIG];
  sigset_t mask;
};

void reset_signals(SignalState* saved) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    // SIGKILL, SIGSTOP and the C library's own signals refuse the change; they stay as they are.
    (void)sigaction(sig, &default_action, saved != nullptr ? &saved->actions[sig] : nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)pthread_sigmask(SIG_SETMASK, &none, saved != nullptr ? &saved->mask : nullptr);
}

void restore_signals(const SignalState& saved) {
  sigset_t all;
  sigfillset(&all);
  (void)pthread_sigmask(SIG_SETMASK, &all, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) (void)sigaction(sig, &saved.actions[sig], nullptr);
  (void)pthread_sigmask(SIG_SETMASK, &saved.mask, nullptr);
}

// Waits for a child, retrying when a signal interrupts the wait.
std::expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_code(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// This process's children, from /proc.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold anything, so the fields after its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    if (std::atol(line.c_str() + close + 4) == self) children.push_back(std::stoi(name));
  }
  return children;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() {
  return nonempty_env_path("HOME");
}

std::optional<std::filesystem::path> local_app_data() {
  if (auto xdg = nonempty_env_path("XDG_DATA_HOME")) return xdg;
  if (auto home = nonempty_env_path("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::expected<std::string, EnvError> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::unexpected(EnvError::not_present);
  std::string text(value);
  if (!text::is_valid_utf8(text)) return std::unexpected(EnvError::not_unicode);
  return text;
}

std::string file_manager_program() {
  return "xdg-open";
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

void set_child_environment(std::optional<std::vector<std::string>> environment) {
  std::lock_guard lock(child_environment_mutex);
  child_environment = std::move(environment);
}

void keep_start_environment() {
  set_child_environment(current_environment());
}

void bound_allocator_heaps() {
#ifdef __GLIBC__
  (void)::mallopt(M_ARENA_MAX, 2);
#endif
}

void ignore_broken_pipe() {
  (void)::signal(SIGPIPE, SIG_IGN);
}

std::string_view java_executable_name() {
  return "java";
}

std::string_view java_service_os() {
  return "linux";
}

// A detached child must not become a zombie of ours, so an intermediate child starts it in a
// new session and exits at once; the program is then reparented to init. A pipe that closes on
// exec tells us whether the exec itself worked.
std::error_code spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  auto argv = make_argv(program, args);
  EnvBlock env;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno_code(errno);

  const pid_t middle = fork();
  if (middle < 0) {
    const int e = errno;
    close(fds[0]);
    close(fds[1]);
    return errno_code(e);
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    close(fds[0]);
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) {
      const int e = errno;
      (void)!write(fds[1], &e, sizeof e);
      _exit(1);
    }
    if (grandchild == 0) {
      close_on_exec_from_3();  // the error pipe is among them: it closes when exec works
      reset_signals(nullptr);
      execvpe(argv[0], argv.data(), env.data());
      const int e = errno;
      (void)!write(fds[1], &e, sizeof e);
      _exit(127);
    }
    _exit(0);
  }

  close(fds[1]);
  (void)wait_for(middle);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(fds[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(fds[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) return errno_code(child_errno);
  return {};
}

std::expected<int, std::error_code> run_to_end(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& output) {
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_code(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Every signal at its default action and none blocked, as for the detached children.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  auto argv = make_argv(program, args);
  EnvBlock env;
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (rc != 0) return std::unexpected(errno_code(rc));
  return wait_for(pid);
}

std::error_code replace_process(const std::string& program, const std::vector<std::string>& args) {
  auto argv = make_argv(program, args);
  EnvBlock env;
  // Descriptors marked here stay marked when exec fails; the caller then ends the process anyway
  // or starts the program as a child, which marks them too.
  close_on_exec_from_3();
  // The new program starts with clean signals like any child; this process gets its own back
  // when the exec fails.
  SignalState saved{};
  reset_signals(&saved);
  execve(argv[0], argv.data(), env.data());
  const int e = errno;
  restore_signals(saved);
  return errno_code(e);
}

void end_inherited_children() {
  const auto children = own_children();
  for (const pid_t pid : children) (void)kill(pid, SIGTERM);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const pid_t pid : children) {
    for (;;) {
      const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
      if (reaped < 0 && errno == EINTR) continue;
      if (reaped != 0) break;
      if (std::chrono::steady_clock::now() >= give_up) {
        (void)kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

unsigned long current_process_id() {
  return static_cast<unsigned long>(::getpid());
}

namespace {

void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

std::error_code run_on_thread(std::size_t stack_bytes, const char* name,
                              const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int created =
      pthread_create(&thread, &attr, &run_work, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (created != 0) return errno_code(created);
  pthread_setname_np(thread, name);  // longer than 15 bytes: left unnamed
  pthread_join(thread, nullptr);
  return {};
}

std::expected<std::vector<SocketAddress>, std::string> resolve_host(const std::string& host,
                                                                    std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const auto service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(std::string(gai_strerror(rc)));
  }
  std::vector<SocketAddress> addresses = detail::socket_addresses(found);
  freeaddrinfo(found);
  return addresses;
}

}  // namespace talven::platform

#pragma once
// Facts of the operating system, mapped once: known folders, environment, processes.
// Results carry the system's own error objects; callers word their messages around them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace talven::platform {

// The user's roaming application-data folder; none when it cannot be found. On Windows the
// known folder RoamingAppData (LocalAppData below); on Linux HOME (XDG_DATA_HOME, else
// ~/.local/share below). Windows test builds take APPDATA and LOCALAPPDATA instead when they
// are set (empty: not found), since the system's folders cannot be moved for one process.
std::optional<std::filesystem::path> roaming_app_data();

// The user's local application-data folder; none when it cannot be found.
std::optional<std::filesystem::path> local_app_data();

enum class EnvError { not_present, not_unicode };

// The value of an environment variable, telling "not set" apart from "not valid Unicode".
std::expected<std::string, EnvError> env_var(std::string_view name);

// The program that shows a folder in the desktop's file manager.
std::string file_manager_program();

// The process's environment as it is now, one "NAME=value" a line. On Windows a name or value
// that is not valid UTF-16 keeps its unpaired surrogates in their three-byte form, so that
// set_child_environment gives a child exactly what was read.
std::vector<std::string> current_environment();

// The environment that the programs started below get. Set once at start, before the process
// changes its own environment for itself (the web engine's switches) and before threads start;
// none (the default) gives them the process's environment as it is when they start.
void set_child_environment(std::optional<std::vector<std::string>> environment);

// set_child_environment with the environment as it is now, kept in the system's own form (on
// Windows the block of UTF-16 text, as it is, whatever it holds).
void keep_start_environment();

// Every program started below gets the child environment and the standard handles (0, 1, 2) as
// the function says; no other descriptor or handle of this process reaches it. On Windows
// `program` without a separator is found by the system's program search (".exe" appended), and
// the arguments reach the child's command line quoted so that it reads them back unchanged.

// Starts a program and lets it run on its own: not awaited, never reaped by the caller,
// standard handles inherited, the system's default creation flags. `program` without a
// separator is looked up on PATH.
std::error_code spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Runs a program to its end with standard output and standard error both written, in the order
// written, into `output` (created or truncated; two handles to the one open file on Windows);
// standard input inherited. A console program gets no console window. Returns the exit status;
// a program killed by a signal gives 128 + the signal number, as shells report it.
std::expected<int, std::error_code> run_to_end(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& output);

// Replaces this process with `program` (a path), standard handles kept. Returns only when that
// fails, with the reason. Windows cannot replace a process: there the program is started as
// spawn_detached starts it and this process ends with status 0.
std::error_code replace_process(const std::string& program, const std::vector<std::string>& args);

#ifndef _WIN32
// Ends (SIGTERM, after 10 s SIGKILL) and reaps the children this process has: called at start,
// before it starts any, these are what an earlier program of the same process left, such as the
// web processes of the window of a launcher that replaced itself with its update. Nothing else
// would ever reap them.
void end_inherited_children();
#endif

// The path of this program's executable; empty when the system cannot tell.
std::filesystem::path current_executable();

// This process's id, as the system's process functions take it.
unsigned long current_process_id();

// Whether the file of a running program can be replaced (renamed over) while it runs; Windows
// keeps it locked.
#ifdef _WIN32
inline constexpr bool running_executable_replaceable = false;
#else
inline constexpr bool running_executable_replaceable = true;
#endif

// Bounds the C allocator's per-thread heaps. glibc gives each thread that meets a locked heap
// a heap of its own, up to eight per core, and every one keeps its freed memory: with the
// launcher's pools (a worker per core, the blocking pool, the network thread) that made the
// peak memory of a sync several times its live heap. Two heaps leave little lock contention,
// since small blocks come from each thread's own cache first. Called once, before the first
// thread starts; nothing to do elsewhere.
void bound_allocator_heaps();

// A write to a connection the peer has closed fails with an error instead of ending the process.
// Called once, before the first connection; programs started later get the default back.
void ignore_broken_pipe();

// Runs `work` on a new thread with a stack of `stack_bytes`, named `name` where the system
// names threads, and waits for it to end. Fails, without running `work`, with the reason the
// thread could not be created.
std::error_code run_on_thread(std::size_t stack_bytes, const char* name,
                              const std::function<void()>& work);

// One address the resolver found: the bytes of an IPv4 or IPv6 socket address.
struct SocketAddress {
  std::array<unsigned char, 28> bytes{};
  std::size_t size = 0;
};

// The addresses of `host` for a TCP connection to `port`, in the resolver's order, IPv4 and IPv6
// only; fails with the resolver's own text. Blocks for as long as the resolver takes.
std::expected<std::vector<SocketAddress>, std::string> resolve_host(const std::string& host,
                                                                    std::uint16_t port);

// The system this build runs on, for the few rules that the rest of the system words
// differently there; both branches compile everywhere (if constexpr), so both stay tested.
enum class System { windows, posix };
#ifdef _WIN32
inline constexpr System this_system = System::windows;
#else
inline constexpr System this_system = System::posix;
#endif

// The Java launcher's file name inside a runtime's "bin" folder ("java.exe" on Windows).
std::string_view java_executable_name();

// How Java download services name this operating system in their queries ("windows" there).
std::string_view java_service_os();

// Rules of the Windows target that the rest of the system builds on. They are pure, so they are
// tested on every machine.
namespace windows {

inline constexpr std::string_view store_package_family = "Microsoft.4297127D64EC6_8wekyb3d8bbwe";

// <local app data>\Packages\<family>\LocalCache\Local\runtime
std::filesystem::path store_runtime_dir(const std::filesystem::path& local_app_data);

// <local app data>\Packages\<family>: the Store edition is installed when this is a directory.
std::filesystem::path store_package_dir(const std::filesystem::path& local_app_data);

// <ProgramFiles(x86)>\Minecraft Launcher\MinecraftLauncher.exe
std::filesystem::path desktop_launcher_exe(const std::filesystem::path& program_files_x86);

// The single argument that makes explorer.exe start the Store edition.
std::string store_app_argument();

// Creation flag that keeps a console child from opening a window.
inline constexpr unsigned long create_no_window = 0x08000000;

// The command line that hands `args` to `program` unchanged: each piece is quoted and escaped
// as the C run time's argument parser (and CommandLineToArgvW) reads it back. UTF-8 in and out.
std::string command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace windows

}  // namespace talven::platform

#pragma once
// Facts of the operating system, mapped once: known folders, environment, processes.
// Results carry the system's own error objects; callers word their messages around them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace talven::platform {

// The user's roaming application-data folder; none when it cannot be found.
std::optional<std::filesystem::path> roaming_app_data();

// The user's local application-data folder; none when it cannot be found.
std::optional<std::filesystem::path> local_app_data();

enum class EnvError { not_present, not_unicode };

// The value of an environment variable, telling "not set" apart from "not valid Unicode".
std::expected<std::string, EnvError> env_var(std::string_view name);

// The program that shows a folder in the desktop's file manager.
std::string file_manager_program();

// The process's environment as it is now, one "NAME=value" a line.
std::vector<std::string> current_environment();

// The environment that the programs started below get. Set once at start, before the process
// changes its own environment for itself (the web engine's switches) and before threads start;
// none (the default) gives them the process's environment as it is when they start.
void set_child_environment(std::optional<std::vector<std::string>> environment);

// Every program started below gets the child environment and the standard handles (0, 1, 2) as
// the function says; no other descriptor of this process reaches it.

// Starts a program and lets it run on its own: not awaited, never reaped by the caller,
// standard handles inherited. `program` without a separator is looked up on PATH.
std::error_code spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Runs a program to its end with standard output and standard error both written, in the order
// written, into `output` (created or truncated); standard input inherited. Returns the exit
// status; a program killed by a signal gives 128 + the signal number, as shells report it.
std::expected<int, std::error_code> run_to_end(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& output);

// Replaces this process with `program` (a path), standard handles kept. Returns only when that
// fails, with the reason.
std::error_code replace_process(const std::string& program, const std::vector<std::string>& args);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point up to U+10FFFF; a lone surrogate gets the three-byte
// form that it would have if it were allowed (callers that must refuse it check first).
void append_utf8(std::string& out, std::uint32_t cp);

// The Java launcher's file name inside a runtime's "bin" folder ("java.exe" on Windows).
std::string_view java_executable_name();

// How Java download services name this operating system in their queries ("windows" there).
std::string_view java_service_os();

// Rules of the Windows target that the rest of the system builds on. They are pure, so they are
// tested on every machine; on this one the surrounding code uses the POSIX equivalents.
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

}  // namespace windows

}  // namespace talven::platform

// The Windows side of the platform layer.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "platform/socket_addresses.hpp"
#include "text/utf.hpp"

namespace talven::platform {
namespace {

std::error_code last_error() {
  return windows_error(::GetLastError());
}

// UTF-8 to UTF-16. The three-byte form of a surrogate (as current_environment writes it) becomes
// that surrogate again; any other malformed byte becomes U+FFFD.
std::wstring to_utf16(std::string_view text) {
  return *text::utf8_to_utf16<wchar_t>(text, text::LoneSurrogates::keep);
}

// UTF-16 to UTF-8. An unpaired surrogate is an error when `strict`, else it keeps its
// three-byte form.
std::optional<std::string> to_utf8(std::wstring_view text, bool strict) {
  return text::utf16_to_utf8(text,
                             strict ? text::LoneSurrogates::reject : text::LoneSurrogates::keep);
}

std::string to_utf8_keeping_surrogates(std::wstring_view text) {
  return *to_utf8(text, false);
}

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found)) && found != nullptr &&
      *found != L'\0') {
    folder.emplace(found);
  }
  ::CoTaskMemFree(found);
  return folder;
}

// The environment block that children get: "NAME=value" entries, each ended by a null, and one
// more null at the end. None: they get the process's own as it is when they start.
std::mutex child_environment_mutex;
std::optional<std::wstring> child_environment;

std::wstring environment_block_now() {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return std::wstring(2, L'\0');
  const wchar_t* end = block;
  while (*end != L'\0') end += std::wcslen(end) + 1;
  std::wstring copy(block, static_cast<std::size_t>(end - block) + 1);
  ::FreeEnvironmentStringsW(block);
  if (copy.size() < 2) copy.assign(2, L'\0');  // an empty block still has two nulls
  return copy;
}

// Handles made inheritable for one child start and closed once the start is over. Only what is
// listed here reaches the child (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), whatever else of this
// process is marked inheritable.
class ChildHandles {
 public:
  ChildHandles() = default;
  ChildHandles(const ChildHandles&) = delete;
  ChildHandles& operator=(const ChildHandles&) = delete;
  ~ChildHandles() {
    for (HANDLE h : owned_) ::CloseHandle(h);
  }

  // An inheritable copy of `h` (the same open object), or none when `h` is none or cannot be
  // copied: a console's pseudo handle, a handle closed behind our back.
  HANDLE copy_of(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    owned_.push_back(copy);
    return copy;
  }

  // The standard handle `which` of this process, as copy_of gives it.
  HANDLE standard(DWORD which) { return copy_of(::GetStdHandle(which)); }

 private:
  std::vector<HANDLE> owned_;
};

struct StandardHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// Owns the attribute list that names the handles a child inherits.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (ready_) ::DeleteProcThreadAttributeList(list());
  }

  std::error_code prepare() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return last_error();
    ready_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error();
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool ready_ = false;
};

// Starts a program with the child environment, the given standard handles (inheritable copies,
// or none) and creation flags. The caller closes what it gets back.
std::expected<PROCESS_INFORMATION, std::error_code> start(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const StandardHandles& standard,
                                                          DWORD flags) {
  // A path is started as it is; a bare name is left to the system's program search.
  const bool is_path = program.find_first_of("\\/") != std::string::npos;
  const std::wstring application = is_path ? to_utf16(program) : std::wstring();
  std::wstring line = to_utf16(windows::command_line(program, args));

  std::optional<std::wstring> environment;
  {
    std::lock_guard lock(child_environment_mutex);
    environment = child_environment;
  }
  if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;

  std::vector<HANDLE> inherited;
  for (HANDLE h : {standard.input, standard.output, standard.error}) {
    if (h != nullptr) inherited.push_back(h);
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  HandleList list(inherited);
  if (!inherited.empty()) {
    if (auto failed = list.prepare()) return std::unexpected(failed);
    info.lpAttributeList = list.list();
    info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = standard.input;
    info.StartupInfo.hStdOutput = standard.output;
    info.StartupInfo.hStdError = standard.error;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    info.StartupInfo.cb = sizeof(STARTUPINFOW);
  }

  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(is_path ? application.c_str() : nullptr, line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags,
                        environment ? environment->data() : nullptr, nullptr, &info.StartupInfo,
                        &process)) {
    return std::unexpected(last_error());
  }
  return process;
}

std::error_code start_detached(const std::string& program, const std::vector<std::string>& args) {
  ChildHandles handles;
  StandardHandles standard{handles.standard(STD_INPUT_HANDLE), handles.standard(STD_OUTPUT_HANDLE),
                           handles.standard(STD_ERROR_HANDLE)};
  auto started = start(program, args, standard, 0);
  if (!started) return started.error();
  ::CloseHandle(started->hThread);
  ::CloseHandle(started->hProcess);
  return {};
}

DWORD WINAPI run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

// Windows 10 1607 and later name threads; older systems simply do not.
void name_thread(HANDLE thread, const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(thread, to_utf16(name).c_str());
}

}  // namespace

namespace {

#ifdef TALVEN_TEST_HOOKS
// Test builds only: the known folders cannot be moved for one process, and tests run side by
// side in one Wine prefix. There APPDATA and LOCALAPPDATA, when set, stand for the two folders
// (empty: not found), as HOME and XDG_DATA_HOME do on Linux; unset, the system is asked.
std::optional<std::optional<std::filesystem::path>> folder_for_tests(const char* name) {
  auto value = env_var(name);
  if (!value && value.error() == EnvError::not_present) return std::nullopt;
  if (!value || value->empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::filesystem::path(to_utf16(*value)));
}
#else
std::optional<std::optional<std::filesystem::path>> folder_for_tests(const char*) {
  return std::nullopt;
}
#endif

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto given = folder_for_tests("APPDATA")) return *given;
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> local_app_data() {
  if (auto given = folder_for_tests("LOCALAPPDATA")) return *given;
  return known_folder(FOLDERID_LocalAppData);
}

std::expected<std::string, EnvError> env_var(std::string_view name) {
  const std::wstring wide_name = to_utf16(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      // An empty value also gives 0, without an error.
      if (::GetLastError() != ERROR_SUCCESS) return std::unexpected(EnvError::not_present);
      value.clear();
      break;
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // n counts the closing null here
  }
  auto text = to_utf8(value, true);
  if (!text) return std::unexpected(EnvError::not_unicode);
  return std::move(*text);
}

std::string file_manager_program() {
  return "explorer";
}

std::vector<std::string> current_environment() {
  const std::wstring block = environment_block_now();
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
    const std::size_t end = block.find(L'\0', at);
    entries.push_back(to_utf8_keeping_surrogates(std::wstring_view(block).substr(at, end - at)));
    at = end + 1;
  }
  return entries;
}

void set_child_environment(std::optional<std::vector<std::string>> environment) {
  std::optional<std::wstring> block;
  if (environment) {
    block.emplace();
    for (const auto& entry : *environment) {
      *block += to_utf16(entry);
      *block += L'\0';
    }
    if (block->empty()) *block += L'\0';
    *block += L'\0';
  }
  std::lock_guard lock(child_environment_mutex);
  child_environment = std::move(block);
}

void keep_start_environment() {
  auto block = environment_block_now();
  std::lock_guard lock(child_environment_mutex);
  child_environment = std::move(block);
}

// Windows has no such signal: a send on a closed socket fails with an error.
void bound_allocator_heaps() {}

void ignore_broken_pipe() {}

std::string_view java_executable_name() {
  return "java.exe";
}

std::string_view java_service_os() {
  return "windows";
}

std::error_code spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  return start_detached(program, args);
}

std::expected<int, std::error_code> run_to_end(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& output) {
  // One open file behind two handles: both streams share its position, so what the child writes
  // lands in the order written.
  const HANDLE file = ::CreateFileW(long_path(output).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  ChildHandles handles;
  StandardHandles standard;
  standard.output = handles.copy_of(file);
  standard.error = handles.copy_of(file);
  const DWORD copy_error = ::GetLastError();
  ::CloseHandle(file);
  if (standard.output == nullptr || standard.error == nullptr) {
    return std::unexpected(windows_error(copy_error));
  }
  standard.input = handles.standard(STD_INPUT_HANDLE);

  auto started = start(program, args, standard, windows::create_no_window);
  if (!started) return std::unexpected(started.error());
  ::CloseHandle(started->hThread);
  std::expected<int, std::error_code> status = std::unexpected(std::error_code());
  DWORD code = 0;
  if (::WaitForSingleObject(started->hProcess, INFINITE) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(started->hProcess, &code)) {
    status = static_cast<int>(code);
  } else {
    status = std::unexpected(last_error());
  }
  ::CloseHandle(started->hProcess);
  return status;
}

std::error_code replace_process(const std::string& program, const std::vector<std::string>& args) {
  if (auto failed = start_detached(program, args)) return failed;
  std::fflush(nullptr);
  std::_Exit(0);
}

std::filesystem::path current_executable() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    if (name.size() >= 32768) return {};  // the longest path Windows has
    name.resize(name.size() * 2);
  }
}

unsigned long current_process_id() {
  return ::GetCurrentProcessId();
}

std::error_code run_on_thread(std::size_t stack_bytes, const char* name,
                              const std::function<void()>& work) {
  // The size reserves address space; pages are committed as the stack grows.
  const HANDLE thread =
      ::CreateThread(nullptr, stack_bytes, &run_work, const_cast<std::function<void()>*>(&work),
                     STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return last_error();
  // Named before it runs: the work never finds its thread without the name.
  name_thread(thread, name);
  ::ResumeThread(thread);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

std::expected<std::vector<SocketAddress>, std::string> resolve_host(const std::string& host,
                                                                    std::uint16_t port) {
  // The resolver needs Windows Sockets started; the count it keeps is never given back.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0)
    return std::unexpected(windows_error(static_cast<unsigned long>(started)).message());

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const std::wstring service = std::to_wstring(port);
  if (const int rc = ::GetAddrInfoW(to_utf16(host).c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    return std::unexpected(windows_error(static_cast<unsigned long>(rc)).message());
  }
  std::vector<SocketAddress> addresses = detail::socket_addresses(found);
  ::FreeAddrInfoW(found);
  return addresses;
}

}  // namespace talven::platform

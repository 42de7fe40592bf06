#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/files.hpp"

namespace talven::platform {
namespace {

// Every handle is opened without inheritance (no SECURITY_ATTRIBUTES) and shares everything:
// the player's tools may read and the game may replace what the launcher has open.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code last_error() {
  return windows_error(::GetLastError());
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  // The system's own text, in the user's language, without the closing full stop: callers put
  // it inside sentences of their own.
  std::string message(int code) const override {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
    std::wstring_view text(buffer, n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.')) {
      text.remove_suffix(1);
    }
    std::string result = narrow(text);
    ::LocalFree(buffer);
    return result;
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_PRIVILEGE_NOT_HELD:
      case ERROR_WRITE_PROTECT:
        return std::errc::permission_denied;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_BUSY:
        return std::errc::device_or_resource_busy;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_NOT_SAME_DEVICE:
        return std::errc::cross_device_link;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME:
        return std::errc::invalid_argument;
      case ERROR_NOT_SUPPORTED:
        return std::errc::not_supported;
      case ERROR_OPERATION_ABORTED:
        return std::errc::operation_canceled;
      case ERROR_BROKEN_PIPE:
        return std::errc::broken_pipe;
      default:
        return {code, *this};
    }
  }
};

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::expected<std::intptr_t, std::error_code> open_handle(const std::filesystem::path& path,
                                                          DWORD access, DWORD disposition,
                                                          DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  const HANDLE h = ::CreateFileW(long_path(path).c_str(), access, share_all, nullptr, disposition,
                                 flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return reinterpret_cast<std::intptr_t>(h);
}

std::expected<FileInfo, std::error_code> info_of(HANDLE h) {
  FileInfo info;
  // Pipes and devices ("nul", "con" as a pack path) are no disk files.
  if (::GetFileType(h) != FILE_TYPE_DISK) return info;
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(h, &data)) return std::unexpected(last_error());
  info.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.folder;
  if (info.regular) {
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return info;
}

// Errors of a replacement that another program may cause for a moment: it holds the target open
// (a running game, a virus scanner or indexer reading a fresh file).
bool passing(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

}  // namespace

const std::error_category& windows_category() noexcept {
  static const WindowsCategory category;
  return category;
}

std::error_code windows_error(unsigned long code) noexcept {
  return {static_cast<int>(code), windows_category()};
}

std::wstring long_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // CreateDirectoryW stops 12 characters earlier than MAX_PATH.
  if (text.size() < MAX_PATH - 12 || text.starts_with(L"\\\\?\\")) return text;
  // The prefix turns off the system's clean-up of the path, so do it first: an absolute path
  // without "." and "..".
  const DWORD n = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (n == 0) return text;
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
  if (written == 0 || written >= n) return text;
  full.resize(written);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(widen(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return narrow(path.native());
}

std::string name_key(std::string_view utf8, NameCase rule) {
  if (rule == NameCase::exact || utf8.empty()) return std::string(utf8);
  std::wstring wide = widen(utf8);
  // The invariant upper case is the table behind ordinal case-insensitive comparison, unit by
  // unit, without any locale's rules: what NTFS does with names.
  const int size = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), size, upper.data(), size,
                      nullptr, nullptr, 0) != size) {
    return narrow(wide);
  }
  return narrow(upper);
}

std::expected<File, std::error_code> File::open_read(const std::filesystem::path& path) {
  // A virus scanner or indexer opens a fresh file without sharing for a moment: tried again on
  // the schedule of replace_file (about two seconds in all). A program that keeps the file for
  // itself gets its sharing violation after that.
  auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    // Backup semantics lets a folder open too, so that it is told apart by info() and not by a
    // bare "access denied".
    auto h = open_handle(path, GENERIC_READ, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN);
    if (h) return File(*h);
    if (h.error() != windows_error(ERROR_SHARING_VIOLATION) || attempt == 10) {
      return std::unexpected(h.error());
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(400));
  }
}

std::expected<File, std::error_code> File::create(const std::filesystem::path& path,
                                                  std::filesystem::perms) {
  auto h = open_handle(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

std::expected<File, std::error_code> File::open_append(const std::filesystem::path& path) {
  // Append-only access: every write lands at the end, also when another writer has moved it.
  auto h = open_handle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

std::expected<File, std::error_code> File::open_lock(const std::filesystem::path& path) {
  auto h = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

std::expected<FileInfo, std::error_code> File::info() const {
  return info_of(as_handle(handle_));
}

void File::advise_sequential() const noexcept {
  // Given when opening (FILE_FLAG_SEQUENTIAL_SCAN).
}

std::expected<std::size_t, std::error_code> File::read(std::span<char> buffer) const {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_), buffer.data(), want, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(windows_error(error));
  }
  return got;
}

std::error_code File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(as_handle(handle_), bytes.data(), want, &put, nullptr)) return last_error();
    if (put == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(put);
  }
  return {};
}

std::error_code File::close() noexcept {
  if (handle_ == none) return {};
  const bool closed = ::CloseHandle(as_handle(std::exchange(handle_, none))) != 0;
  return closed ? std::error_code() : last_error();
}

std::expected<bool, std::error_code> File::try_lock() const {
  // The lock belongs to this handle: a second handle, in this process too, is kept out.
  OVERLAPPED at{};
  if (::LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &at)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  return std::unexpected(windows_error(error));
}

void File::unlock() const noexcept {
  OVERLAPPED at{};
  (void)::UnlockFileEx(as_handle(handle_), 0, MAXDWORD, MAXDWORD, &at);
}

std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path) {
  // No access asked for: only the entry's facts are read, whoever holds the file.
  auto h = open_handle(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return std::unexpected(h.error());
  auto info = info_of(as_handle(*h));
  ::CloseHandle(as_handle(*h));
  return info;
}

std::vector<std::uint64_t> file_size_hints(std::span<const std::filesystem::path> files) {
  std::vector<std::uint64_t> sizes(files.size(), 0);
  // The files of each folder, by the key of their names: the folder is listed once.
  std::map<std::wstring, std::vector<std::size_t>> by_folder;
  for (std::size_t i = 0; i < files.size(); ++i) {
    by_folder[files[i].parent_path().native()].push_back(i);
  }
  for (const auto& [folder, members] : by_folder) {
    std::unordered_map<std::string, std::uint64_t> listed;
    WIN32_FIND_DATAW found;
    const HANDLE list =
        ::FindFirstFileExW((long_path(folder) + L"\\*").c_str(), FindExInfoBasic, &found,
                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (list == INVALID_HANDLE_VALUE) continue;
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      listed.emplace(name_key(narrow(found.cFileName), NameCase::ignored),
                     (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
    } while (::FindNextFileW(list, &found));
    ::FindClose(list);
    for (const std::size_t i : members) {
      const auto it =
          listed.find(name_key(narrow(files[i].filename().native()), NameCase::ignored));
      if (it != listed.end()) sizes[i] = it->second;
    }
  }
  return sizes;
}

bool is_link(const std::filesystem::path& path) {
  // MinGW's std::filesystem sees no links on Windows: ask for the reparse point itself.
  const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring source = long_path(from);
  const std::wstring target = long_path(to);
  // About two seconds in all: long enough for a scanner to finish a file, short enough that a
  // game holding it open gets its message soon.
  auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD error = ::GetLastError();
    if (!passing(error) || attempt == 10) return windows_error(error);
    // A folder in the target's place is refused the same way, and for good.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return windows_error(error);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(400));
  }
}

std::error_code create_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::CreateDirectoryW(long_path(path).c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const auto parent = path.parent_path();
    if (parent.empty() || parent == path) return windows_error(error);
    if (auto ec = create_folders(parent)) return ec;
    if (::CreateDirectoryW(long_path(path).c_str(), nullptr)) return {};
    error = ::GetLastError();
  }
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
    // A drive's root answers "access denied"; what counts is whether a folder is there now.
    const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (attributes != INVALID_FILE_ATTRIBUTES) return windows_error(ERROR_DIRECTORY);
  }
  return windows_error(error);
}

std::error_code remove_file(const std::filesystem::path& path) {
  const std::wstring name = long_path(path);
  if (::DeleteFileW(name.c_str())) return {};
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (::RemoveDirectoryW(name.c_str())) return {};
      error = ::GetLastError();
    }
  }
  return windows_error(error);
}

std::error_code remove_tree(const std::filesystem::path& path) {
  const std::wstring name = long_path(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return windows_error(error);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return remove_file(path);
  }
  // A file deleted while another process has it open stays listed until that process lets go of
  // it (under Wine also a child's output for a moment after its end is reported).
  auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    WIN32_FIND_DATAW found;
    const HANDLE list = ::FindFirstFileW((name + L"\\*").c_str(), &found);
    if (list != INVALID_HANDLE_VALUE) {
      std::error_code failed;
      do {
        const std::wstring_view entry = found.cFileName;
        if (entry != L"." && entry != L"..") failed = remove_tree(path / entry);
      } while (!failed && ::FindNextFileW(list, &found));
      ::FindClose(list);
      if (failed) return failed;
    }
    if (::RemoveDirectoryW(name.c_str())) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    // About two seconds in all, as for a replacement.
    if (error != ERROR_DIR_NOT_EMPTY || attempt == 10) return windows_error(error);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(400));
  }
}

std::error_code hide(const std::filesystem::path& path) {
  const std::wstring name = long_path(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if (attributes & FILE_ATTRIBUTE_HIDDEN) return {};
  return ::SetFileAttributesW(name.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) ? std::error_code()
                                                                                : last_error();
}

std::span<char> allocate_pages(std::size_t size) {
  if (size == 0) return {};
  void* pages = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (pages == nullptr) throw std::bad_alloc();
  return {static_cast<char*>(pages), size};
}

void free_pages(std::span<char> pages) noexcept {
  if (!pages.empty()) ::VirtualFree(pages.data(), 0, MEM_RELEASE);
}

}  // namespace talven::platform

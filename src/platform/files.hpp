#pragma once
// Files as the operating system has them: paths from and to UTF-8 text, how the file system
// compares names, one owner type for an open file, atomic replacement and the advisory lock.
// Failures carry the system's own error objects; their message() is the system's text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace talven::platform {

// Paths are made from text and turned into text only here. On Windows a path made from a
// std::string reads its bytes in the system's code page; these read and write UTF-8 everywhere.
// Text that is not valid UTF-8 never throws: on Windows the bad bytes become U+FFFD, and so do
// unpaired surrogates of a Windows path turned into text.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// How a file system compares two names: byte for byte, or ignoring case (one file for
// "mods/A.jar" and "mods/a.jar").
enum class NameCase : unsigned char { exact, ignored };

// The rule of this system's file systems: NTFS and FAT ignore case, ordinal, without any
// locale; the Linux ones compare bytes.
#ifdef _WIN32
inline constexpr NameCase native_name_case = NameCase::ignored;
#else
inline constexpr NameCase native_name_case = NameCase::exact;
#endif

// The text under which `rule` knows a path given as UTF-8: two paths name one file exactly when
// their keys are equal. With `ignored` every UTF-16 unit is mapped to its upper case one by one,
// as Windows' ordinal case-insensitive comparison does (the system's own table on Windows; on
// other systems a built-in one for the Latin, Greek and Cyrillic letters, enough for tests).
std::string name_key(std::string_view utf8, NameCase rule);

// What the system says of an open file.
struct FileInfo {
  bool regular = false;    // a regular file, not a folder, pipe, device or socket
  bool folder = false;     // a folder
  std::uint64_t size = 0;  // in bytes; meaningful for regular files only
};

// One open file, closed when the owner goes. Opening never blocks (a FIFO in a file's place is
// opened at once and then seen not to be a regular file), no child process inherits the handle,
// and other processes may read, write, rename and delete the file while it is open.
class File {
 public:
  // For reading; the file must exist. On Windows a file that another program holds without
  // sharing (a virus scanner after a write) is tried again for a short, bounded time, as
  // replace_file does.
  static std::expected<File, std::error_code> open_read(const std::filesystem::path& path);
  // For writing from the start: created, or truncated when it exists. `mode` gives the
  // permissions on systems that have them, also when the file existed.
  static std::expected<File, std::error_code> create(const std::filesystem::path& path,
                                                     std::filesystem::perms mode);
  // For appending at the end, created when missing.
  static std::expected<File, std::error_code> open_append(const std::filesystem::path& path);
  // For the advisory lock: opened for reading and writing, created (and nothing else) when
  // missing.
  static std::expected<File, std::error_code> open_lock(const std::filesystem::path& path);

  File() = default;
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = std::exchange(other.handle_, none);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)close(); }

  bool is_open() const noexcept { return handle_ != none; }
  std::expected<FileInfo, std::error_code> info() const;

  // The file will be read from start to end once: the system may read further ahead.
  void advise_sequential() const noexcept;

  // Up to buffer.size() bytes; 0 at the end of the file.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer) const;
  // All the bytes; a write that takes nothing is an error, so this never spins.
  std::error_code write_all(std::string_view bytes) const;

  // Closes now and says whether the system kept every byte (some file systems report a lost
  // write only here). The file is closed afterwards either way.
  std::error_code close() noexcept;

  // The advisory lock of the whole file, held by this open file: another open file, in this
  // process or another, cannot take it until this one lets go or closes. Never waits: true
  // when this file took it, false when another holds it. Taking it twice is not supported (the
  // systems differ); FileLock remembers that it holds it.
  std::expected<bool, std::error_code> try_lock() const;
  void unlock() const noexcept;

 private:
#ifdef _WIN32
  using Handle = std::intptr_t;  // a HANDLE; INVALID_HANDLE_VALUE is -1
#else
  using Handle = int;  // a descriptor
#endif
  static constexpr Handle none = -1;
  explicit File(Handle handle) noexcept : handle_(handle) {}
  Handle handle_ = none;
};

// What the system says of a path, following links.
std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path);

// The sizes of the given files, only to order work by (0 where none is known, a folder or a
// missing file): on Windows from one listing of each folder, so that no file is opened for it
// (every open passes the virus scanner's filter); elsewhere from each file's entry.
std::vector<std::uint64_t> file_size_hints(std::span<const std::filesystem::path> files);

// Whether the path itself is a link (a symbolic link; on Windows any reparse point, junctions
// too), not following it. False when nothing is there.
bool is_link(const std::filesystem::path& path);

// Puts `from` in the place of `to` in one step, replacing a file there: a reader sees the old
// file or the new one, never neither. On Windows the move is written through, and a target that
// another program holds open (a running game, a virus scanner reading a fresh file) is tried
// again for a short, bounded time before its error comes back. On failure `from` stays.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder with all missing parents; a folder that exists is no error.
std::error_code create_folders(const std::filesystem::path& path);

// Removes one file (or an empty folder); a missing one is no error.
std::error_code remove_file(const std::filesystem::path& path);

// Removes a file, or a folder with everything in it; what is missing is no error, and a link goes
// itself, never what it points to. An entry that disappears meanwhile counts as removed (where
// std::filesystem::remove_all of libstdc++ 12 on Windows tries it again for ever), and a folder
// that is not empty yet because another process still holds a file deleted in it is tried again
// for a short, bounded time.
std::error_code remove_tree(const std::filesystem::path& path);

// Marks a folder of the launcher's own as hidden where the system has such a mark (Windows);
// a name that starts with a dot is hidden enough elsewhere.
std::error_code hide(const std::filesystem::path& path);

// Memory from the system in whole pages, given back by free_pages, never kept by an allocator.
std::span<char> allocate_pages(std::size_t size);  // throws std::bad_alloc
void free_pages(std::span<char> pages) noexcept;

#ifdef _WIN32
// A Windows error code (GetLastError) as an error object: its message is the system's text,
// and the common file errors compare equal to their std::errc conditions.
std::error_code windows_error(unsigned long code) noexcept;
const std::error_category& windows_category() noexcept;

// The form of an absolute path that Windows takes beyond 260 characters ("\\?\" in front);
// shorter paths are returned as they are, with backslashes.
std::wstring long_path(const std::filesystem::path& path);
#endif

}  // namespace talven::platform

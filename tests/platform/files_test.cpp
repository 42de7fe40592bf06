#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace talven::platform {
namespace {

using talven::testing::TempDir;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  auto file = File::open_read(path);
  if (!file) return "<" + file.error().message() + ">";
  std::string bytes;
  char buffer[4096];
  for (;;) {
    auto n = file->read(buffer);
    if (!n || *n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

void write_all(const fs::path& path, std::string_view bytes) {
  auto file = File::create(path, fs::perms(0644));
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_FALSE(file->write_all(bytes));
  ASSERT_FALSE(file->close());
}

// Names beyond ASCII go into the file system and come back as the same UTF-8 text (on Windows a
// path from a std::string would read them in the system's code page).
TEST(PathText, NamesBeyondAsciiSurviveTheFileSystem) {
  TempDir dir;
  const std::set<std::string> names = {"\xc3\x84pfel.toml", "\xe6\xa8\xa1\xe7\xbb\x84.jar",
                                       "plain.txt", "\xf0\x9f\x98\x80.cfg"};
  for (const auto& name : names) write_all(dir / path_from_utf8(name), name);
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    listed.insert(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(read_all(entry.path()), path_to_utf8(entry.path().filename()));
  }
  EXPECT_EQ(listed, names);
  EXPECT_EQ(path_to_utf8(path_from_utf8("config/\xc3\x84pfel.toml").filename()),
            "\xc3\x84pfel.toml");
}

TEST(NameKey, ComparesNamesAsTheFileSystemDoes) {
  struct Case {
    std::string a, b;
    bool one_file_ignoring_case;
  };
  const Case cases[] = {
      {"mods/A.jar", "mods/a.jar", true},
      {".TALVEN-DOWNLOAD/x", ".talven-download/x", true},
      {"\xc3\x84pfel.toml", "\xc3\xa4pfel.toml", true},                // Äpfel, äpfel
      {"\xd0\x9c\xd0\xbe\xd0\xb4", "\xd0\xbc\xd0\xbe\xd0\xb4", true},  // Мод, мод
      {"\xce\xa9mega", "\xcf\x89mega", true},                          // Ωmega, ωmega
      {"Stra\xc3\x9f"
       "e",
       "STRASSE", false},  // ß has no one-letter capital
      {"a.jar", "b.jar", false},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
      {"mods/a.jar", "mods/a.jar ", false},
      // Bytes that are not UTF-8 (a surrogate's form among them) stay; the letters around them
      // still compare without case.
      {"A\xFF.jar", "a\xFF.JAR", true},
      {"\xED\xA0\x80x", "\xED\xA0\x80X", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(name_key(c.a, NameCase::ignored) == name_key(c.b, NameCase::ignored),
              c.one_file_ignoring_case);
    EXPECT_EQ(name_key(c.a, NameCase::exact) == name_key(c.b, NameCase::exact), c.a == c.b);
    EXPECT_EQ(name_key(c.a, NameCase::exact), c.a);
  }
}

TEST(File, OpensReadsWritesAndTellsWhatItIs) {
  TempDir dir;
  EXPECT_EQ(File::open_read(dir / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(file_info(dir / "missing").error(), std::errc::no_such_file_or_directory);

  write_all(dir / "f", "a longer first content");
  write_all(dir / "f", "short");  // created anew: nothing of the old content stays
  EXPECT_EQ(read_all(dir / "f"), "short");
  auto opened = File::open_read(dir / "f");
  ASSERT_TRUE(opened);
  const auto info = opened->info();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->regular);
  EXPECT_FALSE(info->folder);
  EXPECT_EQ(info->size, 5u);

  // A folder opens for reading and says what it is, so callers can refuse it by name.
  auto folder = File::open_read(dir.path());
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_TRUE(folder->info()->folder);
  EXPECT_FALSE(folder->info()->regular);
  EXPECT_TRUE(file_info(dir.path())->folder);

  {
    auto log = File::open_append(dir / "log");
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->write_all("one\n"));
  }
  auto log = File::open_append(dir / "log");
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->write_all("two\n"));
  EXPECT_FALSE(log->close());
  EXPECT_FALSE(log->is_open());
  EXPECT_EQ(read_all(dir / "log"), "one\ntwo\n");
}

TEST(File, LockIsHeldByOneOpenFileAtATime) {
  TempDir dir;
  auto first = File::open_lock(dir / "prepare.lock");
  auto second = File::open_lock(dir / "prepare.lock");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->try_lock().value());
  EXPECT_FALSE(second->try_lock().value());
  first->unlock();
  EXPECT_TRUE(second->try_lock().value());
  *first = File();  // closing the other file changes nothing
  auto third = File::open_lock(dir / "prepare.lock");
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->try_lock().value());
}

// A folder path far beyond Windows' 260 characters: a long user name and a deep config folder.
TEST(File, PathsLongerThanWindowsClassicLimit) {
  TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 8; ++i) deep /= path_from_utf8(std::string(40, static_cast<char>('a' + i)));
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_FALSE(create_folders(deep));
  EXPECT_FALSE(create_folders(deep));  // there already: no error
  write_all(deep / "new.part", "content");
  write_all(deep / "settings.json", "old");
  ASSERT_FALSE(replace_file(deep / "new.part", deep / "settings.json"));
  EXPECT_EQ(read_all(deep / "settings.json"), "content");
  EXPECT_EQ(file_info(deep / "new.part").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(hide(deep));
  EXPECT_FALSE(remove_file(deep / "settings.json"));
  EXPECT_FALSE(remove_file(deep / "settings.json"));  // gone already: no error
  EXPECT_EQ(file_info(deep / "settings.json").error(), std::errc::no_such_file_or_directory);
  write_all(deep / "left.txt", "x");
  const fs::path top = dir / path_from_utf8(std::string(40, 'a'));
  EXPECT_FALSE(remove_tree(top));
  EXPECT_FALSE(fs::exists(top));
}

// Sizes only order the check's work: whatever is not a regular file there has none.
TEST(FileSizeHints, SizesOfTheFilesFromTheirFolders) {
  TempDir dir;
  ASSERT_FALSE(create_folders(dir / "mods/folder"));
  ASSERT_FALSE(create_folders(dir / "config"));
  write_all(dir / "mods/a.jar", "abc");
  write_all(dir / "mods/empty.jar", "");
  write_all(dir / "config/b.toml", "12345");
  std::vector<fs::path> files = {
      dir / "mods/a.jar", dir / "config/b.toml",  dir / "mods/missing", dir / "mods/folder",
      dir / "nowhere/x",  dir / "mods/empty.jar", dir / "config/b.toml"};
  std::vector<std::uint64_t> sizes = {3, 5, 0, 0, 0, 0, 5};
  if (native_name_case == NameCase::ignored) {
    // The folder's listing is matched as the file system compares names.
    files.push_back(dir / "MODS/A.JAR");
    sizes.push_back(3);
  }
  EXPECT_EQ(file_size_hints(files), sizes);
}

TEST(RemoveTree, RemovesAFolderWithEverythingInItAndNothingElse) {
  TempDir dir;
  ASSERT_FALSE(create_folders(dir / "tree/a/b"));
  ASSERT_FALSE(create_folders(dir / "tree/empty"));
  write_all(dir / "tree/a/b/c.txt", "c");
  write_all(dir / "tree/d.txt", "d");
  write_all(dir / "beside.txt", "stays");
  EXPECT_FALSE(remove_tree(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_all(dir / "beside.txt"), "stays");
  EXPECT_FALSE(remove_tree(dir / "tree"));  // gone already: no error
  EXPECT_FALSE(remove_tree(dir / "beside.txt"));
  EXPECT_FALSE(fs::exists(dir / "beside.txt"));
}

TEST(Replace, PutsTheNewFileInPlaceOrLeavesBoth) {
  TempDir dir;
  write_all(dir / "new", "new");
  write_all(dir / "target", "old");
  ASSERT_FALSE(replace_file(dir / "new", dir / "target"));
  EXPECT_EQ(read_all(dir / "target"), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));

  // Over a folder that is not empty: refused, both stay as they were.
  write_all(dir / "new", "newer");
  ASSERT_FALSE(create_folders(dir / "busy"));
  write_all(dir / "busy/inside", "x");
  EXPECT_TRUE(replace_file(dir / "new", dir / "busy"));
  EXPECT_EQ(read_all(dir / "new"), "newer");
  EXPECT_EQ(read_all(dir / "busy/inside"), "x");
}

#ifdef _WIN32
// Another program holding the target open without letting it be deleted: the game, or a virus
// scanner reading a fresh file.
HANDLE hold(const fs::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Replace, WaitsBrieflyForATargetHeldOpen) {
  TempDir dir;
  write_all(dir / "new", "new");
  write_all(dir / "target", "old");
  const HANDLE held = hold(dir / "target");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Let go while the replacement is retrying: its window is about two seconds, the pause here a
  // small part of that.
  std::thread scanner([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::CloseHandle(held);
  });
  const auto replaced = replace_file(dir / "new", dir / "target");
  scanner.join();
  EXPECT_FALSE(replaced) << replaced.message();
  EXPECT_EQ(read_all(dir / "target"), "new");
}

TEST(Replace, TargetHeldForGoodGivesTheSystemsTextAndKeepsBoth) {
  TempDir dir;
  write_all(dir / "new", "new");
  write_all(dir / "target", "old");
  const HANDLE held = hold(dir / "target");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto replaced = replace_file(dir / "new", dir / "target");
  ::CloseHandle(held);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(&replaced.category(), &windows_category());
  EXPECT_FALSE(replaced.message().empty());
  EXPECT_NE(replaced.message().back(), '.');  // it goes inside a sentence of ours
  EXPECT_EQ(read_all(dir / "target"), "old");
  EXPECT_EQ(read_all(dir / "new"), "new");
}

// A file deleted while another program still has it open (shared for deleting: a child's output
// that Wine closes a moment after the child's end is reported, a virus scanner) stays in its
// folder until that program lets go; the folder goes once it has.
TEST(RemoveTree, WaitsBrieflyForAFileStillOpenElsewhere) {
  TempDir dir;
  ASSERT_FALSE(create_folders(dir / "tree/logs"));
  write_all(dir / "tree/logs/install.log", "x");
  const HANDLE held = ::CreateFileW((dir / "tree/logs/install.log").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Let go while the removal is retrying: its window is about two seconds, the pause here a
  // small part of that.
  std::thread other([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::CloseHandle(held);
  });
  const auto removed = remove_tree(dir / "tree");
  other.join();
  EXPECT_FALSE(removed) << removed.message();
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

// A virus scanner opens a fresh file without sharing anything for a moment: reading waits for
// it, briefly; one that keeps the file gets the system's sharing violation.
TEST(File, ReadingWaitsBrieflyForAFileHeldWithoutSharing) {
  TempDir dir;
  write_all(dir / "held", "content");
  const auto hold_exclusively = [&] {
    return ::CreateFileW((dir / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE held = hold_exclusively();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto start = std::chrono::steady_clock::now();
  const auto refused = File::open_read(dir / "held");
  const auto waited = std::chrono::steady_clock::now() - start;
  ::CloseHandle(held);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), windows_error(ERROR_SHARING_VIOLATION));
  EXPECT_GE(waited, std::chrono::seconds(1));  // tried again for a while, not once

  held = hold_exclusively();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Let go while the open is retrying: its window is about two seconds, the pause here a small
  // part of that.
  std::thread scanner([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::CloseHandle(held);
  });
  const std::string read = read_all(dir / "held");
  scanner.join();
  EXPECT_EQ(read, "content");
}

TEST(Hide, MarksTheFolderHidden) {
  TempDir dir;
  ASSERT_FALSE(create_folders(dir / ".talven-download"));
  ASSERT_FALSE(hide(dir / ".talven-download"));
  const DWORD attributes = ::GetFileAttributesW((dir / ".talven-download").c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(WindowsError, MapsToPortableConditions) {
  EXPECT_EQ(windows_error(ERROR_FILE_NOT_FOUND), std::errc::no_such_file_or_directory);
  EXPECT_EQ(windows_error(ERROR_PATH_NOT_FOUND), std::errc::no_such_file_or_directory);
  EXPECT_EQ(windows_error(ERROR_ACCESS_DENIED), std::errc::permission_denied);
  EXPECT_EQ(windows_error(ERROR_SHARING_VIOLATION), std::errc::device_or_resource_busy);
  EXPECT_FALSE(windows_error(ERROR_SHARING_VIOLATION).message().empty());
}
#endif

}  // namespace
}  // namespace talven::platform

#include "core/files.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <set>
#include <thread>

#include "child_process.hpp"
#include "core/hash.hpp"
#include "file_systems.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using testing::read_file;
using testing::ScopedEnv;

// Something with a name that is no regular file and would keep a plain reader waiting (a FIFO
// without a writer; on Windows a pipe without a client), and a device that never ends
// (/dev/zero; on Windows the null device, which is no file on a disk either).
class NotRegular {
 public:
  explicit NotRegular(const std::filesystem::path& dir) {
#ifdef _WIN32
    waiting_ = LR"(\\.\pipe\talven-test-)" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64());
    pipe_ = CreateNamedPipeW(waiting_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0,
                             nullptr);
    device_ = LR"(\\.\NUL)";
    (void)dir;
#else
    waiting_ = dir / "fifo";
    if (::mkfifo(waiting_.c_str(), 0600) != 0) waiting_.clear();
    device_ = dir / "zero";
    std::filesystem::create_symlink("/dev/zero", device_);
#endif
  }
  ~NotRegular() {
#ifdef _WIN32
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
#endif
  }
  const std::filesystem::path& waiting() const {
    return waiting_;
  }
  const std::filesystem::path& device() const {
    return device_;
  }

 private:
  std::filesystem::path waiting_, device_;
#ifdef _WIN32
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
#endif
};
using testing::TempDir;
using testing::write_file;

std::string stamp_at_seconds(long long s) {
  return utc_timestamp_at(std::chrono::sys_seconds(seconds(s)));
}

TEST(UtcTimestamp, CivilDatesAcrossLeapRulesAndLongYears) {
  struct Case {
    long long seconds;
    const char* expected;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400, "2000-02-29T00:00:00.000Z"},   // leap day of a year divisible by 400
      {1709251199, "2024-02-29T23:59:59.000Z"},  // last second of a leap day
      {4107542399, "2100-02-28T23:59:59.000Z"},  // 2100 is no leap year...
      {4107542400, "2100-03-01T00:00:00.000Z"},  // ...so March follows February 28
      {253402300799, "9999-12-31T23:59:59.000Z"},
      {253402300800, "10000-01-01T00:00:00.000Z"},  // the year keeps all its digits
      {1765627200, "2025-12-13T12:00:00.000Z"},
      {-1, "1970-01-01T00:00:00.000Z"},  // before the epoch reads as the epoch
      {-86400LL * 365 * 30, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(stamp_at_seconds(c.seconds), c.expected) << c.seconds;
}

TEST(UtcTimestamp, FractionIsCutNotRounded) {
  const auto t = system_clock::time_point(seconds(59)) + std::chrono::milliseconds(999);
  EXPECT_EQ(utc_timestamp_at(t), "1970-01-01T00:00:59.000Z");
  const auto before = system_clock::time_point(std::chrono::milliseconds(-1));
  EXPECT_EQ(utc_timestamp_at(before), "1970-01-01T00:00:00.000Z");
}

#ifdef _WIN32
// Test builds take the two known folders from APPDATA and LOCALAPPDATA; a user name that is not
// ASCII goes through as it is.
TEST(DataPaths, FollowsTheUsersFolders) {
  ScopedEnv roaming_env("APPDATA", "C:\\Users\\Jörg\\AppData\\Roaming");
  ScopedEnv local_env("LOCALAPPDATA", "C:\\Users\\Jörg\\AppData\\Local");
  const auto roaming = platform::path_from_utf8("C:\\Users\\Jörg\\AppData\\Roaming");
  const auto local = platform::path_from_utf8("C:\\Users\\Jörg\\AppData\\Local");
  auto paths = data_paths();
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->minecraft_dir, roaming / ".minecraft");
  EXPECT_EQ(paths->launcher_dir, roaming / ".minecraft" / "Talven");
  EXPECT_EQ(paths->game_dir, roaming / ".minecraft" / "Talven" / "game");
  ASSERT_EQ(paths->runtime_dirs.size(), 2u);
  EXPECT_EQ(paths->runtime_dirs[0], roaming / ".minecraft" / "runtime");
  EXPECT_EQ(paths->runtime_dirs[1], local / "Packages" / "Microsoft.4297127D64EC6_8wekyb3d8bbwe" /
                                        "LocalCache" / "Local" / "runtime");
}

// Unset, the system is asked (and knows the folder); set but empty stands for a user without one.
TEST(DataPaths, MissingRoamingFolderIsTheOnlyFailure) {
  ScopedEnv roaming_env("APPDATA", "");
  auto paths = data_paths();
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error(), "Benutzerordner für App-Daten nicht gefunden.");
}
#else
TEST(DataPaths, FollowsTheUsersFolders) {
  ScopedEnv home("HOME", "/home/player");
  ScopedEnv xdg("XDG_DATA_HOME", "/data/local");
  auto paths = data_paths();
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->minecraft_dir, "/home/player/.minecraft");
  EXPECT_EQ(paths->launcher_dir, "/home/player/.minecraft/Talven");
  EXPECT_EQ(paths->game_dir, "/home/player/.minecraft/Talven/game");
  ASSERT_EQ(paths->runtime_dirs.size(), 2u);
  EXPECT_EQ(paths->runtime_dirs[0], "/home/player/.minecraft/runtime");
  EXPECT_EQ(paths->runtime_dirs[1],
            "/data/local/Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe/LocalCache/Local/runtime");
}

TEST(DataPaths, MissingRoamingFolderIsTheOnlyFailure) {
  for (const auto& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScopedEnv home("HOME", value);
    auto paths = data_paths();
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), "Benutzerordner für App-Daten nicht gefunden.");
  }
}

#endif

TEST(DataPaths, UnknownLocalFolderLeavesOneRuntimeFolder) {
  const DataPaths paths = data_paths_under("/r", std::nullopt);
  EXPECT_EQ(paths.runtime_dirs, std::vector<std::filesystem::path>{"/r/.minecraft/runtime"});
}

// Players' folders hold these names from earlier versions: they never change.
TEST(DataPaths, TheFilesKeepTheirNames) {
  const DataPaths paths = data_paths_under("/r", std::nullopt);
  const std::pair<std::filesystem::path, std::string_view> cases[] = {
      {paths.settings_file(), "/r/.minecraft/Talven/settings.json"},
      {paths.installed_file(), "/r/.minecraft/Talven/installed.json"},
      {paths.prepare_lock_file(), "/r/.minecraft/Talven/prepare.lock"},
      {paths.java_dir(), "/r/.minecraft/Talven/java"},
      {paths.neoforge_installer_file(), "/r/.minecraft/Talven/neoforge-installer.jar"},
      {paths.logs_dir(), "/r/.minecraft/Talven/logs"},
      {paths.launcher_log_file(), "/r/.minecraft/Talven/logs/launcher.log"},
      {paths.neoforge_log_file(), "/r/.minecraft/Talven/logs/neoforge-install.log"},
      {paths.profiles_file(), "/r/.minecraft/launcher_profiles.json"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(path, std::filesystem::path(expected)) << expected;
  }
}

TEST(LogLine, AppendsStampedLinesCreatingFolders) {
  TempDir tmp;
  const DataPaths paths = data_paths_under(tmp.path(), std::nullopt);
  log_line(paths, "erste Zeile");
  log_line(paths, "zwei\nZeilen");
  const std::string log = read_file(paths.launcher_dir / "logs" / "launcher.log");
  // "YYYY-MM-DDThh:mm:ss.000Z " is 25 bytes.
  ASSERT_GE(log.size(), 25u);
  const auto second = log.find('\n') + 1;
  EXPECT_EQ(log.substr(24, second - 24), " erste Zeile\n");
  EXPECT_EQ(log.substr(second + 24), " zwei\nZeilen\n");
  EXPECT_EQ(log[10], 'T');
  EXPECT_EQ(log.substr(19, 5), ".000Z");
}

TEST(LogLine, SwallowsFailures) {
  TempDir tmp;
  const DataPaths paths = data_paths_under(tmp.path(), std::nullopt);
  write_file(paths.launcher_dir / "logs", "a file where the folder should be");
  log_line(paths, "nothing");  // must neither throw nor write
  EXPECT_EQ(read_file(paths.launcher_dir / "logs"), "a file where the folder should be");
}

#ifdef _WIN32
// Another process keeps the log open, sharing reading, writing and deletion (a log viewer): lines
// are still appended; the file deleted meanwhile takes no line and stops nothing, and once the
// other process lets go the next line starts a new file. tests/support/lock_holder.cpp -s is the
// other process.
TEST(LogLine, AppendsWhileAnotherProcessHoldsTheLogAndAfterItWasDeleted) {
  // Read sharing deletion as well, as the viewer's open asks of everyone after it.
  const auto read_shared = [](const std::filesystem::path& path) {
    auto opened = platform::File::open_read(path);
    if (!opened) return "<" + opened.error().message() + ">";
    std::string bytes;
    char buffer[4096];
    while (const auto n = opened->read(buffer)) {
      if (*n == 0) break;
      bytes.append(buffer, *n);
    }
    return bytes;
  };
  TempDir tmp;
  const DataPaths paths = data_paths_under(tmp.path(), std::nullopt);
  const auto file = paths.launcher_dir / "logs" / "launcher.log";
  log_line(paths, "eins");
  testing::ChildProcess viewer(TALVEN_LOCK_HOLDER, {L"-s", file.wstring()});
  ASSERT_EQ(viewer.read_line(), "open");
  log_line(paths, "zwei");
  const std::string both = read_shared(file);
  ASSERT_EQ(both.size(), 2 * 25 + 10) << both;
  EXPECT_EQ(both.substr(24, 6), " eins\n");
  EXPECT_EQ(both.substr(30 + 24), " zwei\n");

  ASSERT_FALSE(platform::remove_file(file));
  // Windows either frees the name at once (a new file takes this line) or keeps the deleted file
  // until the viewer lets go (the line is dropped); neither may stop the launcher.
  log_line(paths, "drei");
  EXPECT_EQ(viewer.wait(), 0);
  log_line(paths, "vier");
  const std::string after = read_shared(file);
  EXPECT_EQ(after.find("eins"), std::string::npos) << after;
  ASSERT_GE(after.size(), 30u);
  EXPECT_EQ(after.substr(after.size() - 6), " vier\n");
  EXPECT_TRUE(after.size() == 30 || after == after.substr(0, 24) + " drei\n" + after.substr(30))
      << after;
}
#endif

TEST(PartPath, AppendsToTheWholeName) {
  EXPECT_EQ(part_path("/a/settings.json"), "/a/settings.json.part");
  EXPECT_EQ(part_path("/a/servers.dat"), "/a/servers.dat.part");
  EXPECT_EQ(part_path("/a/README"), "/a/README.part");
}

TEST(WriteAtomic, CreatesParentsAndReplacesTheTarget) {
  TempDir tmp;
  const auto target = tmp / ".minecraft/Talven/settings.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  ASSERT_TRUE(write_atomic(target, "second, longer"));
  EXPECT_EQ(read_file(target), "second, longer");
  EXPECT_FALSE(std::filesystem::exists(part_path(target)));
}

TEST(WriteAtomic, ReusesALeftoverPartFile) {
  TempDir tmp;
  const auto target = tmp / "installed.json";
  write_file(part_path(target), "a much longer leftover from an interrupted write");
  ASSERT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(part_path(target)));
}

#ifndef _WIN32
// File modes are POSIX's; Windows programs have no executable bit.
TEST(WriteAtomic, GivesTheFileItsModeAlsoThroughALeftoverPart) {
  TempDir tmp;
  const auto target = tmp / "talven-launcher";
  write_file(part_path(target), "leftover");
  std::filesystem::permissions(part_path(target), std::filesystem::perms::owner_read);
  ASSERT_TRUE(write_atomic(target, "#!/bin/sh\n", executable_file_mode));
  EXPECT_EQ(std::filesystem::status(target).permissions(), executable_file_mode);
  ASSERT_TRUE(write_atomic(tmp / "settings.json", "{}"));
  EXPECT_EQ(std::filesystem::status(tmp / "settings.json").permissions(), default_file_mode);
}
#endif

TEST(WriteAtomic, FileWhereAFolderShouldBe) {
  TempDir tmp;
  write_file(tmp / "Talven", "not a folder");
  auto written = write_atomic(tmp / "Talven/settings.json", "x");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message().empty());
}

TEST(WriteAtomic, FailedRenameKeepsOldTargetAndLeavesNoPart) {
  TempDir tmp;
  // A non-empty folder at the target path: the rename over it fails like a busy target.
  const auto target = tmp / "busy";
  write_file(target / "inside", "old");
  auto written = write_atomic(target, "complete new content");
  ASSERT_FALSE(written);
  EXPECT_EQ(read_file(target / "inside"), "old");
  EXPECT_FALSE(std::filesystem::exists(part_path(target)));
}

// A disk that fills up while the temporary file is written: the target keeps its old content
// and the half-written temporary file goes.
TEST(WriteAtomic, FullDiskLeavesNoPart) {
  testing::SmallFileSystem disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here (Linux, as root)";
  const auto target = disk.path() / "Talven/installed.json";
  ASSERT_TRUE(write_atomic(target, "old"));
  auto written = write_atomic(target, std::string(1 << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(part_path(target)));
  // With the room back, the next write works.
  EXPECT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(read_file(target), "new");
}

#ifndef _WIN32
// The same without a file system of its own: the temporary name leads to /dev/full.
TEST(WriteAtomic, WriteThatFailsLeavesNoPart) {
  TempDir tmp;
  const auto target = tmp / "installed.json";
  write_file(target, "old");
  std::filesystem::create_symlink("/dev/full", part_path(target));
  auto written = write_atomic(target, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(target), "old");
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(part_path(target), ec)));
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}
#endif

#ifndef _WIN32
TEST(WriteAtomic, ReadOnlyFolderGivesTheSystemError) {
  TempDir tmp;
  const auto folder = tmp / "readonly";
  const int status = testing::run_unprivileged(tmp.path(), [&] {
    std::filesystem::create_directory(folder);
    write_file(folder / "settings.json", "old");
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto written = write_atomic(folder / "settings.json", "new");
    if (written) return 1;
    if (written.error() != std::errc::permission_denied) return 2;
    return read_file(folder / "settings.json") == "old" ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}
#else
// A folder whose access list forbids new files: the temporary file cannot be made.
TEST(WriteAtomic, ReadOnlyFolderGivesTheSystemError) {
  if (testing::running_under_wine()) GTEST_SKIP() << "Wine does not enforce access lists";
  TempDir tmp;
  const auto folder = tmp / "readonly";
  std::filesystem::create_directory(folder);
  write_file(folder / "settings.json", "old");
  ASSERT_TRUE(testing::deny_everyone(folder, FILE_ADD_FILE));
  auto written = write_atomic(folder / "settings.json", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::permission_denied);
  EXPECT_EQ(read_file(folder / "settings.json"), "old");
}
#endif

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(platform::path_to_utf8(entry.path().filename()));
  }
  return names;
}

// A target on another file system than the file that replaces it (a rename alone fails there,
// EXDEV on Linux, ERROR_NOT_SAME_DEVICE on Windows): the old file is still replaced in one
// step, and nothing else is left in either folder.
TEST(ReplaceFileAnywhere, ReachesATargetOnAnotherFileSystem) {
  testing::OtherFileSystem other;
  if (!other.found())
    GTEST_SKIP() << "no second file system here (no /dev/shm of its own, no mount)";
  TempDir tmp;
  const auto from = tmp / "0.part";
  const auto to = other.path() / "a.jar";
  const std::string content = testing::pattern_bytes(3 * 1024 * 1024 + 5, 1);
  write_file(from, content);
  write_file(to, "old");
  ASSERT_EQ(platform::replace_file(from, to), std::errc::cross_device_link)
      << "the two folders share a file system";
  EXPECT_EQ(replace_file_anywhere(from, to), std::error_code());
  EXPECT_TRUE(read_file(to) == content);
  EXPECT_EQ(names_in(other.path()), std::set<std::string>{"a.jar"});
  EXPECT_TRUE(names_in(tmp.path()).empty());
  // Within one file system it is the plain rename.
  write_file(from, "same disk");
  EXPECT_EQ(replace_file_anywhere(from, tmp / "b.jar"), std::error_code());
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"b.jar"});
}

// The other file system is full: the old target stays, the copy goes, the verified file stays.
TEST(ReplaceFileAnywhere, FullTargetFileSystemKeepsTheOldFile) {
  testing::SmallFileSystem disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here (Linux, as root)";
  TempDir tmp;
  const auto from = tmp / "0.part";
  const auto to = disk.path() / "a.jar";
  write_file(from, std::string(1 << 20, 'n'));
  write_file(to, "old");
  EXPECT_EQ(replace_file_anywhere(from, to), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(to), "old");
  EXPECT_EQ(names_in(disk.path()), std::set<std::string>{"a.jar"});
  EXPECT_EQ(std::filesystem::file_size(from), 1u << 20);
}

TEST(ReadWholeFile, ReadsEverySizeExactly) {
  TempDir tmp;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{3} * 1024 * 1024 + 7}) {
    const std::string bytes = testing::pattern_bytes(size, static_cast<std::uint32_t>(size));
    write_file(tmp / "f", bytes);
    auto read = read_whole_file(tmp / "f");
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(*read, bytes) << size;
  }
#ifndef _WIN32
  // A file whose size the system does not know beforehand is read to its end all the same.
  auto status = read_whole_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
#endif

  auto missing = read_whole_file(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// The buffer is sized from the file once: reading a file just past a power of two does not
// hold a doubled buffer beside the old one.
TEST(ReadWholeFile, HoldsTheFileOnceWhileReading) {
  TempDir tmp;
  constexpr std::size_t size = (33u << 20) + 1;
  write_file(tmp / "f", std::string(size, 'x'));
  std::size_t length = 0;
  const auto growth = testing::peak_memory_growth([&] {
    auto read = read_whole_file(tmp / "f");
    ASSERT_TRUE(read);
    length = read->size();
  });
  if (!growth) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  EXPECT_EQ(length, size);
  EXPECT_LT(*growth, size + size / 4);
}

TEST(ReadRegularFile, RefusesWhatIsNoRegularFileAndWhatIsTooLarge) {
  TempDir tmp;
  write_file(tmp / "small", "{}");
  auto small = read_regular_file(tmp / "small", 2);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, "{}");

  auto large = read_regular_file(tmp / "small", 1);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), std::errc::file_too_large);

  // A FIFO without a writer: a plain open would wait for one for good.
  NotRegular special(tmp.path());
  ASSERT_FALSE(special.waiting().empty());
  auto fifo = read_regular_file(special.waiting(), 1 << 20);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), std::errc::invalid_argument);

  // A link to an endless device is followed, and refused for what it is.
  auto zero = read_regular_file(special.device(), 1 << 20);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), std::errc::invalid_argument);

  std::filesystem::create_directory(tmp / "dir");
  EXPECT_FALSE(read_regular_file(tmp / "dir", 1 << 20));
  EXPECT_EQ(read_regular_file(tmp / "missing", 1 << 20).error(),
            std::errc::no_such_file_or_directory);
}

TEST(HashFile, StreamsThroughTheBufferWhateverItsSize) {
  TempDir tmp;
  const std::string bytes = testing::pattern_bytes(300001, 7);
  write_file(tmp / "f", bytes);
  write_file(tmp / "empty", "");
  for (HashFormat format : {HashFormat::sha1, HashFormat::sha256, HashFormat::sha512}) {
    Hasher whole(format);
    whole.update(bytes);
    const std::string expected = std::move(whole).finish_hex();
    Hasher none(format);
    const std::string empty = std::move(none).finish_hex();
    for (std::size_t size : {std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 20}) {
      ReadBuffer buffer(size);
      auto hex = hash_file(tmp / "f", format, buffer.bytes());
      ASSERT_TRUE(hex) << size;
      EXPECT_EQ(*hex, expected) << size;
      EXPECT_EQ(hash_file(tmp / "empty", format, buffer.bytes()).value(), empty);
    }
  }
  ReadBuffer buffer(4096);
  EXPECT_EQ(hash_file(tmp / "missing", HashFormat::sha1, buffer.bytes()).error(),
            std::errc::no_such_file_or_directory);
  std::filesystem::create_directory(tmp / "dir");
  EXPECT_EQ(hash_file(tmp / "dir", HashFormat::sha1, buffer.bytes()).error(),
            std::errc::is_a_directory);
  // Neither waits for a writer nor hashes what a device hands out.
  NotRegular special(tmp.path());
  ASSERT_FALSE(special.waiting().empty());
  EXPECT_EQ(hash_file(special.waiting(), HashFormat::sha1, buffer.bytes()).error(),
            std::errc::invalid_argument);
  EXPECT_EQ(hash_file(special.device(), HashFormat::sha1, buffer.bytes()).error(),
            std::errc::invalid_argument);
}

}  // namespace
}  // namespace talven

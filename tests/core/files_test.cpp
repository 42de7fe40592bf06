#include "core/files.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace talven {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;
using testing::write_file;
using std::chrono::seconds;
using std::chrono::system_clock;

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

TEST(DataPaths, UnknownLocalFolderLeavesOneRuntimeFolder) {
  const DataPaths paths = data_paths_under("/r", std::nullopt);
  EXPECT_EQ(paths.runtime_dirs, std::vector<std::filesystem::path>{"/r/.minecraft/runtime"});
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

TEST(WriteAtomic, FileWhereAFolderShouldBe) {
  TempDir tmp;
  write_file(tmp / "Talven", "not a folder");
  auto written = write_atomic(tmp / "Talven/settings.json", "x");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message().empty());
}

TEST(WriteAtomic, FailedRenameKeepsOldTargetAndCompletePart) {
  TempDir tmp;
  // A non-empty folder at the target path: the rename over it fails like a busy target.
  const auto target = tmp / "busy";
  write_file(target / "inside", "old");
  auto written = write_atomic(target, "complete new content");
  ASSERT_FALSE(written);
  EXPECT_EQ(read_file(target / "inside"), "old");
  EXPECT_EQ(read_file(part_path(target)), "complete new content");
}

TEST(WriteAtomic, ReadOnlyFolderGivesTheSystemError) {
  TempDir tmp;
  const auto folder = tmp / "readonly";
  const int status = testing::run_unprivileged(tmp.path(), [&] {
    std::filesystem::create_directory(folder);
    write_file(folder / "settings.json", "old");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    auto written = write_atomic(folder / "settings.json", "new");
    if (written) return 1;
    if (written.error() != std::errc::permission_denied) return 2;
    return read_file(folder / "settings.json") == "old" ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace talven

#include "sync/disk_check.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/hash.hpp"
#include "platform/files.hpp"
#include "runtime/runtime.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::sync {
namespace {

using pack::PlannedFile;
using pack::PlannedOption;
using talven::testing::read_file;
using talven::testing::TempDir;
using talven::testing::write_file;

net::Url url(std::string_view text) {
  auto parsed = net::Url::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

PlannedFile planned(std::string path, std::string_view content, bool preserve = false,
                    std::optional<PlannedOption> option = std::nullopt) {
  std::string name = path.substr(path.rfind('/') + 1);
  return PlannedFile{std::move(path),
                     std::move(name),
                     url("https://cdn.example/f"),
                     ExpectedHash{sha256_hex(content), HashFormat::sha256},
                     std::move(option),
                     preserve};
}

PlannedOption option(std::string id, bool by_default) {
  return PlannedOption{std::move(id), "Mod " + std::to_string(by_default), "desc", by_default};
}

TEST(OptionalMods, StoredChoiceWinsOverTheDefault) {
  Settings settings;
  settings.optional = {{"mods/on.pw.toml", false}, {"mods/unknown.pw.toml", true}};
  EXPECT_FALSE(optional_mod_of(planned("mods/a.jar", "a"), settings).has_value());

  auto stored = optional_mod_of(planned("mods/on.jar", "x", false, option("mods/on.pw.toml", true)),
                                settings);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, (OptionalMod{"mods/on.pw.toml", "Mod 1", "desc", false}));

  for (bool by_default : {false, true}) {
    auto fallback = optional_mod_of(
        planned("mods/d.jar", "x", false, option("mods/d.pw.toml", by_default)), settings);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->enabled, by_default);
  }
}

TEST(OptionalMods, SharedIdTheLastOneDecidesForBoth) {
  Settings none;
  std::vector<PlannedFile> plan = {planned("mods/a.jar", "a", false, option("shared", true)),
                                   planned("mods/b.jar", "b", false, option("shared", false))};
  std::vector<OptionalMod> options;
  for (const auto& file : plan) options.push_back(*optional_mod_of(file, none));
  EXPECT_TRUE(options[0].enabled);
  EXPECT_FALSE(options[1].enabled);
  const auto switches = option_switches(options);
  EXPECT_EQ(switches, (std::map<std::string, bool>{{"shared", false}}));

  TempDir game;
  auto check = find_stale_files(plan, game.path(), {"mods/a.jar"}, switches);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_TRUE(check->wanted.empty());
  EXPECT_TRUE(check->to_download.empty());
  EXPECT_EQ(check->stale, (std::vector<std::string>{"mods/a.jar"}));
}

TEST(DiskCheck, ComparesThePlanWithTheFolderAndTheRecord) {
  TempDir game;
  write_file(game / "mods/a.jar", "a");
  write_file(game / "mods/c.jar", "old c");
  write_file(game / "mods/d.jar", "d");
  write_file(game / "options.txt", "the player's own options");
  write_file(game / "dup.jar", "dup one");
  write_file(game / "extra.txt", "added by hand");
  std::filesystem::create_directories(game / "mods/off.jar");  // never looked at: switched off

  PlannedFile capitals = planned("mods/d.jar", "d");
  for (char& c : capitals.hash.hash) c = static_cast<char>(std::toupper(c));
  std::vector<PlannedFile> plan = {
      planned("dup.jar", "dup one"),
      planned("dup.jar", "dup two"),
      planned("mods/a.jar", "a"),
      planned("mods/b.jar", "b"),
      planned("mods/c.jar", "new c"),
      capitals,
      planned("mods/off.jar", "off", false, option("mods/off.pw.toml", true)),
      planned("mods/on.jar", "on", false, option("mods/on.pw.toml", false)),
      planned("options.txt", "pack options", true),
      planned("servers.txt", "pack servers", true),
  };
  const std::map<std::string, bool> switches = {{"mods/off.pw.toml", false},
                                                {"mods/on.pw.toml", true}};
  const std::set<std::string> recorded = {"mods/b.jar", "mods/off.jar", "z-old.jar",
                                          "\xc3\xa9-old.jar", "a-old.jar"};

  auto check = find_stale_files(plan, game.path(), recorded, switches);
  ASSERT_TRUE(check.has_value()) << check.error();

  std::vector<PlannedFile> expected_downloads = {plan[1], plan[3], plan[4], plan[7], plan[9]};
  EXPECT_EQ(check->to_download, expected_downloads);
  EXPECT_EQ(check->wanted,
            (std::set<std::string>{"dup.jar", "mods/a.jar", "mods/b.jar", "mods/c.jar",
                                   "mods/d.jar", "mods/on.jar", "options.txt", "servers.txt"}));
  // Ascending bytes: the UTF-8 "é" sorts after every ASCII letter.
  EXPECT_EQ(check->stale, (std::vector<std::string>{"a-old.jar", "mods/off.jar", "z-old.jar",
                                                    "\xc3\xa9-old.jar"}));
  EXPECT_EQ(read_file(game / "extra.txt"), "added by hand");
  EXPECT_EQ(read_file(game / "options.txt"), "the player's own options");

  // The same answer from the blocking pool.
  auto pooled = runtime::block_on(check_game_folder(plan, game.path(), recorded, switches));
  ASSERT_TRUE(pooled.has_value()) << pooled.error();
  EXPECT_EQ(pooled->to_download, check->to_download);
  EXPECT_EQ(pooled->stale, check->stale);
}

// More files than the check looks up sizes for at once, preserved ones among them: every file
// is judged by its own contents whatever slice it falls in.
TEST(DiskCheck, ManyFilesAcrossSizeLookupSlices) {
  TempDir game;
  std::vector<PlannedFile> plan;
  std::vector<PlannedFile> expected;
  for (int i = 0; i < 2500; ++i) {
    const std::string path = "f" + std::to_string(i % 7) + "/" + std::to_string(i) + ".cfg";
    const std::string content(static_cast<std::size_t>(i % 300), 'x');
    const bool preserve = i % 11 == 0;
    plan.push_back(planned(path, content, preserve));
    if (i % 97 == 0) {
      write_file(game / path, content + "changed");
      if (!preserve) expected.push_back(plan.back());
    } else if (i % 89 == 0) {
      expected.push_back(plan.back());  // missing
    } else {
      write_file(game / path, content);
    }
  }
  auto check = find_stale_files(plan, game.path(), {}, {});
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->to_download, expected);
  EXPECT_EQ(check->wanted.size(), plan.size());
}

// One path holds one file: of the files in use at a path the last in plan order decides what is
// wanted and fetched, whatever lies there; the earlier ones are never looked at.
TEST(DiskCheck, TheLastFileInUseAtAPathDecides) {
  const std::vector<PlannedFile> plan = {
      planned("x.jar", "one"),
      planned("x.jar", "two", false, option("on.pw.toml", false)),
      planned("x.jar", "three", false, option("off.pw.toml", true)),
  };
  struct Case {
    const char* what;
    std::optional<std::string> on_disk;
    std::map<std::string, bool> switches;
    std::vector<PlannedFile> fetched;
  };
  const std::map<std::string, bool> third_off = {{"on.pw.toml", true}, {"off.pw.toml", false}};
  const Case cases[] = {
      {"the last in use is in place", "two", third_off, {}},
      {"an earlier one is in place", "one", third_off, {plan[1]}},
      {"a later one, switched off, is in place", "three", third_off, {plan[1]}},
      {"missing", std::nullopt, third_off, {plan[1]}},
      {"every one in use", "two", {{"on.pw.toml", true}, {"off.pw.toml", true}}, {plan[2]}},
      {"only the first in use", "one", {{"on.pw.toml", false}, {"off.pw.toml", false}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game;
    if (c.on_disk) write_file(game / "x.jar", *c.on_disk);
    auto check = find_stale_files(plan, game.path(), {"x.jar"}, c.switches);
    ASSERT_TRUE(check.has_value()) << check.error();
    EXPECT_EQ(check->to_download, c.fetched);
    EXPECT_EQ(check->wanted, std::set<std::string>{"x.jar"});
    EXPECT_TRUE(check->stale.empty());
  }
}

TEST(DiskCheck, UnreadableFileFailsTheCheck) {
  TempDir game;
  std::filesystem::create_directories(game / "mods/x.jar");
  auto check = find_stale_files({planned("mods/a.jar", "a"), planned("mods/x.jar", "x")},
                                game.path(), {}, {});
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error(), "mods/x.jar konnte nicht gelesen werden: " +
                               std::make_error_code(std::errc::is_a_directory).message());

  // A preserved file in the same state only needs to be there.
  check = find_stale_files({planned("mods/x.jar", "x", true)}, game.path(), {}, {});
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_TRUE(check->to_download.empty());

#ifndef _WIN32
  // Permissions, in a child that the system holds to them.
  const int status = talven::testing::run_unprivileged(game.path(), [&] {
    write_file(game / "locked.jar", "l");
    if (::chmod((game / "locked.jar").c_str(), 0) != 0) return 1;
    auto locked = find_stale_files({planned("locked.jar", "l")}, game.path(), {}, {});
    if (locked ||
        locked.error() != "locked.jar konnte nicht gelesen werden: " +
                              std::make_error_code(std::errc::permission_denied).message()) {
      return 2;
    }
    // A preserve file behind a folder that cannot be searched cannot be examined: downloaded.
    write_file(game / "closed/keep.txt", "k");
    if (::chmod((game / "closed").c_str(), 0) != 0) return 3;
    auto closed = find_stale_files({planned("closed/keep.txt", "k", true)}, game.path(), {}, {});
    return closed && closed->to_download.size() == 1 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
#endif
}

#ifdef _WIN32
// Windows's form of a file without read permission: an access list that denies reading it. (The
// folder half has no counterpart: Windows lets everyone pass through folders they may not list.)
TEST(DiskCheck, FileThatMayNotBeReadFailsTheCheck) {
  if (talven::testing::running_under_wine()) GTEST_SKIP() << "Wine does not enforce access lists";
  TempDir game;
  write_file(game / "locked.jar", "l");
  ASSERT_TRUE(talven::testing::deny_everyone(game / "locked.jar", FILE_READ_DATA));
  auto locked = find_stale_files({planned("locked.jar", "l")}, game.path(), {}, {});
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), "locked.jar konnte nicht gelesen werden: " +
                                platform::windows_error(ERROR_ACCESS_DENIED).message());
}
#endif

// Windows knows "mods/A.jar" and "mods/a.jar" as one file. Here the rule comes in as a parameter
// on a file system that tells them apart; the Windows build checks it on a real one.
TEST(DiskCheck, PathsAreComparedAsTheFileSystemDoes) {
  using platform::NameCase;
  struct Case {
    const char* what;
    std::vector<PlannedFile> plan;
    std::set<std::string> recorded;
    NameCase names;
    std::vector<std::size_t> downloads;  // plan indexes
    std::set<std::string> wanted;
    std::vector<std::string> stale;
  };
  const std::vector<PlannedFile> two = {planned("mods/A.jar", "one"), planned("mods/a.jar", "two")};
  const std::vector<PlannedFile> renamed = {planned("config/foo.toml", "new")};
  const std::vector<PlannedFile> apples = {planned("\xc3\x84pfel.toml", "a")};  // "Äpfel.toml"
  const std::vector<PlannedFile> street = {planned("STRASSE.txt", "s")};
  const Case cases[] = {
      {"two entries, one file: the last one wins",
       two,
       {"mods/A.jar"},
       NameCase::ignored,
       {1},
       {"mods/a.jar"},
       {}},
      {"two entries, two files",
       two,
       {"mods/A.jar"},
       NameCase::exact,
       {0, 1},
       {"mods/A.jar", "mods/a.jar"},
       {}},
      {"renamed by case: the old name is the new file",
       renamed,
       {"config/Foo.toml", "config/Bar.toml"},
       NameCase::ignored,
       {0},
       {"config/foo.toml"},
       {"config/Bar.toml"}},
      {"renamed by case on a file system that tells them apart",
       renamed,
       {"config/Foo.toml", "config/Bar.toml"},
       NameCase::exact,
       {0},
       {"config/foo.toml"},
       {"config/Bar.toml", "config/Foo.toml"}},
      {"beyond ASCII",
       apples,
       {"\xc3\xa4pfel.toml"},
       NameCase::ignored,
       {0},
       {"\xc3\x84pfel.toml"},
       {}},
      {"a folder's case",
       renamed,
       {"CONFIG/FOO.TOML"},
       NameCase::ignored,
       {0},
       {"config/foo.toml"},
       {}},
      // No single upper-case letter: Windows keeps "ß" as it is.
      {"sharp s is no double S",
       street,
       {"Stra\xc3\x9f"
        "e.txt"},
       NameCase::ignored,
       {0},
       {"STRASSE.txt"},
       {"Stra\xc3\x9f"
        "e.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game;
    auto check = find_stale_files(c.plan, game.path(), c.recorded, {}, c.names);
    ASSERT_TRUE(check.has_value()) << check.error();
    std::vector<PlannedFile> downloads;
    for (std::size_t i : c.downloads) downloads.push_back(c.plan[i]);
    EXPECT_EQ(check->to_download, downloads);
    EXPECT_EQ(check->wanted, c.wanted);
    EXPECT_EQ(check->stale, c.stale);
    EXPECT_EQ(check->names, c.names);
  }
}

#ifndef _WIN32
// What is no regular file fails at once like a folder: a FIFO would wait for a writer, a device
// such as /dev/zero would never end. Run aside, so that a hang shows as a failure. Windows has
// neither in its folders (device names are refused as pack paths).
TEST(DiskCheck, FifosAndDevicesFailAtOnce) {
  TempDir game;
  ASSERT_EQ(::mkfifo((game / "pipe.jar").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", game / "zero.jar");
  std::filesystem::create_symlink("/dev/null", game / "null.jar");
  std::filesystem::create_symlink(game / "pipe.jar", game / "to-pipe.jar");
  const std::string invalid = std::make_error_code(std::errc::invalid_argument).message();
  for (const char* name : {"pipe.jar", "zero.jar", "null.jar", "to-pipe.jar"}) {
    SCOPED_TRACE(name);
    auto checking = std::async(std::launch::async, [&game, name] {
      return runtime::block_on(
          check_game_folder({planned("a.jar", "a"), planned(name, "x")}, game.path(), {}, {}));
    });
    if (checking.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the check hangs on " << name;
      std::fflush(nullptr);
      std::_Exit(1);  // the hung reader cannot be stopped
    }
    auto check = checking.get();
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error(), std::string(name) + " konnte nicht gelesen werden: " + invalid);
  }
}
#endif

// Many files checked side by side still give the downloads in plan order, each exactly once.
TEST(DiskCheck, ManyFilesKeepPlanOrder) {
  TempDir game;
  std::vector<PlannedFile> plan;
  std::vector<PlannedFile> expected;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "mods/m%03d.jar", i);
    // Sizes vary so the order of work differs from plan order.
    const std::string content = testing::pattern_bytes(static_cast<std::size_t>((i * 7919) % 30000),
                                                       static_cast<std::uint32_t>(i));
    plan.push_back(planned(name, content));
    switch (i % 3) {
      case 0:
        write_file(game / name, content);
        break;
      case 1:
        write_file(game / name, content + "changed");
        expected.push_back(plan.back());
        break;
      default:
        expected.push_back(plan.back());  // missing
    }
  }
  auto check = runtime::block_on(check_game_folder(plan, game.path(), {}, {}));
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->to_download, expected);
  EXPECT_EQ(check->wanted.size(), 300u);
}

// The first file in plan order that cannot be read names the failure, even when it is read last
// and later files have failed long before it.
TEST(DiskCheck, FirstUnreadableFileInPlanOrderWins) {
  TempDir game;
  std::vector<PlannedFile> plan;
  // Its folder is a file: its size cannot be known, so it is read after everything else.
  write_file(game / "a", "a file where a folder should be");
  plan.push_back(planned("a/x.jar", "x"));
  for (int i = 0; i < 40; ++i) {
    const std::string name = "big" + std::to_string(100 + i) + ".jar";
    const std::string content = testing::pattern_bytes(64 * 1024, static_cast<std::uint32_t>(i));
    write_file(game / name, content);
    plan.push_back(planned(name, content));
  }
  for (int i = 0; i < 100; ++i) {
    const std::string name = "dir" + std::to_string(100 + i) + ".jar";
    std::filesystem::create_directories(game / name);
    plan.push_back(planned(name, "d"));
  }
#ifdef _WIN32
  // On Windows a path through a file is simply not there (ERROR_PATH_NOT_FOUND): a/x.jar is to
  // be downloaded, and the first folder in plan order names the failure.
  const std::string first = "dir100.jar konnte nicht gelesen werden: " +
                            std::make_error_code(std::errc::is_a_directory).message();
#else
  const std::string first = "a/x.jar konnte nicht gelesen werden: " +
                            std::make_error_code(std::errc::not_a_directory).message();
#endif
  for (int round = 0; round < 5; ++round) {
    auto check = runtime::block_on(check_game_folder(plan, game.path(), {}, {}));
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error(), first);
  }
}

// A file much larger than the check's buffers is streamed, never held whole.
TEST(DiskCheck, LargeFileIsStreamedNotHeldInMemory) {
  TempDir game;
  constexpr std::uintmax_t size = std::uintmax_t{256} << 20;  // four times the bound
  write_file(game / "huge.bin", "");
  std::filesystem::resize_file(game / "huge.bin", size);  // sparse here: read back as zeros
  PlannedFile huge = planned("huge.bin", "");
  huge.hash = ExpectedHash{std::string(40, '0'), HashFormat::sha1};  // forces reading it all
  Result<DiskCheck> check = fail("not run");
  const auto growth = testing::peak_memory_growth(
      [&] { check = runtime::block_on(check_game_folder({huge}, game.path(), {}, {})); });
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->to_download, std::vector<PlannedFile>{huge});
  if (!growth) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  EXPECT_LT(*growth, std::uint64_t{64} << 20);
}

}  // namespace
}  // namespace talven::sync

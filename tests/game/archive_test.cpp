// Unpacking a Java runtime archive from memory: what lands where, and what is refused.
#include "game/archive.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_builder.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveFormat;
using testing::ArchiveItem;
using testing::build_archive;
using testing::file_item;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view failure_prefix = "Java konnte nicht entpackt werden: ";

std::string format_name(const ::testing::TestParamInfo<ArchiveFormat>& info) {
  return info.param == ArchiveFormat::zip ? "zip" : "tar_gz";
}

class ExtractFormat : public ::testing::TestWithParam<ArchiveFormat> {};

TEST_P(ExtractFormat, WritesTreeBelowFolderKeepingExecutableBit) {
  TempDir tmp;
  const fs::path folder = tmp / "launcher" / "java";  // neither exists yet
  const std::string big(300000, 'x');                 // spans several blocks
  const auto bytes =
      build_archive(GetParam(), {
                                    {"jdk-21-jre/", ArchiveItem::Kind::directory, "", 0755},
                                    file_item("jdk-21-jre/bin/java", "#!/bin/sh\necho hi\n", 0755),
                                    file_item("jdk-21-jre/lib/modules", big),
                                    file_item("jdk-21-jre/release", ""),
                                });

  ASSERT_TRUE(extract_java_zip(bytes, folder).has_value());

  EXPECT_EQ(read_file(folder / "jdk-21-jre/bin/java"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(read_file(folder / "jdk-21-jre/lib/modules"), big);
  EXPECT_TRUE(fs::is_regular_file(folder / "jdk-21-jre/release"));
  EXPECT_EQ(fs::file_size(folder / "jdk-21-jre/release"), 0u);
#ifndef _WIN32  // Windows programs have no executable bit
  const auto perms = fs::status(folder / "jdk-21-jre/bin/java").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
#endif
}

TEST_P(ExtractFormat, HostileNamesFailAndRemoveFolder) {
  const std::vector<std::string> names = {"../x", "jdk/../../x", "/tmp/talven-abs-x", "C:/x",
                                          "c:x",  "..\\x",       "jdk/..\\..\\x",     ".."};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TempDir tmp;
    const fs::path folder = tmp / "launcher" / "java";
    write_file(folder / "old" / "left-over", "junk");
    const auto bytes = build_archive(GetParam(), {
                                                     file_item("jdk/bin/java", "ok", 0755),
                                                     file_item(name, "evil"),
                                                 });

    auto done = extract_java_zip(bytes, folder);

    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with(failure_prefix)) << done.error();
    EXPECT_GT(done.error().size(), failure_prefix.size());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(tmp / "launcher" / "x"));
    EXPECT_FALSE(fs::exists(tmp / "x"));
    EXPECT_TRUE(fs::exists(tmp / "launcher"));
  }
  EXPECT_FALSE(fs::exists("/tmp/talven-abs-x"));
}

// Links that each stay inside can lead out together: ".." after a link climbs from the link's
// target, not from the link's folder. Every order of the entries is refused.
TEST_P(ExtractFormat, LinksThatLeadOutTogetherAreRefused) {
  using Kind = ArchiveItem::Kind;
  const std::vector<std::pair<const char*, std::vector<ArchiveItem>>> cases = {
      {"to the parent", {{"s", Kind::symlink, "."}, {"x", Kind::symlink, "s/.."}}},
      {"from a subfolder", {{"jdk/s", Kind::symlink, "."}, {"jdk/x", Kind::symlink, "s/../.."}}},
      {"link made after the one through it",
       {{"jdk/x", Kind::symlink, "s/../.."}, {"jdk/s", Kind::symlink, "."}}},
      {"chain of three",
       {{"jdk/a", Kind::symlink, "."},
        {"jdk/b", Kind::symlink, "a/a/a"},
        {"jdk/c", Kind::symlink, "b/../.."}}},
      {"through a link to a sibling",
       {{"jdk/lib/", Kind::directory, "", 0755},
        {"jdk/up", Kind::symlink, "lib/.."},
        {"jdk/lib/top", Kind::symlink, "../up/../.."}}},
      {"link in place of a folder", {file_item("jdk/sub/f", "f"), {"jdk/sub", Kind::symlink, "."}}},
      {"entry in place of a link", {{"jdk/l", Kind::symlink, "bin"}, file_item("jdk/l", "x")}},
      {"link in place of a folder walked through",
       {{"jdk/x", Kind::symlink, "sub/.."}, {"jdk/sub", Kind::symlink, "/"}}},
  };
  for (const auto& [label, items] : cases) {
    SCOPED_TRACE(label);
    TempDir tmp;
    const fs::path folder = tmp / "launcher" / "java";
    auto done = extract_java_zip(build_archive(GetParam(), items), folder);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with(failure_prefix)) << done.error();
    EXPECT_FALSE(fs::exists(folder));
  }
}

// A link whose name or target holds a backslash is one thing on Linux and another on Windows,
// where the backslash separates folders: refused from either kind of archive.
TEST_P(ExtractFormat, LinksWithBackslashesAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "libarchive's writers on Windows store a backslash in a name as a slash, so "
                  "this fixture cannot hold one; the extraction's check is the same code";
#endif
  using Kind = ArchiveItem::Kind;
  const std::vector<std::pair<const char*, ArchiveItem>> cases = {
      {"in the name", {"b\\c", Kind::symlink, "x"}},
      {"in a deeper name", {"jdk/bin\\java", Kind::symlink, "../x"}},
      {"in the target", {"jdk/l", Kind::symlink, "bin\\java"}},
  };
  for (const auto& [label, link] : cases) {
    SCOPED_TRACE(label);
    TempDir tmp;
    const fs::path folder = tmp / "launcher" / "java";
    auto done = extract_java_zip(
        build_archive(GetParam(), {file_item("jdk/bin/java", "ok", 0755), link}), folder);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), std::string(failure_prefix) + "Symbolic link with a backslash: " +
                                (GetParam() == ArchiveFormat::zip && link.name == "b\\c"
                                     ? "b/c"  // as libarchive names it
                                     : link.name));
    EXPECT_FALSE(fs::exists(folder));
  }
#ifndef _WIN32  // links are made only where the system has them
  // The same links with slashes are kept, and a file may have a backslash in its name.
  TempDir tmp;
  auto done = extract_java_zip(build_archive(GetParam(), {file_item("jdk/bin/java", "ok", 0755),
                                                          file_item("legal\\x", "x"),
                                                          {"b/c", Kind::symlink, "x"},
                                                          {"jdk/l", Kind::symlink, "bin/java"}}),
                               tmp / "java");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(read_file(tmp / "java/jdk/l"), "ok");
#endif
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractFormat,
                         ::testing::Values(ArchiveFormat::zip, ArchiveFormat::tar_gz), format_name);

// Links and special files, which only tar carries here.
TEST(Extract, LinksLeadingOutsideAndDevicesAreRefused) {
  struct Case {
    const char* label;
    ArchiveItem item;
  };
  const std::vector<Case> cases = {
      {"absolute symlink", {"jdk/bin/java", ArchiveItem::Kind::symlink, "/bin/sh"}},
      {"symlink climbing out", {"jdk/lib/l", ArchiveItem::Kind::symlink, "../../../x"}},
      {"symlink climbing out later", {"jdk/l", ArchiveItem::Kind::symlink, "a/../../../x"}},
      {"hardlink climbing out", {"jdk/h", ArchiveItem::Kind::hardlink, "../outside"}},
      {"absolute hardlink", {"jdk/h", ArchiveItem::Kind::hardlink, "/etc/hostname"}},
      // A hard link to a symbolic link is a copy of it in another folder, where it leads elsewhere.
      {"hardlink to a symlink", {"h", ArchiveItem::Kind::hardlink, "jdk/up"}},
      {"hardlink to a folder", {"h", ArchiveItem::Kind::hardlink, "jdk"}},
      {"character device", {"jdk/null", ArchiveItem::Kind::char_device, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    write_file(tmp / "outside", "mine");
    const fs::path folder = tmp / "java";
    const auto bytes = build_archive(
        ArchiveFormat::tar_gz,
        {file_item("jdk/a", "a"), {"jdk/up", ArchiveItem::Kind::symlink, ".."}, c.item});

    auto done = extract_java_zip(bytes, folder);

    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with(failure_prefix)) << done.error();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_file(tmp / "outside"), "mine");
  }
}

// Links inside a runtime are what the Linux and macOS archives carry; Windows archives have none
// (and MinGW's std::filesystem cannot read a link back).
#ifndef _WIN32
TEST(Extract, LinksInsideTheFolderAreKept) {
  TempDir tmp;
  const fs::path folder = tmp / "java";
  const auto bytes =
      build_archive(ArchiveFormat::tar_gz,
                    {
                        file_item("jdk/bin/java", "#!/bin/sh\n", 0755),
                        {"jdk/legal/java", ArchiveItem::Kind::symlink, "../bin/./java"},
                        {"jdk/bin/java2", ArchiveItem::Kind::hardlink, "jdk/bin/java"},
                        // Chains that end inside, and a link to a link made later.
                        {"jdk/s", ArchiveItem::Kind::symlink, "."},
                        {"jdk/t", ArchiveItem::Kind::symlink, "s/s/bin/../legal/../bin/java"},
                        {"jdk/legal/b/LICENSE", ArchiveItem::Kind::symlink, "../a/LICENSE"},
                        file_item("jdk/legal/a/LICENSE", "GPL"),
                        {"jdk/first", ArchiveItem::Kind::symlink, "second"},
                        {"jdk/second", ArchiveItem::Kind::symlink, "legal"},
                    });

  auto done = extract_java_zip(bytes, folder);

  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(fs::read_symlink(folder / "jdk/legal/java"), "../bin/./java");
  EXPECT_EQ(read_file(folder / "jdk/legal/java"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::equivalent(folder / "jdk/bin/java2", folder / "jdk/bin/java"));
  EXPECT_EQ(read_file(folder / "jdk/t"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(folder / "jdk/legal/b/LICENSE"), "GPL");
  EXPECT_EQ(read_file(folder / "jdk/first/a/LICENSE"), "GPL");
}
#endif

// A file must not be written through a link that an earlier entry made, even one that points
// inside: the link could be swapped for one that leads out by a later entry.
TEST(Extract, WritingThroughAnArchiveLinkIsRefused) {
  TempDir tmp;
  const fs::path folder = tmp / "java";
  const auto bytes =
      build_archive(ArchiveFormat::tar_gz, {
                                               {"jdk/sub/", ArchiveItem::Kind::directory, "", 0755},
                                               {"jdk/l", ArchiveItem::Kind::symlink, "sub"},
                                               file_item("jdk/l/x", "through the link"),
                                           });

  auto done = extract_java_zip(bytes, folder);

  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with(failure_prefix)) << done.error();
  EXPECT_FALSE(fs::exists(folder));
}

TEST(Extract, UnreadableBytesFailAndRemoveFolder) {
  const std::string zip = build_archive(ArchiveFormat::zip, {file_item("jdk/bin/java", "x")});
  const std::string tgz =
      build_archive(ArchiveFormat::tar_gz, {file_item("jdk/bin/java", std::string(5000, 'j'))});
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"empty", ""},
      {"text", "this is not an archive at all, just some words"},
      {"zip cut short", zip.substr(0, zip.size() / 2)},
      {"tar.gz cut short", tgz.substr(0, tgz.size() / 2)},
  };
  for (const auto& [label, bytes] : inputs) {
    SCOPED_TRACE(label);
    TempDir tmp;
    const fs::path folder = tmp / "java";
    write_file(folder / "older" / "file", "junk");

    auto done = extract_java_zip(bytes, folder);

    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with(failure_prefix)) << done.error();
    EXPECT_GT(done.error().size(), failure_prefix.size());
    EXPECT_FALSE(fs::exists(folder));
  }
}

// A home folder reached through a link is common; the folder's own path may hold one.
TEST(Extract, FolderBehindALinkIsFine) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
#ifdef _WIN32
  // MinGW's std::filesystem makes no links; the system does, where the user may.
  if (!CreateSymbolicLinkW(
          (tmp / "home").c_str(), (tmp / "real").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this user may not create links (error " << GetLastError() << ")";
  }
  write_file(tmp / "home" / "probe", "p");
  if (testing::running_under_wine() && !fs::exists(tmp / "real" / "probe")) {
    GTEST_SKIP() << "Wine 8 makes the link but does not follow it; Windows does";
  }
  fs::remove(tmp / "home" / "probe");
#else
  fs::create_directory_symlink(tmp / "real", tmp / "home");
#endif
  const auto bytes = build_archive(ArchiveFormat::zip, {file_item("jdk/bin/java", "j", 0755)});

  auto done = extract_java_zip(bytes, tmp / "home" / "java");

  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(read_file(tmp / "real" / "java" / "jdk/bin/java"), "j");
}

TEST(Extract, FolderThatCannotBeCreatedFails) {
  TempDir tmp;
  write_file(tmp / "file", "not a folder");

  auto done = extract_java_zip(build_archive(ArchiveFormat::zip, {file_item("a", "a")}),
                               tmp / "file" / "java");

  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with(failure_prefix)) << done.error();
  EXPECT_EQ(read_file(tmp / "file"), "not a folder");
}

}  // namespace
}  // namespace talven::game

// ensure_neoforge against a loopback Maven repository and Mojang metadata. Java is a stand-in
// script that runs the served "installer" as a shell script, so the installer's behaviour (its
// output, exit code and the version file it leaves) is chosen per test.
#include "game/neoforge.hpp"

#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "neoforge_world.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Installs like the real installer: output on both streams, then the version file.
const std::string good_installer =
    "echo \"installing into $2 with $1\"\n"
    "echo 'a warning' >&2\n"
    "mkdir -p \"$2/versions/neoforge-21.1.77\"\n"
    "touch \"$2/versions/neoforge-21.1.77/neoforge-21.1.77.json\"\n";

class EnsureNeoForge : public NeoForgeWorld {
 protected:
  EnsureNeoForge() : NeoForgeWorld("linux") {
    // The official launcher's runtime for the pack's Minecraft version: a stand-in java.
    const fs::path java = java_runtime_bin(paths_.minecraft_dir, "linux") / "java";
    write_file(java, "#!/bin/sh\n[ \"$1\" = -jar ] || exit 64\njar=$2\nshift 2\nexec sh \"$jar\" \"$@\"\n");
    fs::permissions(java, fs::perms::owner_all, fs::perm_options::add);
  }
};

TEST_F(EnsureNeoForge, InstallsWithItsOutputInTheLog) {
  write_file(paths_.launcher_dir / "logs/neoforge-install.log", "output of an earlier run\n");
  // The digest in upper case, followed by two blanks and the file name, as checksum files are.
  std::string digest = sha256_hex(good_installer);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  offer(good_installer, digest + "  neoforge-21.1.77-installer.jar\n");

  ASSERT_TRUE(run());
  EXPECT_TRUE(neoforge_installed(paths_.minecraft_dir, version));
  EXPECT_FALSE(jar_left());
  EXPECT_EQ(log(), "installing into " + paths_.minecraft_dir.string() + " with --install-client\na warning\n");
  EXPECT_EQ(statuses_, (std::vector<std::string>{"Prüfe Java", "Lade NeoForge", "Installiere NeoForge"}));
}

// Without a runtime of the official launcher, Java comes from our own folder: all four steps
// reach the page, in order.
TEST_F(EnsureNeoForge, StatusesFollowTheSteps) {
  const fs::path official = paths_.minecraft_dir / "runtime/java-runtime-delta/linux/java-runtime-delta/bin/java";
  const fs::path ours = paths_.launcher_dir / "java/jdk-21-jre/bin/java";
  fs::create_directories(ours.parent_path());
  fs::rename(official, ours);
  offer(good_installer, sha256_hex(good_installer));

  ASSERT_TRUE(run());
  EXPECT_EQ(statuses_,
            (std::vector<std::string>{"Prüfe Java", "Lade Java", "Lade NeoForge", "Installiere NeoForge"}));
}

TEST_F(EnsureNeoForge, FailedInstallations) {
  struct Case {
    const char* what;
    std::string installer;
  };
  const Case cases[] = {
      {"exit 1", "echo 'this run only'\nexit 1\n"},
      {"exit 0 without the version file", "echo 'this run only'\n"},
      {"a folder named like the version file",
       "echo 'this run only'\nmkdir -p \"$2/versions/neoforge-21.1.77/neoforge-21.1.77.json\"\n"},
  };
  for (const auto& c : cases) {
    write_file(paths_.launcher_dir / "logs/neoforge-install.log", "earlier\n");
    offer(c.installer, sha256_hex(c.installer));
    auto result = run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), failed) << c.what;
    EXPECT_FALSE(jar_left()) << c.what;
    EXPECT_EQ(log(), "this run only\n") << c.what;
    fs::remove_all(paths_.minecraft_dir / "versions");
  }
}

TEST_F(EnsureNeoForge, JavaThatCannotStart) {
  const fs::path java = paths_.minecraft_dir / "runtime/java-runtime-delta/linux/java-runtime-delta/bin/java";
  write_file(java, "#!/nonexistent/interpreter\n");
  offer(good_installer, sha256_hex(good_installer));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), failed);
  EXPECT_FALSE(jar_left());
  EXPECT_EQ(log(), "");
}

TEST_F(EnsureNeoForge, RefusesBeforeInstalling) {
  struct Case {
    const char* what;
    std::string checksum;
    std::string error;
  };
  const Case cases[] = {
      {"empty checksum file", "", "NeoForge-Installer: Prüfsumme falsch. Erneut versuchen lädt ihn neu."},
      {"another digest", sha256_hex("other") + "\n",
       "NeoForge-Installer: Prüfsumme falsch. Erneut versuchen lädt ihn neu."},
  };
  for (const auto& c : cases) {
    offer(good_installer, c.checksum);
    auto result = run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_FALSE(jar_left()) << c.what;
    EXPECT_FALSE(fs::exists(paths_.launcher_dir / "logs")) << c.what;
  }

  server_.route(installer_path, testing::routes::status(404));
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), neoforge_installer_url(neoforge_, version) +
                                 " nicht erreichbar: HTTP status client error (404 Not Found) for url (" +
                                 neoforge_installer_url(neoforge_, version) + ")");
}

TEST_F(EnsureNeoForge, NeedsTheOfficialLauncherToHaveRunOnce) {
  fs::remove(paths_.minecraft_dir / "launcher_profiles.json");
  offer(good_installer, sha256_hex(good_installer));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Starte den Minecraft Launcher einmal, dann hier nochmal.");
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(EnsureNeoForge, InstallerThatCannotBeWritten) {
  fs::create_directories(paths_.launcher_dir / "neoforge-installer.jar");  // a folder in its place
  offer(good_installer, sha256_hex(good_installer));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "NeoForge-Installer konnte nicht gespeichert werden: Is a directory");
}

// The log folder or file cannot be made: the system's text alone, and the installer stays.
TEST_F(EnsureNeoForge, LogThatCannotBeMade) {
  struct Case {
    const char* what;
    fs::path blocker;  // a file or folder standing where the log needs something else
    bool folder;
    std::string error;
  };
  const Case cases[] = {
      {"logs is a file", "logs", false, "Not a directory"},
      {"the log is a folder", "logs/neoforge-install.log", true, "Is a directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all(paths_.launcher_dir);
    if (c.folder) {
      fs::create_directories(paths_.launcher_dir / c.blocker);
    } else {
      write_file(paths_.launcher_dir / c.blocker, "x");
    }
    statuses_.clear();
    offer(good_installer, sha256_hex(good_installer));
    auto result = run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(read_file(paths_.launcher_dir / "neoforge-installer.jar"), good_installer) << c.what;
    EXPECT_EQ(statuses_, (std::vector<std::string>{"Prüfe Java", "Lade NeoForge", "Installiere NeoForge"}))
        << c.what;
    EXPECT_FALSE(neoforge_installed(paths_.minecraft_dir, version)) << c.what;
  }
}

TEST(NeoForge, FirstWordOfAChecksumFile) {
  struct Case {
    std::string text;
    std::string word;
  };
  const Case cases[] = {{"", ""},
                        {"  \n", ""},
                        {"ABC def", "abc"},
                        {"\xC2\xA0\xE3\x80\x80" "abc\xE2\x80\xA8rest", "abc"},  // Unicode blanks
                        {"ab\xFF" "c d", "ab\xEF\xBF\xBD" "c"},
                        {"ab\xE2\x80 c", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short: each byte
                        {"\tdigest  file.jar", "digest"}};
  for (const auto& c : cases) EXPECT_EQ(first_word_lower(c.text), c.word) << c.text;
}

TEST(NeoForge, InstallerAddress) {
  EXPECT_EQ(neoforge_installer_url({"https://maven.example"}, "21.1.77"),
            "https://maven.example/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar");
}

}  // namespace
}  // namespace talven::game

#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace talven::platform {
namespace {

using talven::testing::ScopedEnv;
using talven::testing::TempDir;
using talven::testing::read_file;

TEST(KnownFolders, RoamingIsHomeAndEmptyMeansNotFound) {
  {
    ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(roaming_app_data(), std::filesystem::path("/home/p"));
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(roaming_app_data(), std::nullopt);
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(roaming_app_data(), std::nullopt);
  }
}

TEST(KnownFolders, LocalPrefersXdgDataHome) {
  ScopedEnv home("HOME", "/home/p");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(local_app_data(), std::filesystem::path("/xdg"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "");
    EXPECT_EQ(local_app_data(), std::filesystem::path("/home/p/.local/share"));
  }
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(local_app_data(), std::nullopt);
}

TEST(Environment, TellsNotSetFromNotUnicode) {
  {
    ScopedEnv v("TALVEN_TEST_VAR", "https://example.test/päck.toml");
    EXPECT_EQ(env_var("TALVEN_TEST_VAR"), "https://example.test/päck.toml");
  }
  {
    ScopedEnv v("TALVEN_TEST_VAR", "");
    EXPECT_EQ(env_var("TALVEN_TEST_VAR"), "");
  }
  {
    ScopedEnv v("TALVEN_TEST_VAR", "bad\xFFvalue");
    EXPECT_EQ(env_var("TALVEN_TEST_VAR"), std::unexpected(EnvError::not_unicode));
  }
  ScopedEnv v("TALVEN_TEST_VAR", std::nullopt);
  EXPECT_EQ(env_var("TALVEN_TEST_VAR"), std::unexpected(EnvError::not_present));
}

TEST(Utf8, AcceptsWellFormedOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},           {"plain", true},           {"ä€😀", true},
      {"\xC0\xAF", false},  // overlong
      {"\xED\xA0\x80", false},  // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},  // cut short
      {"\x80", false},      {"\xF0\x9F\x98\x80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Processes, RunToEndCollectsBothStreamsInOrder) {
  TempDir tmp;
  const auto log = tmp / "out.log";
  auto status = run_to_end("sh", {"-c", "echo one; echo two >&2; echo three; exit 3"}, log);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(read_file(log), "one\ntwo\nthree\n");

  // The file is overwritten by each run.
  ASSERT_TRUE(run_to_end("true", {}, log));
  EXPECT_EQ(read_file(log), "");
}

TEST(Processes, RunToEndReportsAMissingProgram) {
  TempDir tmp;
  auto status = run_to_end("talven-no-such-program", {}, tmp / "out.log");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), std::errc::no_such_file_or_directory);
}

TEST(Processes, DetachedChildRunsOnItsOwn) {
  TempDir tmp;
  const auto marker = tmp / "marker";
  ASSERT_FALSE(spawn_detached("sh", {"-c", "sleep 0.2; echo started > \"$0\"", marker.string()}));
  // The call returned before the child finished; wait for its mark.
  for (int i = 0; i < 100 && read_file(marker).empty(); ++i) usleep(50000);
  EXPECT_EQ(read_file(marker), "started\n");
  EXPECT_EQ(spawn_detached("talven-no-such-program", {}), std::errc::no_such_file_or_directory);
}

TEST(WindowsRules, PathsAndArguments) {
  EXPECT_EQ(windows::store_runtime_dir("L"),
            std::filesystem::path("L/Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe/LocalCache/Local/runtime"));
  EXPECT_EQ(windows::store_package_dir("L"),
            std::filesystem::path("L/Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe"));
  EXPECT_EQ(windows::desktop_launcher_exe("P"),
            std::filesystem::path("P/Minecraft Launcher/MinecraftLauncher.exe"));
  EXPECT_EQ(windows::store_app_argument(),
            "shell:AppsFolder\\Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft");
  EXPECT_EQ(windows::create_no_window, 0x08000000ul);
}

}  // namespace
}  // namespace talven::platform

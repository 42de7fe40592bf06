// The hand-over on Windows: the official launcher's desktop edition below "ProgramFiles(x86)",
// started for real. The stand-in is this test program itself, copied into the desktop edition's
// place; started without arguments and with TALVEN_PLAY_PROBE set, it notes how it was started
// and ends before any test runs.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <filesystem>
#include <string>

#include "game/play.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

constexpr const char* probe_variable = "TALVEN_PLAY_PROBE";
constexpr std::string_view not_found =
    "Minecraft Launcher nicht gefunden. Installiere ihn von minecraft.net und versuche es erneut.";

// The stand-in: "<arguments after the program> <working folder>" into the file the variable
// names, then the end of the process.
const bool started_as_launcher = [] {
  wchar_t marker[2048];
  const DWORD n = GetEnvironmentVariableW(L"TALVEN_PLAY_PROBE", marker, 2048);
  if (n == 0 || n >= 2048) return false;
  int count = 0;
  LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
  wchar_t folder[2048];
  GetCurrentDirectoryW(2048, folder);
  const std::string line =
      std::to_string(count - 1) + " " + platform::path_to_utf8(fs::path(folder)) + "\n";
  const HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  ExitProcess(0);
}();

// The user's folders below a temporary one (test builds take APPDATA and LOCALAPPDATA for the
// known folders), NeoForge installed, the official launcher's profiles file, and
// "ProgramFiles(x86)" pointing at a folder of our own.
struct WindowsGame {
  WindowsGame() {
    write_file(mc / "versions" / "neoforge-21.1.77" / "neoforge-21.1.77.json", "{}");
    write_file(mc / "launcher_profiles.json", R"({"profiles":{}})");
  }
  // The stand-in, as the desktop edition, with the Store edition installed too.
  void install_both() {
    fs::create_directories(exe.parent_path());
    fs::copy_file(platform::current_executable(), exe);
    fs::create_directories(local / "Packages" / "Microsoft.4297127D64EC6_8wekyb3d8bbwe");
  }

  TempDir tmp;
  fs::path roaming = tmp / platform::path_from_utf8("Jörg Müller") / "Roaming";
  fs::path local = tmp / platform::path_from_utf8("Jörg Müller") / "Local";
  fs::path program_files = tmp / "Program Files (x86)";
  fs::path exe = program_files / "Minecraft Launcher" / "MinecraftLauncher.exe";
  fs::path mc = roaming / ".minecraft";
  fs::path marker = tmp / "started.txt";
  ScopedEnv appdata{"APPDATA", platform::path_to_utf8(roaming)};
  ScopedEnv localappdata{"LOCALAPPDATA", platform::path_to_utf8(local)};
  ScopedEnv program_files_env{"ProgramFiles(x86)", platform::path_to_utf8(program_files)};
  ScopedEnv probe{probe_variable, platform::path_to_utf8(marker)};
  std::optional<PackMeta> pack = PackMeta{"Talven III", "1.4.0", "1.21.1", "21.1.77"};
};

TEST(PlayOnWindows, StartsTheDesktopEditionWithoutArguments) {
  ASSERT_FALSE(started_as_launcher);
  WindowsGame t;
  t.install_both();
  ASSERT_TRUE(play(t.pack, "play.example.test"));
  ASSERT_TRUE(eventually([&] { return !read_file(t.marker).empty(); }));
  wchar_t folder[2048];
  GetCurrentDirectoryW(2048, folder);
  // No arguments, and the launcher's own working folder.
  EXPECT_EQ(read_file(t.marker), "0 " + platform::path_to_utf8(fs::path(folder)) + "\n");
}

TEST(PlayOnWindows, WithoutTheDesktopEditionStartsTheStoreEditionThroughExplorer) {
  WindowsGame t;
  fs::create_directories(t.local / "Packages" / "Microsoft.4297127D64EC6_8wekyb3d8bbwe");
  // The recorder in explorer.exe's place writes down its arguments, one a line, after their count.
  const fs::path recorded = t.tmp / "explorer.txt";
  ScopedEnv record{"TALVEN_RECORD_TO", platform::path_to_utf8(recorded)};
  ASSERT_TRUE(play(t.pack, "play.example.test"));
  ASSERT_TRUE(eventually([&] { return fs::exists(recorded); }));
  EXPECT_EQ(read_file(recorded),
            "1\nshell:AppsFolder\\Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft\n");
  EXPECT_FALSE(fs::exists(t.marker)) << "the desktop edition's place is empty";
}

TEST(PlayOnWindows, ADesktopEditionThatCannotStartIsNotFound) {
  WindowsGame t;
  t.install_both();
  write_file(t.exe, "not a program");  // the Store edition is not tried then
  auto result = play(t.pack, "play.example.test");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), not_found);
}

TEST(PlayOnWindows, NeitherEditionIsNotFoundAfterTheFilesWereWritten) {
  WindowsGame t;
  auto result = play(t.pack, "play.example.test");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), not_found);
  EXPECT_NE(read_file(t.mc / "launcher_profiles.json").find("\"talven\""), std::string::npos);
  EXPECT_TRUE(fs::exists(t.mc / "Talven" / "game" / "servers.dat"));
  EXPECT_FALSE(fs::exists(t.marker));
}

}  // namespace
}  // namespace talven::game

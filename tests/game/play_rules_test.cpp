// Which of the official launcher's two Windows editions is started, on real folders in a temporary
// folder: pure rules, the same on every system.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "game/play.hpp"
#include "temp_dir.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The desktop executable wins whenever it is a regular file and the Program Files folder is known.
// Otherwise the store edition starts through explorer.exe when its package folder exists under a
// known local folder, and in every other case nothing is found.
TEST(OfficialLauncher, WindowsRulesPreferTheDesktopEdition) {
  TempDir dirs;
  const fs::path program_files = dirs / "Program Files (x86)";
  const fs::path local = dirs / "Local";
  const fs::path exe = program_files / "Minecraft Launcher" / "MinecraftLauncher.exe";
  const fs::path store = local / "Packages" / "Microsoft.4297127D64EC6_8wekyb3d8bbwe";
  const LauncherStart desktop{exe.string(), {}};
  const LauncherStart explorer{
      "explorer.exe", {"shell:AppsFolder\\Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft"}};

  struct Case {
    const char* what;
    // The *_file and *_folder pairs also give each path the wrong kind, showing the rules need a
    // regular file for the executable and a folder for the package.
    bool exe_file, exe_folder, store_folder, store_file, program_files_set, local_known;
    std::optional<LauncherStart> expected;
  };
  const std::vector<Case> cases = {
      {"both present", true, false, true, false, true, true, desktop},
      {"desktop only", true, false, false, false, true, true, desktop},
      {"store only", false, false, true, false, true, true, explorer},
      {"ProgramFiles(x86) unset", true, false, true, false, false, true, explorer},
      {"executable is a folder", false, true, true, false, true, true, explorer},
      {"store package is a file", false, false, false, true, true, true, std::nullopt},
      {"local folder unknown", false, false, true, false, true, false, std::nullopt},
      {"neither", false, false, false, false, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both trees are cleared first, so no case sees what an earlier one left.
    fs::remove_all(program_files);
    fs::remove_all(local);
    if (c.exe_file) write_file(exe, "MZ");
    if (c.exe_folder) fs::create_directories(exe);
    if (c.store_folder) fs::create_directories(store);
    if (c.store_file) write_file(store, "");
    // An unknown folder is passed as nullopt; "local folder unknown" shows the store folder is
    // then not looked for, though it exists.
    const auto facts =
        probe_windows_launcher(c.program_files_set ? std::optional(program_files) : std::nullopt,
                               c.local_known ? std::optional(local) : std::nullopt);
    EXPECT_EQ(windows_launcher_start(facts), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace talven::game

// ensure_neoforge on Windows, with a real child process: the official launcher's Java runtime is
// this test program itself, copied in as "java.exe". Started with TALVEN_JAVA_PROBE set, it acts
// as Java running the installer: it checks its arguments ("-jar", the jar, "--install-client",
// the folder) and follows the served "installer", a list of steps, one a line:
//   out <text> / err <text>  a line on standard output / standard error ("{dir}" is the folder)
//   version                  leaves the installed version's file
//   exit <n>                 ends with that code
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <fstream>
#include <sstream>

#include "core/hash.hpp"
#include "game/neoforge.hpp"
#include "neoforge_world.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

void put(DWORD which, const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int act_as_java() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(platform::path_to_utf8(fs::path(wide[i])));
  LocalFree(wide);
  if (args.size() != 5 || args[1] != "-jar" || args[3] != "--install-client") return 64;
  const fs::path dir = platform::path_from_utf8(args[4]);
  std::istringstream steps(read_file(platform::path_from_utf8(args[2])));
  for (std::string step; std::getline(steps, step);) {
    if (const auto at = step.find("{dir}"); at != std::string::npos) step.replace(at, 5, args[4]);
    if (step.starts_with("out ")) put(STD_OUTPUT_HANDLE, step.substr(4));
    if (step.starts_with("err ")) put(STD_ERROR_HANDLE, step.substr(4));
    if (step == "version") {
      fs::create_directories(dir / "versions" / "neoforge-21.1.77");
      write_file(dir / "versions" / "neoforge-21.1.77" / "neoforge-21.1.77.json", "{}");
    }
    if (step.starts_with("exit ")) return std::stoi(step.substr(5));
  }
  return 0;
}

const bool started_as_java = [] {
  if (GetEnvironmentVariableW(L"TALVEN_JAVA_PROBE", nullptr, 0) == 0) return false;
  ExitProcess(static_cast<UINT>(act_as_java()));
}();

// Installs like the real installer: output on both streams, then the version file.
const std::string good_installer = "out installing into {dir}\nerr a warning\nversion\n";

class EnsureNeoForgeOnWindows : public NeoForgeWorld {
 protected:
  EnsureNeoForgeOnWindows() : NeoForgeWorld("windows", platform::path_from_utf8("Jörg Müller")) {
    java_exe_ = java_runtime_bin(paths_.minecraft_dir, "windows-x64") / "java.exe";
    fs::create_directories(java_exe_.parent_path());
    fs::copy_file(platform::current_executable(), java_exe_);
  }

  void offer(const std::string& installer) {
    NeoForgeWorld::offer(installer, sha256_hex(installer));
  }

  testing::ScopedEnv probe_{"TALVEN_JAVA_PROBE", "1"};
  fs::path java_exe_;  // the official launcher's runtime for the pack's Minecraft version
};

TEST_F(EnsureNeoForgeOnWindows, InstallsWithBothStreamsInTheLog) {
  ASSERT_FALSE(started_as_java);
  write_file(paths_.launcher_dir / "logs/neoforge-install.log", "output of an earlier run\n");
  offer(good_installer);
  const auto installed = run();
  ASSERT_TRUE(installed) << installed.error() << "\n" << log();
  EXPECT_TRUE(neoforge_installed(paths_.minecraft_dir, version));
  EXPECT_FALSE(jar_left());
  EXPECT_EQ(log(),
            "installing into " + platform::path_to_utf8(paths_.minecraft_dir) + "\na warning\n");
  EXPECT_EQ(statuses_,
            (std::vector<std::string>{"Prüfe Java", "Lade NeoForge", "Installiere NeoForge"}));
}

TEST_F(EnsureNeoForgeOnWindows, FailedInstallations) {
  const struct {
    const char* what;
    std::string installer;
  } cases[] = {
      {"exit 1", "out this run only\nversion\nexit 1\n"},
      {"exit 0 without the version file", "out this run only\n"},
  };
  for (const auto& c : cases) {
    write_file(paths_.launcher_dir / "logs/neoforge-install.log", "earlier\n");
    offer(c.installer);
    auto result = run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), failed) << c.what;
    EXPECT_FALSE(jar_left()) << c.what;
    EXPECT_EQ(log(), "this run only\n") << c.what;
    ASSERT_FALSE(platform::remove_tree(paths_.minecraft_dir / "versions"));
  }
}

// A file where the log folder should be: the system's own words, as for every other failure.
TEST_F(EnsureNeoForgeOnWindows, LogFolderThatCannotBeMade) {
  write_file(paths_.launcher_dir / "logs", "not a folder");
  offer(good_installer);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), platform::windows_error(ERROR_DIRECTORY).message());
  EXPECT_FALSE(neoforge_installed(paths_.minecraft_dir, version));
}

TEST_F(EnsureNeoForgeOnWindows, JavaThatCannotStart) {
  write_file(java_exe_, "not a program");
  offer(good_installer);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), failed);
  EXPECT_FALSE(jar_left());
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace talven::game

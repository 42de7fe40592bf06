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
#include <mutex>
#include <sstream>

#include "core/hash.hpp"
#include "game/neoforge.hpp"
#include "http_server.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "temp_dir.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;
using runtime::block_on;
using testing::read_file;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

constexpr const char* version = "21.1.77";
constexpr const char* installer_path =
    "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
constexpr const char* failed =
    "NeoForge-Installation fehlgeschlagen. Details stehen in Talven/logs/neoforge-install.log.";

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

class EnsureNeoForgeOnWindows : public ::testing::Test {
 protected:
  EnsureNeoForgeOnWindows() {
    paths_.minecraft_dir = tmp_ / platform::path_from_utf8("Jörg Müller") / ".minecraft";
    paths_.launcher_dir = paths_.minecraft_dir / "Talven";
    paths_.game_dir = paths_.launcher_dir / "game";
    paths_.runtime_dirs = {paths_.minecraft_dir / "runtime"};
    write_file(paths_.minecraft_dir / "launcher_profiles.json", "{}");
    fs::create_directories(paths_.game_dir);
    java_ = paths_.minecraft_dir /
            "runtime/java-runtime-delta/windows-x64/java-runtime-delta/bin/java.exe";
    fs::create_directories(java_.parent_path());
    fs::copy_file(platform::current_executable(), java_);

    server_.serve(
        "/mc/game/version_manifest_v2.json",
        R"({"versions":[{"id":"1.21.1","url":")" + server_.http_url("/v/1.21.1.json") + R"("}]})");
    server_.serve("/v/1.21.1.json",
                  R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":21}})");
    services_.mojang_meta_base = server_.http_url("");
    services_.adoptium_api_base = server_.http_url("");
    services_.os = "windows";
    services_.architecture = "x64";
    neoforge_.maven_base = server_.https_url("");

    net::HttpClientOptions options;
    options.user_agent = net::launcher_user_agent();
    options.ca_file = TestServer::ca_file();
    client_ = *net::HttpClient::create(options);
  }

  void offer(const std::string& installer) {
    server_.serve(installer_path, installer);
    server_.serve(std::string(installer_path) + ".sha256", sha256_hex(installer));
  }

  Status run() {
    auto sink = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      statuses_.emplace_back(text);
    };
    PackMeta pack{"Talven III", "3", "1.21.1", version};
    return block_on(ensure_neoforge(*client_, sink, paths_, pack, services_, neoforge_));
  }

  std::string log() const { return read_file(paths_.launcher_dir / "logs/neoforge-install.log"); }
  bool jar_left() const { return fs::exists(paths_.launcher_dir / "neoforge-installer.jar"); }

  TempDir tmp_;
  testing::ScopedEnv probe_{"TALVEN_JAVA_PROBE", "1"};
  TestServer server_;
  std::shared_ptr<net::HttpClient> client_;
  DataPaths paths_;
  fs::path java_;  // the official launcher's runtime for the pack's Minecraft version
  JavaServices services_;
  NeoForgeServices neoforge_;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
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
  write_file(java_, "not a program");
  offer(good_installer);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), failed);
  EXPECT_FALSE(jar_left());
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace talven::game

// The self-update facility in the Windows build: the update is the signed installer, saved and
// started in the configured mode with this process's id, after which the launcher ends. The
// "installer" here is a real program that records its command line (fake_installer.cpp); the
// facility's end of the process is a hook that the test records instead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.hpp"
#include "http_server.hpp"
#include "minisign_signer.hpp"
#include "platform/platform.hpp"
#include "temp_dir.hpp"
#include "update_host.hpp"
#include "updater/updater.hpp"

namespace talven::updater {
namespace {

using talven::testing::MinisignKey;
using talven::testing::read_file;
using talven::testing::TempDir;
using talven::testing::TestServer;

class UpdaterOnWindows : public ::testing::Test, public UpdateHost {
 protected:
  UpdaterOnWindows() : UpdateHost(read_file(TALVEN_FAKE_INSTALLER), "/launcher/setup.exe") {}

  void offer(const char* platform, const std::string& signature) {
    UpdateHost::offer("0.2.0", signature, platform);
  }
  void offer(const char* platform = "windows-x86_64") { offer(platform, signed_for("0.2.0")); }

  Result<Updater> updater(std::string installer_kind = "nsis", std::string mode = "passive") {
    UpdaterEnvironment env;
    env.executable = tmp / "talven-launcher.exe";
    env.installer_kind = std::move(installer_kind);
    env.download_folder = tmp.path();
    return UpdateHost::updater(std::move(env), {}, std::move(mode));
  }

  std::size_t requests_for(std::string_view target) const {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.target == target;
    return n;
  }

  // The fake installer writes its arguments once it has run; a generous bound, not a timing.
  std::string installer_arguments() const {
    const auto file = tmp / "talven-update-setup.exe.args";
    for (int i = 0; i < 1800 && !std::filesystem::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::filesystem::exists(file) ? read_file(file) : "(the installer never ran)";
  }
};

TEST_F(UpdaterOnWindows, StartsTheVerifiedInstallerForThisProcessAndEnds) {
  offer();
  const auto facility = updater();
  ASSERT_TRUE(facility) << facility.error();
  EXPECT_EQ(runtime::block_on(app::check_update(facility)), "0.2.0");
  auto installed = runtime::block_on(app::install_update(facility));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(read_file(tmp / "talven-update-setup.exe"), package);
  EXPECT_EQ(installer_arguments(),
            "/PASSIVE\n/WAITPID=" + std::to_string(platform::current_process_id()) + "\n");
}

TEST_F(UpdaterOnWindows, QuietModeRunsTheInstallerSilently) {
  offer();
  const auto facility = updater("nsis", "quiet");
  ASSERT_TRUE(facility) << facility.error();
  ASSERT_TRUE(runtime::block_on(app::install_update(facility)));
  EXPECT_EQ(installer_arguments(),
            "/S\n/WAITPID=" + std::to_string(platform::current_process_id()) + "\n");
}

// A package that fails its checks is never saved, never started, and the launcher keeps running.
TEST_F(UpdaterOnWindows, ABadPackageIsNeitherSavedNorStarted) {
  MinisignKey stranger;
  const struct {
    const char* name;
    std::string signature;
    std::string error;
  } cases[] = {
      {"signed by another key",
       stranger.signature_file_base64(package, true, "timestamp:1765000000\tversion:0.2.0"),
       "Update fehlgeschlagen: "},
      {"signed for another version",
       key.signature_file_base64(package, true, "timestamp:1765000000\tversion:0.1.5"),
       "Update fehlgeschlagen: the update package is signed for version 0.1.5, not for 0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("windows-x86_64", c.signature);
    const auto facility = updater();
    ASSERT_TRUE(facility) << facility.error();
    auto installed = runtime::block_on(app::install_update(facility));
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    EXPECT_FALSE(std::filesystem::exists(tmp / "talven-update-setup.exe"));
    EXPECT_EQ(ended, 0);
  }
}

// A copy that its installer did not put in place (no marker) asks for no update at all.
TEST_F(UpdaterOnWindows, AnUnpackagedCopyTakesNoUpdate) {
  offer();
  const auto facility = updater("");
  ASSERT_TRUE(facility) << facility.error();
  EXPECT_EQ(runtime::block_on(app::check_update(facility)), std::nullopt);
  auto installed = runtime::block_on(app::install_update(facility));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Update-Prüfung fehlgeschlagen: this copy of the launcher was not set up by its "
            "installer and cannot update itself");
  EXPECT_EQ(requests_for("/launcher/latest.json"), 0u);
  EXPECT_EQ(requests_for("/launcher/setup.exe"), 0u);
  EXPECT_EQ(ended, 0);
}

TEST_F(UpdaterOnWindows, AnUnknownInstallModeFailsBeforeAnythingStarts) {
  offer();
  const auto facility = updater("nsis", "basicUi");
  ASSERT_TRUE(facility) << facility.error();
  auto installed = runtime::block_on(app::install_update(facility));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Update fehlgeschlagen: the install mode \"basicUi\" is not supported");
  EXPECT_EQ(ended, 0);
}

TEST_F(UpdaterOnWindows, ALinuxPackageIsNoUpdateHere) {
  offer("linux-x86_64");
  const auto facility = updater();
  ASSERT_TRUE(facility) << facility.error();
  EXPECT_EQ(runtime::block_on(app::check_update(facility)), std::nullopt);
}

// The test program itself was not packaged: its marker is blank.
TEST(InstallerKindMarker, IsBlankUntilPackaged) {
  EXPECT_EQ(packaged_installer_kind(), "");
}

}  // namespace
}  // namespace talven::updater

// The self-update facility in the Windows build: it checks the manifest's Windows package, but
// installing is not available until the installer flow exists, and says so before it downloads
// anything.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "http_server.hpp"
#include "minisign_signer.hpp"
#include "shell/updater/updater.hpp"
#include "temp_dir.hpp"

namespace talven::shell {
namespace {

using talven::testing::MinisignKey;
using talven::testing::read_file;
using talven::testing::TempDir;
using talven::testing::TestServer;
using talven::testing::write_file;

// Fixture with a signing key, a local HTTPS test server and a temp dir; offer() publishes a
// release, updater() builds an Updater pointed at it, and package_requested() reads the server's
// request log.
class UpdaterOnWindows : public ::testing::Test {
 protected:
  // Serves a manifest for version 0.2.0 that lists only `platform`, whose package URL points at
  // setup.exe on the same server, with a signature made by the fixture key over the served package
  // bytes.
  void offer(const char* platform) {
    const std::string package = "new launcher";
    const std::string signature =
        key.signature_file_base64(package, true, "timestamp:1765000000\tversion:0.2.0");
    nlohmann::json manifest = {
        {"version", "0.2.0"},
        {"platforms",
         {{platform,
           {{"url", server.https_url("/launcher/setup.exe")}, {"signature", signature}}}}}};
    server.serve("/launcher/latest.json", manifest.dump());
    server.serve("/launcher/setup.exe", package);
  }

  Result<Updater> updater() {
    // The public half of the fixture key is what the updater will check the package signature
    // against.
    UpdaterSettings settings{
        {server.https_url("/launcher/latest.json")}, key.public_key_file_base64(), "passive"};
    UpdaterEnvironment env;
    // Older than the manifest's 0.2.0, so the offered release counts as newer.
    env.current_version = "0.1.0";
    env.executable = tmp / "talven-launcher.exe";
    // Trusts the test server's certificate so the HTTPS URLs resolve.
    env.http.ca_file = TestServer::ca_file();
    return Updater::create(settings, std::move(env));
  }

  // True if any logged request targeted the package, i.e. a download was attempted.
  bool package_requested() const {
    for (const auto& request : server.requests()) {
      if (request.target == "/launcher/setup.exe") return true;
    }
    return false;
  }

  MinisignKey key;
  TestServer server;
  TempDir tmp;
};

TEST_F(UpdaterOnWindows, ChecksTheWindowsPackageButCannotInstallYet) {
  // Known contents, so the last check can show the executable was left untouched.
  write_file(tmp / "talven-launcher.exe", "old launcher");
  offer("windows-x86_64");
  const auto facility = updater();
  ASSERT_TRUE(facility) << facility.error();
  EXPECT_EQ(runtime::block_on(app::check_update(facility)), "0.2.0");
  auto installed = runtime::block_on(app::install_update(facility));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Update fehlgeschlagen: installing an update is not available in this build yet");
  EXPECT_FALSE(package_requested());
  EXPECT_EQ(read_file(tmp / "talven-launcher.exe"), "old launcher");
}

TEST_F(UpdaterOnWindows, ALinuxPackageIsNoUpdateHere) {
  offer("linux-x86_64");
  const auto facility = updater();
  ASSERT_TRUE(facility) << facility.error();
  // The manifest offers only a Linux package, so the check is expected to find no update for this
  // build.
  EXPECT_EQ(runtime::block_on(app::check_update(facility)), std::nullopt);
}

}  // namespace
}  // namespace talven::shell

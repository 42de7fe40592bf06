#include "updater/updater.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "core/files.hpp"
#include "http_server.hpp"
#include "minisign_signer.hpp"
#include "platform/platform.hpp"
#include "temp_dir.hpp"
#include "update_host.hpp"
#include "updater/minisign.hpp"

namespace talven::updater {
namespace {

using talven::testing::MinisignKey;
using talven::testing::read_file;
using talven::testing::TempDir;
using talven::testing::TestServer;
using talven::testing::write_file;

TEST(Minisign, AcceptsGoodSignaturesOfBothKinds) {
  const MinisignKey key;
  const std::string data = "the new launcher";
  EXPECT_TRUE(
      verify_minisign(data, key.signature_file_base64(data, true), key.public_key_file_base64()));
  EXPECT_TRUE(
      verify_minisign(data, key.signature_file_base64(data, false), key.public_key_file_base64()));
}

TEST(Minisign, RefusesWhatDoesNotMatch) {
  const MinisignKey key, other;
  const std::string data = "the new launcher";
  const std::string good = key.signature_file_base64(data);
  const std::string pub = key.public_key_file_base64();
  EXPECT_FALSE(verify_minisign("tampered", good, pub));
  EXPECT_FALSE(verify_minisign(data, other.signature_file_base64(data), pub));  // another key
  EXPECT_FALSE(verify_minisign(data, "not base64!", pub));
  EXPECT_FALSE(verify_minisign(data, talven::testing::base64("untrusted comment: x\n"), pub));
  EXPECT_FALSE(verify_minisign(data, good, "bm9wZQ=="));

  // A trusted comment changed after signing breaks the global signature.
  auto file = decode_base64(good);
  ASSERT_TRUE(file);
  const auto at = file->find("timestamp:0");
  ASSERT_NE(at, std::string::npos);
  file->replace(at, 11, "timestamp:1");
  auto tampered = verify_minisign(data, talven::testing::base64(*file), pub);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "the update's trusted comment does not match its signature");
}

TEST(Versions, OrderedByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"0.1.0", "0.1.0", 0},          {"0.2.0", "0.1.0", 1},
      {"0.1.0", "0.1.1", -1},         {"1.0.0", "0.99.99", 1},
      {"v0.2.0", "0.1.0", 1},         {"0.10.0", "0.9.0", 1},
      {"1.0.0-rc.1", "1.0.0", -1},    {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-alpha", "1.0.0-1", 1},  {"1.0.0+build.7", "1.0.0", 0},
      {"0.1", "0.1.0", std::nullopt}, {"01.0.0", "1.0.0", std::nullopt},
      {"", "0.1.0", std::nullopt},    {"0.1.0-", "0.1.0", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// A pack host serving a manifest and a package signed with a fresh key. The package is what the
// system installs: on Linux the new executable, renamed over the old one; on Windows the
// installer, saved and started (a real program that records how it was started,
// fake_installer.cpp), after which the launcher would end (a hook here).
class UpdaterTest : public ::testing::Test, public UpdateHost {
 protected:
#ifdef _WIN32
  UpdaterTest() : UpdateHost(read_file(TALVEN_FAKE_INSTALLER), "/launcher/talven-launcher") {}
#else
  UpdaterTest() : UpdateHost("#!/bin/sh\necho new launcher\n", "/launcher/talven-launcher") {}
#endif

  // A folder of its own for each try: an installer started by the last one may still run.
  int tries = 0;
  std::filesystem::path downloads() const {
    return tmp / ("downloads-" + std::to_string(tries));
  }
  std::filesystem::path saved_installer() const {
    return downloads() / "talven-update-setup.exe";
  }

  // The install step put the package in place (and, on Windows, ended the launcher).
  bool installed_package() const {
    if constexpr (platform::running_executable_replaceable) {
      return read_file(tmp / "talven-launcher") == package;
    }
    return std::filesystem::exists(saved_installer()) && read_file(saved_installer()) == package &&
           ended == 1;
  }

  // Nothing was installed: the old launcher is as it was and keeps running.
  bool old_launcher_kept() const {
    return read_file(tmp / "talven-launcher") == "old launcher" &&
           !std::filesystem::exists(saved_installer()) && ended == 0;
  }

  void forget_installs() {
    write_file(tmp / "talven-launcher", "old launcher");
    ++tries;
    ended = 0;
  }

  void offer(std::string_view version, std::string signature, std::string package_url = {}) {
    UpdateHost::offer(version, std::move(signature), UpdaterEnvironment{}.platform,
                      std::move(package_url));
  }

  std::size_t plain_requests() const {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += !request.tls;
    return n;
  }

  Result<Updater> updater(std::vector<std::string> endpoints = {}) {
    UpdaterEnvironment env;
    env.executable = tmp / "talven-launcher";
    env.installer_kind = "nsis";  // as its installer put it in place
    env.download_folder = downloads();
    return UpdateHost::updater(std::move(env), std::move(endpoints));
  }
};

TEST_F(UpdaterTest, InstallsANewerSignedVersion) {
  write_file(tmp / "talven-launcher", "old launcher");
  offer("0.2.0", signed_for("0.2.0"));
  const auto facility = updater();
  ASSERT_TRUE(facility) << facility.error();

  EXPECT_EQ(runtime::block_on(app::check_update(facility)), "0.2.0");
  auto installed = runtime::block_on(app::install_update(facility));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed_package());
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "talven-launcher").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  // The package came through the facility's own client, which says who it is.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("User-Agent"), "TalvenLauncher/0.1.0");
  }
}

TEST_F(UpdaterTest, NoNewerVersion) {
  for (const char* version : {"0.1.0", "0.0.9", "0.1.0-rc.1"}) {
    offer(version, signed_for(version));
    const auto facility = updater();
    ASSERT_TRUE(facility);
    EXPECT_EQ(runtime::block_on(app::check_update(facility)), std::nullopt) << version;
    auto installed = runtime::block_on(app::install_update(facility));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Kein Update verfügbar.");
  }
}

TEST_F(UpdaterTest, ABadSignatureInstallsNothing) {
  write_file(tmp / "talven-launcher", "old launcher");
  const MinisignKey stranger;
  offer("0.2.0", stranger.signature_file_base64(package, true, "version:0.2.0"));
  const auto facility = updater();
  ASSERT_TRUE(facility);
  EXPECT_EQ(runtime::block_on(app::check_update(facility)), "0.2.0");
  auto installed = runtime::block_on(app::install_update(facility));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Update fehlgeschlagen: the update was signed with another key");
  EXPECT_TRUE(old_launcher_kept());
  EXPECT_FALSE(std::filesystem::exists(tmp / "talven-launcher.part"));
}

// Neither the manifest nor the package nor any redirect on the way may travel as plain HTTP:
// whoever sits on such a hop could choose the manifest or hold back a fix.
TEST_F(UpdaterTest, PlainHttpIsRefusedEverywhere) {
  const std::string manifest_path = "/launcher/latest.json";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> endpoints;  // empty: the HTTPS endpoint
    std::string message;                 // what install_update rejects with
  };
  const Case cases[] = {
      {"an HTTP endpoint",
       [this] { offer("0.2.0", signed_for("0.2.0")); },
       {server.http_url(manifest_path)},
       "the updater's endpoint " + server.http_url(manifest_path) + " is not HTTPS"},
      {"an HTTPS manifest naming an HTTP package",
       [this] {
         offer("0.2.0", signed_for("0.2.0"), server.http_url("/launcher/talven-launcher"));
       },
       {},
       "Update-Prüfung fehlgeschlagen: the update package's address " +
           server.http_url("/launcher/talven-launcher") + " is not HTTPS"},
      {"an HTTPS endpoint redirecting to an HTTP manifest",
       [this] {
         offer("0.2.0", signed_for("0.2.0"));
         server.route("/launcher/moved.json", talven::testing::routes::redirect(
                                                  302, server.http_url("/launcher/latest.json")));
       },
       {server.https_url("/launcher/moved.json")},
       "Update-Prüfung fehlgeschlagen: error following redirect for url (" +
           server.http_url(manifest_path) + ")"},
      {"an HTTPS package redirecting to HTTP",
       [this] {
         offer("0.2.0", signed_for("0.2.0"), server.https_url("/launcher/moved"));
         server.route("/launcher/moved", talven::testing::routes::redirect(
                                             301, server.http_url("/launcher/talven-launcher")));
       },
       {},
       "Update fehlgeschlagen: error following redirect for url (" +
           server.http_url("/launcher/talven-launcher") + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_installs();
    c.arrange();
    const std::size_t plain_before = plain_requests();
    const auto facility = updater(c.endpoints);
    auto installed = runtime::block_on(app::install_update(facility));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.message);
    EXPECT_TRUE(old_launcher_kept());
    EXPECT_EQ(plain_requests(), plain_before) << "a request went out over plain HTTP";
  }
}

TEST_F(UpdaterTest, RedirectsBetweenHttpsAddressesAreFollowed) {
  write_file(tmp / "talven-launcher", "old launcher");
  offer("0.2.0", signed_for("0.2.0"), server.https_url("/launcher/moved"));
  server.route("/launcher/moved",
               talven::testing::routes::redirect(302, "/launcher/talven-launcher"));
  server.route("/launcher/moved.json",
               talven::testing::routes::redirect(301, server.https_url("/launcher/latest.json")));
  const auto facility = updater({server.https_url("/launcher/moved.json")});
  ASSERT_TRUE(facility) << facility.error();
  auto installed = runtime::block_on(app::install_update(facility));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed_package());
}

// A package signed in its day for an older version must not pass for the announced one: the
// signed trusted comment names the version, and it must be exactly the manifest's.
TEST_F(UpdaterTest, PackageIsBoundToTheAnnouncedVersion) {
  struct Case {
    std::string trusted_comment;
    std::string refusal;  // empty: installed
  };
  const std::string other = "the update package is signed for version ";
  const Case cases[] = {
      {"version:0.2.0", ""},
      {"timestamp:1765000000\tversion:0.2.0", ""},
      {"version:0.2.0\ttimestamp:1765000000", ""},
      {"timestamp:1765000000 file:talven-launcher version:0.2.0", ""},
      {"timestamp:1765000000\tversion:0.0.5", other + "0.0.5, not for 0.2.0"},
      {"timestamp:1765000000", "the update package's signature names no version"},
      {"", "the update package's signature names no version"},
      {"Version:0.2.0", "the update package's signature names no version"},
      {"timestamp:1765000000 version:0.2.0 version:0.0.5", other + "0.0.5, not for 0.2.0"},
      {"version:v0.2.0", other + "v0.2.0, not for 0.2.0"},
      {"version:0.2.0-rc.1", other + "0.2.0-rc.1, not for 0.2.0"},
      {"version:0.2.0+build.7", other + "0.2.0+build.7, not for 0.2.0"},
      {"version: 0.2.0", other + ", not for 0.2.0"},
      {"version:0.2", other + "0.2, not for 0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted_comment);
    forget_installs();
    offer("0.2.0", key.signature_file_base64(package, true, c.trusted_comment));
    const auto facility = updater();
    ASSERT_TRUE(facility) << facility.error();
    EXPECT_EQ(runtime::block_on(app::check_update(facility)), "0.2.0");
    auto installed = runtime::block_on(app::install_update(facility));
    if (c.refusal.empty()) {
      EXPECT_TRUE(installed) << installed.error();
      EXPECT_TRUE(installed_package());
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), "Update fehlgeschlagen: " + c.refusal);
      EXPECT_TRUE(old_launcher_kept());
    }
  }
}

TEST_F(UpdaterTest, FailedChecks) {
  struct Case {
    const char* manifest;  // nullptr: the endpoint answers 404
  };
  const Case cases[] = {{nullptr},
                        {"not json"},
                        {R"({"version": "0.2.0"})"},
                        {R"({"version": "zwei", "platforms": {}})"},
                        {R"({"version": "0.2.0", "platforms": {"windows-x86_64": {}}})"}};
  for (const auto& c : cases) {
    if (c.manifest) {
      server.serve("/launcher/latest.json", c.manifest);
    } else {
      server.route("/launcher/latest.json", talven::testing::routes::status(404));
    }
    const auto facility = updater();
    ASSERT_TRUE(facility);
    EXPECT_EQ(runtime::block_on(app::check_update(facility)), std::nullopt);
    auto installed = runtime::block_on(app::install_update(facility));
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("Update-Prüfung fehlgeschlagen: "))
        << installed.error();
  }
}

TEST_F(UpdaterTest, UnreachableEndpoint) {
  const auto facility = updater({"https://127.0.0.1:1/launcher/latest.json"});
  ASSERT_TRUE(facility);
  EXPECT_EQ(runtime::block_on(app::check_update(facility)), std::nullopt);
  auto installed = runtime::block_on(app::install_update(facility));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Update-Prüfung fehlgeschlagen: error sending request for url "
            "(https://127.0.0.1:1/launcher/latest.json)");
}

TEST(UpdaterSetup, FailuresReachTheCommandsUnchanged) {
  UpdaterEnvironment env;
  env.current_version = "0.1.0";
  env.executable = "/nonexistent/talven-launcher";
  const auto no_endpoint = Updater::create(shell::UpdaterSettings{{}, "", "passive"}, env);
  ASSERT_FALSE(no_endpoint);
  EXPECT_EQ(runtime::block_on(app::check_update(no_endpoint)), std::nullopt);
  auto installed = runtime::block_on(app::install_update(no_endpoint));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the updater has no endpoint configured");

  // Without a running shell the handle carries no configuration.
  EXPECT_FALSE(updater_for(shell::AppHandle{}));
}

#ifndef _WIN32
// The restart after an install: a copy of this test program plays the launcher, replaces its own
// file with the "new version" (a script that leaves a marker) and restarts as the command does.
// (Windows: a running program's file cannot be replaced this way; not ported yet.)
constexpr const char* restart_probe_env = "TALVEN_RESTART_PROBE";

TEST(UpdaterRestart, ProbeRole) {
  const char* dir = std::getenv(restart_probe_env);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of ComesBackAsTheNewVersion";
  const std::string new_version =
      "#!/bin/sh\necho \"new version\" > \"$TALVEN_RESTART_PROBE/marker\"\n";
  if (!write_atomic(current_executable(), new_version, executable_file_mode)) std::_Exit(3);
  restart(current_executable());
}

TEST(UpdaterRestart, ComesBackAsTheNewVersion) {
  TempDir tmp;
  const auto launcher = tmp / "talven-launcher";
  std::filesystem::copy_file(current_executable(), launcher);
  std::filesystem::permissions(launcher, executable_file_mode);
  talven::testing::ScopedEnv probe{restart_probe_env, tmp.path().string()};

  auto status = platform::run_to_end(launcher.string(), {"--gtest_filter=UpdaterRestart.ProbeRole"},
                                     tmp / "output.txt");

  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 0) << read_file(tmp / "output.txt");
  ASSERT_TRUE(std::filesystem::exists(tmp / "marker")) << read_file(tmp / "output.txt");
  EXPECT_EQ(read_file(tmp / "marker"), "new version\n");
}
#endif

}  // namespace
}  // namespace talven::updater

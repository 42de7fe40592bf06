#pragma once
// What the updater's tests on both systems share: a pack host on loopback offering a package
// signed with a fresh key, and the facility of a launcher 0.1.0 set up against it.
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.hpp"
#include "minisign_signer.hpp"
#include "temp_dir.hpp"
#include "updater/updater.hpp"

namespace talven::updater {

struct UpdateHost {
  // `package_target`: where the host serves the package.
  UpdateHost(std::string package, std::string package_target)
      : package(std::move(package)), package_target(std::move(package_target)) {}

  // A signature whose trusted comment binds the package to `version`, as the release signs it.
  std::string signed_for(std::string_view version) const {
    return key.signature_file_base64(package, true,
                                     "timestamp:1765000000\tversion:" + std::string(version));
  }

  // The manifest offers `version` for `platform`, its package at `package_url` (by default the
  // one served here).
  void offer(std::string_view version, std::string signature,
             std::string_view platform = UpdaterEnvironment{}.platform,
             std::string package_url = {}) {
    if (package_url.empty()) package_url = server.https_url(package_target);
    nlohmann::json manifest = {
        {"version", version},
        {"platforms", {{platform, {{"url", package_url}, {"signature", std::move(signature)}}}}}};
    server.serve("/launcher/latest.json", manifest.dump());
    server.serve(package_target, package);
  }

  // The facility of the running 0.1.0 with `environment`'s executable, folders and installer
  // kind; it trusts the test authority, and ending the process only counts in `ended`.
  Result<Updater> updater(UpdaterEnvironment environment, std::vector<std::string> endpoints = {},
                          std::string mode = "passive") {
    if (endpoints.empty()) endpoints = {server.https_url("/launcher/latest.json")};
    shell::UpdaterSettings settings{std::move(endpoints), key.public_key_file_base64(),
                                    std::move(mode)};
    environment.current_version = "0.1.0";
    environment.http.ca_file = testing::TestServer::ca_file();
    environment.end_process = [this] { ++ended; };
    return Updater::create(settings, std::move(environment));
  }

  const std::string package;
  const std::string package_target;
  testing::MinisignKey key;
  testing::TestServer server;
  testing::TempDir tmp;
  std::atomic<int> ended{0};
};

}  // namespace talven::updater

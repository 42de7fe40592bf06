#pragma once
// What the NeoForge tests of both systems share: the official launcher's folder as the prepare run
// leaves it, Mojang's metadata and NeoForge's repository on a loopback server, and ensure_neoforge
// run against them with its status lines kept. Each system's fixture puts its Java in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game/neoforge.hpp"
#include "http_server.hpp"
#include "loopback_client.hpp"
#include "temp_dir.hpp"

namespace talven::game {

inline constexpr const char* version = "21.1.77";
inline constexpr const char* installer_path =
    "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
inline constexpr const char* failed =
    "NeoForge-Installation fehlgeschlagen. Details stehen in Talven/logs/neoforge-install.log.";
// The folder of the runtime for the pack's Minecraft version below .minecraft, but for the
// system's name in the middle.
inline std::filesystem::path java_runtime_bin(const std::filesystem::path& minecraft_dir,
                                              std::string_view system_folder) {
  return minecraft_dir / "runtime/java-runtime-delta" / system_folder / "java-runtime-delta/bin";
}

class NeoForgeWorld : public ::testing::Test {
 protected:
  // `os`: Adoptium's name of the system; `home`: the folder below the temporary one that holds
  // .minecraft.
  explicit NeoForgeWorld(std::string os, const std::filesystem::path& home = {}) {
    paths_.minecraft_dir = tmp_ / home / ".minecraft";
    paths_.launcher_dir = paths_.minecraft_dir / "Talven";
    paths_.game_dir = paths_.launcher_dir / "game";
    paths_.runtime_dirs = {paths_.minecraft_dir / "runtime"};
    testing::write_file(paths_.minecraft_dir / "launcher_profiles.json", "{}");
    std::filesystem::create_directories(paths_.game_dir);

    server_.serve(
        "/mc/game/version_manifest_v2.json",
        R"({"versions":[{"id":"1.21.1","url":")" + server_.http_url("/v/1.21.1.json") + R"("}]})");
    server_.serve("/v/1.21.1.json",
                  R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":21}})");
    java_.mojang_meta_base = server_.http_url("");
    java_.adoptium_api_base = server_.http_url("");
    java_.os = std::move(os);
    java_.architecture = "x64";
    neoforge_.maven_base = server_.https_url("");
  }

  void offer(const std::string& installer, const std::string& checksum) {
    server_.serve(installer_path, installer);
    server_.serve(std::string(installer_path) + ".sha256", checksum);
  }

  Status run() {
    auto sink = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      statuses_.emplace_back(text);
    };
    PackMeta pack{"Talven III", "3", "1.21.1", version};
    return runtime::block_on(ensure_neoforge(*client_, sink, paths_, pack, java_, neoforge_));
  }

  std::string log() const {
    return testing::read_file(paths_.launcher_dir / "logs/neoforge-install.log");
  }
  bool jar_left() const {
    return std::filesystem::exists(paths_.launcher_dir / "neoforge-installer.jar");
  }

  testing::TempDir tmp_;
  testing::TestServer server_;
  std::shared_ptr<net::HttpClient> client_ = testing::loopback_client();
  DataPaths paths_;
  JavaServices java_;
  NeoForgeServices neoforge_;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
};

}  // namespace talven::game

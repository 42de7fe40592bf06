// The prepare run and the prepare command against a loopback pack host, on a game folder below a
// temporary HOME. NeoForge counts as installed unless a test removes its version file.
#include "app/prepare.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "core/hash.hpp"
#include "http_server.hpp"
#include "temp_dir.hpp"

namespace talven::app {
namespace {

namespace fs = std::filesystem;
using runtime::block_on;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

const std::string jar_a = "bytes of mod a";
const std::string jar_b = "bytes of mod b";
const std::string config = "option = true\n";
const std::string optional_jar = "bytes of the optional map mod";

// A pack host: pack.toml names index.toml, which lists plain files and one metadata entry.
class PrepareRun : public ::testing::Test {
 protected:
  PrepareRun()
      : home_("HOME", (tmp_ / "home").string()),
        pack_url_("TALVEN_PACK_URL", server_.http_url("/pack/pack.toml")) {
    paths_ = *data_paths();
    write_file(paths_.minecraft_dir / "versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}");
    files_ = {{"mods/a.jar", jar_a}, {"config/b.toml", config}, {"mods/b.jar", jar_b}};
    publish();
    client_ = *net::HttpClient::create(net::launcher_user_agent());
  }

  // Serves the pack with the current files_ (and the optional map mod when `with_optional`).
  void publish(bool with_optional = true, std::string versions = "minecraft = \"1.21.1\"\nneoforge = \"21.1.77\"\n") {
    std::string index = "hash-format = \"sha256\"\n";
    for (const auto& [path, bytes] : files_) {
      server_.serve("/pack/" + path, bytes);
      index += "[[files]]\nfile = \"" + path + "\"\nhash = \"" + sha256_hex(bytes) + "\"\n";
    }
    if (with_optional) {
      const std::string meta = "name = \"Karte\"\nfilename = \"map.jar\"\n"
                               "[download]\nurl = \"" + server_.http_url("/cdn/map.jar") +
                               "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_hex(optional_jar) +
                               "\"\n[option]\noptional = true\ndefault = true\ndescription = \"Zeigt Wege\"\n";
      server_.serve("/pack/mods/map.pw.toml", meta);
      server_.serve("/cdn/map.jar", optional_jar);
      index += "[[files]]\nfile = \"mods/map.pw.toml\"\nmetafile = true\nhash = \"" + sha256_hex(meta) + "\"\n";
    }
    server_.serve("/pack/index.toml", index);
    server_.serve("/pack/pack.toml", "name = \"Talven III\"\nversion = \"3\"\n[index]\nfile = \"index.toml\"\n"
                                     "hash-format = \"sha256\"\nhash = \"" + sha256_hex(index) + "\"\n[versions]\n" +
                                     versions);
  }

  Result<PrepareResult> run() {
    PrepareEvents events;
    events.status = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      statuses_.emplace_back(text);
    };
    events.progress = [this](const sync::ProgressPayload& p) {
      std::lock_guard lock(mutex_);
      progress_.push_back(p);
    };
    PrepareServices services;
    services.neoforge.maven_base = server_.http_url("/maven");
    services.java.mojang_meta_base = server_.http_url("/mojang");
    services.java.adoptium_api_base = server_.http_url("/adoptium");
    return block_on(run_prepare(client_, events, paths_, services));
  }

  Installed installed() const { return read_json<Installed>(paths_.launcher_dir / "installed.json"); }
  std::string game(const std::string& path) const { return read_file(paths_.game_dir / path); }
  std::string log() const { return read_file(paths_.launcher_dir / "logs/launcher.log"); }
  void record(Installed state) { ASSERT_TRUE(write_json(paths_.launcher_dir / "installed.json", state)); }

  TempDir tmp_;
  TestServer server_;
  ScopedEnv home_, pack_url_;
  DataPaths paths_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::shared_ptr<net::HttpClient> client_;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<sync::ProgressPayload> progress_;
};

const PackMeta talven3{"Talven III", "3", "1.21.1", "21.1.77"};

TEST_F(PrepareRun, InstallsThePackAndRecordsIt) {
  write_file(paths_.game_dir / "mods/old.jar", "left the pack");
  record(Installed{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}, {"mods/old.jar", "mods/gone.jar"}});

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->pack, talven3);
  EXPECT_FALSE(result->offline);
  EXPECT_EQ(result->options, (std::vector<OptionalMod>{{"mods/map.pw.toml", "Karte", "Zeigt Wege", true}}));

  EXPECT_EQ(game("mods/a.jar"), jar_a);
  EXPECT_EQ(game("config/b.toml"), config);
  EXPECT_EQ(game("mods/map.jar"), optional_jar);
  EXPECT_FALSE(fs::exists(paths_.game_dir / "mods/old.jar"));
  EXPECT_EQ(installed(), (Installed{talven3, {"config/b.toml", "mods/a.jar", "mods/b.jar", "mods/map.jar"}}));

  EXPECT_EQ(statuses_, std::vector<std::string>{"Prüfe Modpack"});
  ASSERT_EQ(progress_.size(), 4u);
  std::set<std::uint64_t> done;
  for (const auto& p : progress_) {
    EXPECT_EQ(p.total, 4u);
    done.insert(p.done);
  }
  EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(log(), "");

  // A second run finds every file correct: nothing to download, no progress.
  progress_.clear();
  auto again = run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(progress_.empty());
}

TEST_F(PrepareRun, OptionalModSwitchedOffIsRemovedAtTheNextRun) {
  ASSERT_TRUE(run());
  ASSERT_TRUE(write_json(paths_.launcher_dir / "settings.json", Settings{4, {{"mods/map.pw.toml", false}}}));
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->options, (std::vector<OptionalMod>{{"mods/map.pw.toml", "Karte", "Zeigt Wege", false}}));
  EXPECT_FALSE(fs::exists(paths_.game_dir / "mods/map.jar"));
  EXPECT_EQ(installed().files, (std::set<std::string>{"config/b.toml", "mods/a.jar", "mods/b.jar"}));
}

TEST_F(PrepareRun, UnreadablePackFallsBackToTheRecordedPack) {
  const Installed recorded{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}, {"mods/a.jar"}};
  record(recorded);
  server_.route("/pack/pack.toml", testing::routes::status(503));
  const std::string before = read_file(paths_.launcher_dir / "installed.json");

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->offline);
  EXPECT_EQ(result->pack, *recorded.pack);
  EXPECT_TRUE(result->options.empty());
  EXPECT_EQ(read_file(paths_.launcher_dir / "installed.json"), before);
  const std::string message = server_.http_url("/pack/pack.toml") +
                              " nicht erreichbar: HTTP status server error (503 Service Unavailable) for url (" +
                              server_.http_url("/pack/pack.toml") + ")";
  const std::string line = log();
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(line.substr(25), message + "\n");
}

TEST_F(PrepareRun, FailuresWithoutARecordedPack) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"no neoforge", [&] { publish(true, "minecraft = \"1.21.1\"\n"); }, "Das Modpack nutzt kein NeoForge."},
      {"no minecraft", [&] { publish(true, "neoforge = \"21.1.77\"\n"); },
       "pack.toml nennt keine Minecraft-Version."},
      {"index digest", [&] { server_.serve("/pack/index.toml", "hash-format = \"sha256\"\n"); },
       "index.toml: Prüfsumme falsch. Erneut versuchen lädt die Datei neu."},
  };
  for (const auto& c : cases) {
    publish();
    c.arrange();
    auto result = run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(paths_.launcher_dir / "installed.json")) << c.what;
  }
}

TEST_F(PrepareRun, AnInvalidPackAddressIsNeverOffline) {
  record(Installed{talven3, {}});
  ScopedEnv bad("TALVEN_PACK_URL", "nicht eine Adresse");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Ungültige Modpack-Adresse nicht eine Adresse: relative URL without a base");
}

TEST_F(PrepareRun, AFailedDownloadKeepsEverythingElse) {
  write_file(paths_.game_dir / "mods/old.jar", "left the pack");
  record(Installed{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}, {"mods/old.jar"}});
  server_.route("/pack/mods/b.jar", testing::routes::status(404));

  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("b.jar: ")) << result.error();
  // The arrivals are recorded beside the earlier files; the pack and the stale file stay.
  EXPECT_EQ(installed(), (Installed{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"},
                                    {"config/b.toml", "mods/a.jar", "mods/map.jar", "mods/old.jar"}}));
  EXPECT_TRUE(fs::exists(paths_.game_dir / "mods/old.jar"));
  EXPECT_EQ(progress_.size(), 4u);
}

TEST_F(PrepareRun, EmptyIndexDeletesEveryRecordedFile) {
  files_.clear();
  publish(false);
  write_file(paths_.game_dir / "mods/a.jar", jar_a);
  record(Installed{talven3, {"mods/a.jar", "mods/already-gone.jar", "../outside.txt"}});
  write_file(tmp_ / "home/.minecraft/Talven/outside.txt", "not ours to delete");

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(fs::exists(paths_.game_dir / "mods/a.jar"));
  EXPECT_EQ(read_file(tmp_ / "home/.minecraft/Talven/outside.txt"), "not ours to delete");
  EXPECT_EQ(installed(), (Installed{talven3, {}}));
  EXPECT_TRUE(progress_.empty());
}

TEST_F(PrepareRun, AStaleFileThatCannotBeDeleted) {
  record(Installed{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}, {"mods/stuck"}});
  write_file(paths_.game_dir / "mods/stuck/inside", "a folder cannot be deleted as a file");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "mods/stuck konnte nicht gelöscht werden: Directory not empty");
  EXPECT_EQ(installed().pack, (PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}));
  EXPECT_TRUE(installed().files.contains("mods/stuck"));
}

TEST_F(PrepareRun, TheNeoForgeStepRunsAfterTheRecordIsWritten) {
  fs::remove_all(paths_.minecraft_dir / "versions");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Starte den Minecraft Launcher einmal, dann hier nochmal.");
  EXPECT_EQ(installed().pack, talven3);
}

TEST_F(PrepareRun, TheCommandLogsFailuresAndStoresThePack) {
  AppState state(client_);
  PrepareServices services;
  auto ok = block_on(prepare(state, PrepareEvents{}, services));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(state.pack.copy(), talven3);

  server_.route("/pack/pack.toml", testing::routes::status(404));
  fs::remove(paths_.launcher_dir / "installed.json");
  auto failed = block_on(prepare(state, PrepareEvents{}, services));
  ASSERT_FALSE(failed);
  EXPECT_EQ(log().substr(25), failed.error() + "\n");
  EXPECT_EQ(state.pack.copy(), talven3);  // the earlier pack stays for play

  ScopedEnv no_home("HOME", std::nullopt);
  auto no_folder = block_on(prepare(state, PrepareEvents{}, services));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Benutzerordner für App-Daten nicht gefunden.");
}

}  // namespace
}  // namespace talven::app

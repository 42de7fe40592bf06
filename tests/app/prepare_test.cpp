// The prepare run and the prepare command against a loopback pack host, on a game folder below a
// temporary HOME. NeoForge counts as installed unless a test removes its version file.
#include "app/prepare.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.hpp"
#include "child_process.hpp"
#include "core/file_lock.hpp"
#include "core/hash.hpp"
#include "http_server.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace talven::app {
namespace {

namespace fs = std::filesystem;
using runtime::block_on;
using testing::eventually;
using testing::pattern_bytes;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

const std::string jar_a = "bytes of mod a";
const std::string jar_b = "bytes of mod b";
const std::string config = "option = true\n";
const std::string optional_jar = "bytes of the optional map mod";

// The system's words for a folder where a file should be written, and for a folder that is not
// empty (Windows has texts of its own for both).
#ifdef _WIN32
const std::error_code folder_in_the_way = platform::windows_error(ERROR_ACCESS_DENIED);
const std::error_code not_empty = platform::windows_error(ERROR_DIR_NOT_EMPTY);
const std::error_code file_in_the_way = platform::windows_error(ERROR_DIRECTORY);
#else
const std::error_code folder_in_the_way = std::make_error_code(std::errc::is_a_directory);
const std::error_code not_empty = std::make_error_code(std::errc::directory_not_empty);
const std::error_code file_in_the_way = std::make_error_code(std::errc::not_a_directory);
#endif
std::string system_text(const std::error_code& ec) {
  return ec.message();
}
std::string not_saved(const fs::path& file) {
  return platform::path_to_utf8(file) +
         " konnte nicht gespeichert werden: " + system_text(folder_in_the_way);
}

// A pack host: pack.toml names index.toml, which lists plain files and one metadata entry.
class PrepareRun : public ::testing::Test {
 protected:
  PrepareRun()
      : home_(tmp_ / "home"), pack_url_("TALVEN_PACK_URL", server_.http_url("/pack/pack.toml")) {
    paths_ = *data_paths();
    write_file(paths_.minecraft_dir / "versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}");
    files_ = {{"mods/a.jar", jar_a}, {"config/b.toml", config}, {"mods/b.jar", jar_b}};
    publish();
    client_ = *net::HttpClient::create(net::launcher_user_agent());
  }

  // Serves the pack with the current files_ (and the optional map mod when `with_optional`).
  void publish(bool with_optional = true,
               std::string versions = "minecraft = \"1.21.1\"\nneoforge = \"21.1.77\"\n") {
    std::string index = "hash-format = \"sha256\"\n";
    for (const auto& [path, bytes] : files_) {
      server_.serve("/pack/" + path, bytes);
      index += "[[files]]\nfile = \"" + path + "\"\nhash = \"" + sha256_hex(bytes) + "\"\n";
    }
    if (with_optional) {
      const std::string meta =
          "name = \"Karte\"\nfilename = \"map.jar\"\n"
          "[download]\nurl = \"" +
          server_.http_url("/cdn/map.jar") + "\"\nhash-format = \"sha256\"\nhash = \"" +
          sha256_hex(optional_jar) +
          "\"\n[option]\noptional = true\ndefault = true\ndescription = \"Zeigt Wege\"\n";
      server_.serve("/pack/mods/map.pw.toml", meta);
      server_.serve("/cdn/map.jar", optional_jar);
      index += "[[files]]\nfile = \"mods/map.pw.toml\"\nmetafile = true\nhash = \"" +
               sha256_hex(meta) + "\"\n";
    }
    index += extra_entries_;
    server_.serve("/pack/index.toml", index);
    server_.serve("/pack/pack.toml",
                  "name = \"Talven III\"\nversion = \"3\"\n[index]\nfile = \"index.toml\"\n"
                  "hash-format = \"sha256\"\nhash = \"" +
                      sha256_hex(index) + "\"\n[versions]\n" + versions);
  }

  // Serves a metadata document beside the index and lists it among the extra entries.
  void add_meta(const std::string& file, const std::string& doc) {
    server_.serve("/pack/" + file, doc);
    extra_entries_ +=
        "[[files]]\nfile = \"" + file + "\"\nmetafile = true\nhash = \"" + sha256_hex(doc) + "\"\n";
  }

  // An optional mod that is off by default, so it is planned and listed but never downloaded.
  static std::string off_option(const std::string& name, const std::string& filename) {
    return "name = \"" + name + "\"\nfilename = \"" + filename +
           "\"\n[download]\nurl = \"https://cdn.invalid/" +
           "x.jar\"\nhash-format = \"sha256\"\nhash = \"" + std::string(64, 'a') +
           "\"\n[option]\noptional = true\n";
  }

  Result<PrepareResult> run(std::chrono::steady_clock::duration lock_wait = default_lock_wait) {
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
    services.lock_wait = lock_wait;
    return block_on(run_prepare(client_, events, paths_, services));
  }

  Installed installed() const {
    return read_json<Installed>(paths_.launcher_dir / "installed.json");
  }
  std::string game(const std::string& path) const { return read_file(paths_.game_dir / path); }
  std::string log() const { return read_file(paths_.launcher_dir / "logs/launcher.log"); }
  void record(Installed state) {
    ASSERT_TRUE(write_json(paths_.launcher_dir / "installed.json", state));
  }

  TempDir tmp_;
  TestServer server_;
  testing::ScopedHome home_;
  ScopedEnv pack_url_;
  DataPaths paths_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::string extra_entries_;  // raw index entries after the generated ones
  std::shared_ptr<net::HttpClient> client_;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<sync::ProgressPayload> progress_;
};

const PackMeta talven3{"Talven III", "3", "1.21.1", "21.1.77"};

TEST_F(PrepareRun, InstallsThePackAndRecordsIt) {
  write_file(paths_.game_dir / "mods/old.jar", "left the pack");
  record(Installed{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"},
                   {"mods/old.jar", "mods/gone.jar"}});

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->pack, talven3);
  EXPECT_FALSE(result->offline);
  EXPECT_EQ(result->options,
            (std::vector<OptionalMod>{{"mods/map.pw.toml", "Karte", "Zeigt Wege", true}}));

  EXPECT_EQ(game("mods/a.jar"), jar_a);
  EXPECT_EQ(game("config/b.toml"), config);
  EXPECT_EQ(game("mods/map.jar"), optional_jar);
  EXPECT_FALSE(fs::exists(paths_.game_dir / "mods/old.jar"));
  EXPECT_EQ(installed(),
            (Installed{talven3, {"config/b.toml", "mods/a.jar", "mods/b.jar", "mods/map.jar"}}));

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
  ASSERT_TRUE(write_json(paths_.launcher_dir / "settings.json",
                         Settings{4, {{"mods/map.pw.toml", false}}}));
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->options,
            (std::vector<OptionalMod>{{"mods/map.pw.toml", "Karte", "Zeigt Wege", false}}));
  EXPECT_FALSE(fs::exists(paths_.game_dir / "mods/map.jar"));
  EXPECT_EQ(installed().files,
            (std::set<std::string>{"config/b.toml", "mods/a.jar", "mods/b.jar"}));
}

// Every failure while the pack is read gives the recorded pack, offline, and changes nothing.
TEST_F(PrepareRun, UnreadablePackFallsBackToTheRecordedPack) {
  const Installed recorded{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}, {"mods/a.jar"}};
  const std::string pack_url = server_.http_url("/pack/pack.toml");
  const std::string meta_url = server_.http_url("/pack/mods/gone.pw.toml");
  const std::string some_hash = sha256_hex("x");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"no neoforge", [&] { publish(true, "minecraft = \"1.21.1\"\n"); },
       "Das Modpack nutzt kein NeoForge."},
      {"metadata host error",
       [&] {
         server_.route("/pack/mods/gone.pw.toml", testing::routes::status(404));
         extra_entries_ = "[[files]]\nfile = \"mods/gone.pw.toml\"\nmetafile = true\nhash = \"" +
                          some_hash + "\"\n";
         publish();
       },
       meta_url + " nicht erreichbar: HTTP status client error (404 Not Found) for url (" +
           meta_url + ")"},
      {"refused entry",
       [&] {
         extra_entries_ = "[[files]]\nfile = \"mods/../evil.jar\"\nhash = \"" + some_hash + "\"\n";
         publish();
       },
       "Das Modpack enthält einen unzulässigen Pfad: mods/../evil.jar"},
      {"pack host error", [&] { server_.route("/pack/pack.toml", testing::routes::status(503)); },
       pack_url +
           " nicht erreichbar: HTTP status server error (503 Service Unavailable) for url (" +
           pack_url + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    extra_entries_.clear();
    publish();
    c.arrange();
    record(recorded);
    fs::remove(paths_.launcher_dir / "logs/launcher.log");
    statuses_.clear();
    const std::string before = read_file(paths_.launcher_dir / "installed.json");

    auto result = run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->offline);
    EXPECT_EQ(result->pack, *recorded.pack);
    EXPECT_TRUE(result->options.empty());
    EXPECT_EQ(read_file(paths_.launcher_dir / "installed.json"), before);
    EXPECT_FALSE(fs::exists(paths_.game_dir / "mods"));
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(statuses_, std::vector<std::string>{"Prüfe Modpack"});
    const std::string line = log();
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(line.substr(25), c.message + "\n");
  }
}

// The plan is ordered by the planned path, byte by byte: not by the metadata document's name,
// not by the display name; a path that begins another comes first; equal paths both stay.
TEST_F(PrepareRun, ThePlanIsSortedByPathInByteOrder) {
  files_.clear();
  add_meta("mods/1.pw.toml", off_option("Umlaut", "ä.jar"));
  add_meta("mods/2.pw.toml", off_option("Longer", "a.jar.disabled"));
  add_meta("mods/3.pw.toml", off_option("Prefix", "a.jar"));
  add_meta("mods/4.pw.toml", off_option("Capital", "Z.jar"));
  add_meta("mods/5.pw.toml", off_option("Twin", "twin.jar"));
  add_meta("mods/6.pw.toml", off_option("Small", "z.jar"));
  add_meta("mods/7.pw.toml", off_option("Twin", "twin.jar"));
  publish(false);

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> names;
  for (const auto& option : result->options) names.push_back(option.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Capital", "Prefix", "Longer", "Twin", "Twin", "Small",
                                             "Umlaut"}));
  ASSERT_EQ(result->options.size(), 7u);
  EXPECT_EQ((std::set<std::string>{result->options[3].id, result->options[4].id}),
            (std::set<std::string>{"mods/5.pw.toml", "mods/7.pw.toml"}));
  EXPECT_TRUE(progress_.empty());
}

// The first failing entry ends the stage at once; an entry still fetching is abandoned.
TEST_F(PrepareRun, TheFirstFailingEntryEndsThePackReading) {
  struct Gate {
    std::atomic<bool> inside{false}, finished{false}, peer_closed{false};
  };
  auto gate = std::make_shared<Gate>();
  const std::string slow_doc = off_option("Langsam", "slow.jar");
  server_.route("/pack/mods/slow.pw.toml", [gate, slow_doc](testing::Exchange& ex) {
    gate->inside = true;
    gate->peer_closed = ex.wait_for_peer_close(std::chrono::seconds(120));
    if (!gate->peer_closed) ex.respond(200, slow_doc);
    gate->finished = true;
  });
  // Fails only once the slow document is being fetched.
  server_.route("/pack/mods/gone.pw.toml", [gate](testing::Exchange& ex) {
    for (int i = 0; i < 120000 && !gate->inside.load(); ++i) ex.wait(std::chrono::milliseconds(1));
    ex.respond(404);
  });
  extra_entries_ = "[[files]]\nfile = \"mods/slow.pw.toml\"\nmetafile = true\nhash = \"" +
                   sha256_hex(slow_doc) +
                   "\"\n[[files]]\nfile = \"mods/gone.pw.toml\"\nmetafile = true\nhash = \"" +
                   sha256_hex("x") + "\"\n";
  publish();

  auto result = run();
  ASSERT_FALSE(result);
  const std::string gone = server_.http_url("/pack/mods/gone.pw.toml");
  EXPECT_EQ(
      result.error(),
      gone + " nicht erreichbar: HTTP status client error (404 Not Found) for url (" + gone + ")");
  EXPECT_TRUE(gate->inside.load());
  for (int i = 0; i < 150000 && !gate->finished.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gate->peer_closed.load()) << "the slow fetch should have been abandoned";
  EXPECT_FALSE(fs::exists(paths_.launcher_dir / "installed.json"));
}

TEST_F(PrepareRun, FailuresOutsideThePackReadingAreNeverOffline) {
  const Installed recorded{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}, {"mods/a.jar"}};
  std::optional<ScopedEnv> bad_address;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"invalid pack address",
       [&] { bad_address.emplace("TALVEN_PACK_URL", "nicht eine Adresse"); },
       "Ungültige Modpack-Adresse nicht eine Adresse: relative URL without a base"},
      {"game folder is a file", [&] { write_file(paths_.game_dir, "not a folder"); },
       "Spielordner konnte nicht angelegt werden: " + system_text(file_in_the_way)},
      {"on-disk check", [&] { fs::create_directories(paths_.game_dir / "mods/a.jar/inside"); },
       "mods/a.jar konnte nicht gelesen werden: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(paths_.game_dir);
    bad_address.reset();
    record(recorded);
    c.arrange();
    const std::string before = read_file(paths_.launcher_dir / "installed.json");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(read_file(paths_.launcher_dir / "installed.json"), before);
    EXPECT_FALSE(fs::exists(paths_.launcher_dir / "logs/launcher.log"))
        << "the command logs, not the run";
  }
}

TEST_F(PrepareRun, FailuresWithoutARecordedPack) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"no neoforge", [&] { publish(true, "minecraft = \"1.21.1\"\n"); },
       "Das Modpack nutzt kein NeoForge."},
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

TEST_F(PrepareRun, AFailedDownloadKeepsEverythingElse) {
  write_file(paths_.game_dir / "mods/old.jar", "left the pack");
  record(Installed{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}, {"mods/old.jar"}});
  server_.route("/pack/mods/b.jar", testing::routes::status(404));

  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("b.jar: ")) << result.error();
  // The arrivals are recorded beside the earlier files; the pack and the stale file stay.
  EXPECT_EQ(installed(),
            (Installed{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"},
                       {"config/b.toml", "mods/a.jar", "mods/map.jar", "mods/old.jar"}}));
  EXPECT_TRUE(fs::exists(paths_.game_dir / "mods/old.jar"));
  EXPECT_EQ(progress_.size(), 4u);
}

// A pack host that sends without end, or trickles: every document and file ends with its own
// message soon, at bounds and a speed floor made small for the test (the launcher's are build
// settings), and no temporary file stays behind.
TEST_F(PrepareRun, APackHostThatSendsWithoutEndOrTrickles) {
  net::HttpClientOptions options;
  options.user_agent = net::launcher_user_agent();
  options.limits = {.document = 64 * 1024, .memory = 1 << 20, .streamed = 2 << 20};
  options.speed_floor = {.bytes_per_second = 1024, .over = std::chrono::seconds(1)};
  client_ = *net::HttpClient::create(std::move(options));
  const testing::Handler endless = [](testing::Exchange& ex) {
    ex.respond_head(200, {{"Connection", "close"}});
    const std::string piece(64 * 1024, 'x');
    while (ex.write(piece)) {
    }
  };
  const auto refused = [&](const std::string& path, const std::string& bound) {
    const std::string address = server_.http_url(path);
    return address + " nicht erreichbar: request or response body error (larger than " + bound +
           ") for url (" + address + ")";
  };
  const auto broken_off = [&](const std::string& name, const std::string& path,
                              const std::string& why) {
    return name + ": Download abgebrochen (request or response body error (" + why + ") for url (" +
           server_.http_url(path) + ")). Erneut versuchen startet ihn neu.";
  };
  struct Case {
    std::string path;
    testing::Handler handler;
    std::string error;
  };
  const Case cases[] = {
      {"/pack/pack.toml", endless, refused("/pack/pack.toml", "64 KiB")},
      {"/pack/index.toml", endless, refused("/pack/index.toml", "1 MiB")},
      {"/pack/mods/map.pw.toml", endless, refused("/pack/mods/map.pw.toml", "64 KiB")},
      {"/pack/mods/a.jar", endless, broken_off("a.jar", "/pack/mods/a.jar", "larger than 2 MiB")},
      // Ten bytes a second, where the whole file would take hours.
      {"/pack/mods/b.jar",
       testing::routes::slow(pattern_bytes(100'000, 3), 1, std::chrono::milliseconds(100)),
       broken_off("b.jar", "/pack/mods/b.jar", "slower than 1 KiB/s for 1 s")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(paths_.game_dir);
    publish();
    server_.route(c.path, c.handler);
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(paths_.game_dir / ".talven-download"));
    if (fs::exists(paths_.game_dir / "mods")) {
      for (const auto& entry : fs::directory_iterator(paths_.game_dir / "mods")) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
      }
    }
  }
}

// The record is written before the downloads too; when that fails, nothing is downloaded, since
// files would arrive that no record knows of.
TEST_F(PrepareRun, ARecordThatCannotBeWrittenStopsTheRunBeforeItsDownloads) {
  // A folder where the record belongs reads as no record and cannot be replaced by a file.
  write_file(paths_.launcher_dir / "installed.json/keep", "");
  server_.route("/pack/mods/b.jar", testing::routes::status(404));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), not_saved(paths_.launcher_dir / "installed.json"));
  EXPECT_TRUE(progress_.empty());
  EXPECT_FALSE(fs::exists(paths_.game_dir / "mods"));
}

// With nothing new to record before the downloads, the record written at the end still
// replaces a download's error when it cannot be written.
TEST_F(PrepareRun, ARecordThatCannotBeWrittenTakesThePlaceOfTheDownloadError) {
  ASSERT_TRUE(run());
  fs::remove(paths_.game_dir / "mods/b.jar");
  server_.route("/pack/mods/b.jar", [this](testing::Exchange& ex) {
    fs::remove(paths_.launcher_dir / "installed.json");
    write_file(paths_.launcher_dir / "installed.json/keep", "");
    ex.respond(404);
  });
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), not_saved(paths_.launcher_dir / "installed.json"));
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
  EXPECT_EQ(result.error(), "mods/stuck konnte nicht gelöscht werden: " + system_text(not_empty));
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

  // An offline answer is stored like any other; only the run's own line is logged.
  const PackMeta older{"Talven III", "2", "1.21.1", "21.1.70"};
  record(Installed{older, {}});
  auto offline = block_on(prepare(state, PrepareEvents{}, services));
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_TRUE(offline->offline);
  EXPECT_EQ(state.pack.copy(), older);
  const std::string lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);

  testing::ScopedHome no_home(std::nullopt);
  auto no_folder = block_on(prepare(state, PrepareEvents{}, services));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Benutzerordner für App-Daten nicht gefunden.");
}

// A pack that lists one file and that file again under its temporary name: each keeps its
// own bytes, and the record lists both.
TEST_F(PrepareRun, AFileBesideItsOwnTemporaryName) {
  const std::string part_bytes = pattern_bytes(300000, 21);
  files_ = {{"mods/a.jar", jar_a}, {"mods/a.jar.part", part_bytes}, {"mods/b.jar", jar_b}};
  publish(false);
  write_file(paths_.game_dir / "mods/b.jar.part", "the player's own file");
  write_file(paths_.game_dir / ".talven-download/7.part", "left by a run that was stopped");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto result = run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(game("mods/a.jar"), jar_a);
    EXPECT_TRUE(game("mods/a.jar.part") == part_bytes) << "size " << game("mods/a.jar.part").size();
    EXPECT_EQ(game("mods/b.jar"), jar_b);
    EXPECT_EQ(game("mods/b.jar.part"), "the player's own file");
    EXPECT_EQ(installed().files,
              (std::set<std::string>{"mods/a.jar", "mods/a.jar.part", "mods/b.jar"}));
    if (round == 0)
      fs::remove(paths_.game_dir / "mods/a.jar");  // the second round downloads it again
  }
  // No temporary file or folder of ours is left in the game folder.
  std::set<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(paths_.game_dir)) {
    left.insert(fs::relative(entry.path(), paths_.game_dir).generic_string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"mods", "mods/a.jar", "mods/a.jar.part", "mods/b.jar",
                                         "mods/b.jar.part"}));
}

// A ".talven-download" of the player's, file or folder, is left as it is; the downloads take the
// next free name and leave nothing behind.
TEST_F(PrepareRun, ThePlayersOwnTemporaryFolderNameIsLeftAlone) {
  const fs::path dir = paths_.game_dir;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::map<std::string, std::string> kept;  // path in the game folder -> its content
  };
  bool arranged = true;  // false: this user may not make links here
  const Case cases[] = {
      {"a file",
       [&] { write_file(dir / ".talven-download", "meine Notizen"); },
       {{".talven-download", "meine Notizen"}}},
      {"a folder of the player's",
       [&] { write_file(dir / ".talven-download/notes.txt", "n"); },
       {{".talven-download/notes.txt", "n"}}},
      {"a folder with a name like ours inside",
       [&] {
         write_file(dir / ".talven-download/1.part", "mine too");
         write_file(dir / ".talven-download/sub/x", "x");
       },
       {{".talven-download/1.part", "mine too"}, {".talven-download/sub/x", "x"}}},
      {"a link to a folder elsewhere",
       [&] {
         write_file(tmp_ / "elsewhere/2.part", "mine");
         fs::create_directories(dir);
         arranged = testing::link_folder(tmp_ / "elsewhere", dir / ".talven-download");
       },
       {{".talven-download/2.part", "mine"}}},
      {"the next name taken too",
       [&] {
         write_file(dir / ".talven-download", "a");
         write_file(dir / ".talven-download-2/b", "b");
       },
       {{".talven-download", "a"}, {".talven-download-2/b", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::remove(paths_.launcher_dir / "installed.json");
    arranged = true;
    c.arrange();
    if (!arranged) continue;
    auto result = run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(game("mods/a.jar"), jar_a);
    EXPECT_EQ(game("mods/map.jar"), optional_jar);
    std::set<std::string> expected_top;
    for (const auto& [path, content] : c.kept) {
      EXPECT_EQ(read_file(dir / path), content) << path;
      expected_top.insert(path.substr(0, path.find('/')));
    }
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".talven-download")) top.insert(name);
    }
    EXPECT_EQ(top, expected_top);
  }
}

// One path holds one file: of the entries planned at one path, the last in plan order (the
// index's order) is the one downloaded, checked and recorded, run after run. The earlier ones are
// never fetched, so the file does not change between runs.
TEST_F(PrepareRun, OfEntriesAtOnePathTheLastOneStaysRunAfterRun) {
  struct Entry {
    bool meta;
    bool fails_first = false;  // its download answers 503 the first time
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"plain, then metadata", {{false}, {true}}},
      {"metadata, then plain", {{true}, {false}}},
      {"metadata, plain, metadata", {{true}, {false}, {true}}},
      {"plain, metadata, plain", {{false}, {true}, {false}}},
      {"the last one fails on the first run", {{false}, {true, true}}},
      {"an earlier one fails on the first run", {{true, true}, {false}, {true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(paths_.game_dir);
    fs::remove(paths_.launcher_dir / "installed.json");
    files_.clear();
    extra_entries_.clear();
    std::vector<std::string> targets;  // where each entry's file is downloaded from
    std::string last_bytes, last_name;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const std::string n = std::to_string(i);
      const std::string bytes = pattern_bytes(200000 + i, static_cast<std::uint32_t>(40 + i));
      std::string target;
      if (c.entries[i].meta) {
        target = "/cdn/x" + n + ".jar";
        last_name = "Variante " + n;
        add_meta("mods/x" + n + ".pw.toml",
                 "name = \"" + last_name + "\"\nfilename = \"x.jar\"\n[download]\nurl = \"" +
                     server_.http_url(target) + "\"\nhash-format = \"sha256\"\nhash = \"" +
                     sha256_hex(bytes) + "\"\n");
      } else {
        target = "/pack/files/x" + n + ".jar";
        last_name = "x.jar";
        extra_entries_ += "[[files]]\nfile = \"files/x" + n +
                          ".jar\"\nalias = \"mods/x.jar\"\nhash = \"" + sha256_hex(bytes) + "\"\n";
      }
      if (c.entries[i].fails_first) {
        auto asked = std::make_shared<std::atomic<int>>(0);
        server_.route(target, [asked, bytes](testing::Exchange& ex) {
          if ((*asked)++ == 0) {
            ex.respond(503);
          } else {
            ex.respond(200, bytes);
          }
        });
      } else {
        server_.serve(target, bytes);
      }
      targets.push_back(target);
      last_bytes = bytes;
    }
    publish(false);
    const std::size_t requests_before = server_.requests().size();
    const bool last_fails_first = c.entries.back().fails_first;

    for (int round = 1; round <= 4; ++round) {
      SCOPED_TRACE("run " + std::to_string(round));
      progress_.clear();
      auto result = run();
      if (round == 1 && last_fails_first) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(last_name + ": Download fehlgeschlagen ("))
            << result.error();
        EXPECT_FALSE(fs::exists(paths_.game_dir / "mods/x.jar")) << "an earlier entry arrived";
        EXPECT_EQ(progress_.size(), 1u);
        continue;
      }
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(game("mods/x.jar") == last_bytes) << "size " << game("mods/x.jar").size();
      EXPECT_EQ(installed(), (Installed{talven3, {"mods/x.jar"}}));
      const bool downloads = round == 1 || (round == 2 && last_fails_first);
      EXPECT_EQ(progress_.size(), downloads ? 1u : 0u);
    }
    const auto requests = server_.requests();
    for (std::size_t r = requests_before; r < requests.size(); ++r) {
      for (std::size_t i = 0; i + 1 < targets.size(); ++i) {
        EXPECT_NE(requests[r].target, targets[i]) << "an earlier entry was downloaded";
      }
    }
  }
}

// A process with standard input on a pipe, for holding the run's lock from outside.
#ifdef _WIN32
// tests/support/lock_holder.cpp: LockFileEx over the whole file until its standard input ends.
struct LockHolder {
  explicit LockHolder(const fs::path& file)
      : child(TALVEN_LOCK_HOLDER, std::vector<std::wstring>{file.wstring()}) {
    EXPECT_EQ(child.read_line(), "locked");
  }
  void release() { child.wait(); }
  testing::ChildProcess child;
};
#else
struct LockHolder {
  pid_t pid = -1;
  int in = -1;

  // flock(1) takes the lock, says so, and holds it until its standard input ends.
  explicit LockHolder(const fs::path& file) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    const std::string path = file.string();
    const char* argv[] = {"/usr/bin/flock",
                          "-o",
                          "-x",
                          path.c_str(),
                          "/bin/sh",
                          "-c",
                          "echo locked; exec cat >/dev/null",
                          nullptr};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    char c = 0;
    std::string line;
    while (::read(from[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from[0]);
    EXPECT_EQ(line, "locked");
  }
  void release() {
    if (in < 0) return;
    ::close(std::exchange(in, -1));
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ~LockHolder() { release(); }
};
#endif

// A second launcher's run waits while another process works on the game folder, and tells the
// page that it is checking the pack meanwhile.
TEST_F(PrepareRun, ARunWaitsForAnotherLaunchersRun) {
  fs::create_directories(paths_.launcher_dir);
  LockHolder other(paths_.launcher_dir / "prepare.lock");
  auto waiting = std::async(std::launch::async, [this] { return run(); });
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return !statuses_.empty();
  })) << "no word while waiting";
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  EXPECT_TRUE(server_.requests().empty()) << "the run went ahead while the game folder was locked";
  EXPECT_FALSE(fs::exists(paths_.game_dir / "mods"));
  other.release();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = waiting.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(game("mods/a.jar"), jar_a);
  EXPECT_EQ(statuses_, std::vector<std::string>{"Prüfe Modpack"});
}

// A launcher that holds the game folder and is stopped (or hangs) keeps a later one waiting only
// so long; then the later one says why and touches nothing.
TEST_F(PrepareRun, AStoppedLauncherHoldsUpAnotherOnlySoLong) {
  record(Installed{PackMeta{"Talven III", "2", "1.21.1", "21.1.70"}, {"mods/a.jar"}});
  const std::string before = read_file(paths_.launcher_dir / "installed.json");
  LockHolder other(paths_.launcher_dir / "prepare.lock");
#ifndef _WIN32
  ASSERT_EQ(::kill(other.pid, SIGSTOP), 0);
#endif  // on Windows the holder simply never lets go, which looks the same from here
  auto waiting = std::async(std::launch::async, [this] { return run(std::chrono::seconds(1)); });
  const bool ended = waiting.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
#ifndef _WIN32
  ::kill(other.pid, SIGCONT);
#endif
  other.release();  // lets a run that would wait for ever go on, so the test can end
  ASSERT_TRUE(ended) << "still waiting";
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), another_run_message);
  EXPECT_EQ(statuses_, std::vector<std::string>{"Prüfe Modpack"});
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(paths_.game_dir / "mods"));
  EXPECT_EQ(read_file(paths_.launcher_dir / "installed.json"), before);
}

// Runs that wait for the lock hold no worker thread, even more of them than there are workers.
TEST_F(PrepareRun, WaitingRunsLeaveTheWorkersFree) {
  fs::create_directories(paths_.launcher_dir);
  auto holder = FileLock::open(paths_.launcher_dir / "prepare.lock");
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->try_lock(), true);
  std::vector<std::future<Result<PrepareResult>>> runs;
  for (std::size_t i = 0; i < runtime::worker_count() + 2; ++i) {
    runs.push_back(std::async(std::launch::async, [this] { return run(); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto probe = std::async(std::launch::async,
                          [] { return block_on([]() -> runtime::Task<int> { co_return 7; }()); });
  EXPECT_EQ(probe.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(server_.requests().empty());
  holder->unlock();
  for (auto& r : runs) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto result = r.get();
    EXPECT_TRUE(result) << result.error();
  }
}

// Two runs started together (two windows): one works, the other then finds everything in place.
TEST_F(PrepareRun, TwoRunsAtOnceDownloadEachFileOnce) {
  std::atomic<int> gets{0};
  for (const auto& [path, bytes] : files_) {
    server_.route("/pack/" + path, [&gets, body = bytes](testing::Exchange& ex) {
      ++gets;
      ex.wait(std::chrono::milliseconds(100));
      ex.respond(200, body);
    });
  }
  auto first = std::async(std::launch::async, [this] { return run(); });
  auto second = std::async(std::launch::async, [this] { return run(); });
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(gets.load(), 3);
  EXPECT_EQ(progress_.size(), 4u);
  EXPECT_EQ(game("mods/a.jar"), jar_a);
  EXPECT_EQ(installed(),
            (Installed{talven3, {"config/b.toml", "mods/a.jar", "mods/b.jar", "mods/map.jar"}}));
}

// A run stopped in the middle of its downloads has recorded every path it may have written,
// so the next pack version removes what it no longer wants.
TEST_F(PrepareRun, FilesOfAnInterruptedRunAreRemovedLater) {
  files_ = {
      {"mods/mod01-1.0.jar", jar_a}, {"mods/mod02-1.0.jar", jar_b}, {"config/b.toml", config}};
  server_.serve("/pack/mods/mod02-1.0.jar", jar_b);
  publish();
  // The config never finishes, so the run never gets to write its record at the end.
  server_.route("/pack/config/b.toml", testing::routes::stall_after(config, 3));
  {
    runtime::TaskSet<PrepareResult> runs;
    PrepareServices services;
    runs.spawn(run_prepare(client_, PrepareEvents{}, paths_, services));
    ASSERT_TRUE(eventually([&] {
      return fs::exists(paths_.game_dir / "mods/mod01-1.0.jar") &&
             fs::exists(paths_.game_dir / "mods/mod02-1.0.jar") &&
             fs::exists(paths_.game_dir / "mods/map.jar");
    }));
    block_on(runs.shutdown());  // the launcher is closed
  }
  EXPECT_FALSE(installed().pack);

  // The next pack version, with the optional mod switched off meanwhile.
  files_ = {{"mods/mod01-1.1.jar", jar_b}, {"config/b.toml", config}};
  server_.serve("/pack/config/b.toml", config);
  publish();
  ASSERT_TRUE(write_json(paths_.launcher_dir / "settings.json",
                         Settings{4, {{"mods/map.pw.toml", false}}}));
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  std::set<std::string> mods;
  for (const auto& entry : fs::directory_iterator(paths_.game_dir / "mods"))
    mods.insert(platform::path_to_utf8(entry.path().filename()));
  EXPECT_EQ(mods, (std::set<std::string>{"mod01-1.1.jar"}));
  EXPECT_EQ(installed(), (Installed{talven3, {"config/b.toml", "mods/mod01-1.1.jar"}}));
}

// A running shell as far as the prepare command sees it: it records what goes to the page.
class RecordingHost : public shell::Host {
 public:
  void emit(std::string event, std::string payload_json) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::move(event), std::move(payload_json));
  }
  const shell::Context& context() const override { return context_; }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;

 private:
  shell::Context context_;
};

TEST_F(PrepareRun, ThePageCommandSendsEventsThroughTheAppHandleAndStoresThePack) {
  auto host = std::make_shared<RecordingHost>();
  auto state = std::make_shared<AppState>(client_);
  auto managed = std::make_shared<shell::ManagedState>();
  managed->manage(state);
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answered = answer->get_future();
  shell::Reply reply([answer](bool ok, std::string text) {
    answer->set_value({ok, std::move(text)});
  });
  shell::Call call{"prepare", "{}", shell::AppHandle(host), managed, reply};
  ASSERT_TRUE(invoke_handler(call));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [ok, text] = answered.get();
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(
      text,
      R"({"pack":{"name":"Talven III","version":"3","minecraft":"1.21.1","neoforge":"21.1.77"},)"
      R"("options":[{"id":"mods/map.pw.toml","name":"Karte","description":"Zeigt Wege","enabled":true}],)"
      R"("offline":false})");
  EXPECT_EQ(state->pack.copy(), talven3);

  std::lock_guard lock(host->mutex);
  ASSERT_EQ(host->events.size(), 5u);
  EXPECT_EQ(host->events[0], (std::pair<std::string, std::string>{"status", "\"Prüfe Modpack\""}));
  std::set<std::uint64_t> done;
  std::multiset<std::string> current;
  for (std::size_t i = 1; i < host->events.size(); ++i) {
    const auto& [event, payload] = host->events[i];
    EXPECT_EQ(event, "progress");
    const auto json = nlohmann::ordered_json::parse(payload);
    ASSERT_EQ(json.size(), 3u) << payload;
    auto member = json.begin();
    EXPECT_EQ(member.key(), "done");
    done.insert(member.value().get<std::uint64_t>());
    EXPECT_EQ((++member).key(), "total");
    EXPECT_EQ(member.value(), 4);
    EXPECT_EQ((++member).key(), "current");
    current.insert(member.value().get<std::string>());
    EXPECT_EQ(json.dump(), payload) << "compact";
  }
  EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(current, (std::multiset<std::string>{"Karte", "a.jar", "b.jar", "b.toml"}));
}

#ifdef _WIN32
// A virus scanner opens each file of the game folder after a write and shares nothing while it
// looks: tests/support/lock_holder.cpp -x holds the file that way until its input ends.
TEST_F(PrepareRun, TheCheckWaitsForAScannerThatLetsGo) {
  ASSERT_TRUE(run());
  const auto held = paths_.game_dir / "mods/a.jar";
  {
    testing::ChildProcess scanner(TALVEN_LOCK_HOLDER, {L"-x", held.wstring()});
    ASSERT_EQ(scanner.read_line(), "open");
    std::thread lets_go([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      scanner.close_input();
    });
    auto result = run();
    lets_go.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->offline);
    EXPECT_EQ(scanner.wait(), 0);
  }
  // One that keeps the file: the run ends after a bounded wait with the system's words.
  testing::ChildProcess keeper(TALVEN_LOCK_HOLDER, {L"-x", held.wstring()});
  ASSERT_EQ(keeper.read_line(), "open");
  auto result = run();
  keeper.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "mods/a.jar konnte nicht gelesen werden: " +
                                platform::windows_error(ERROR_SHARING_VIOLATION).message());
  EXPECT_EQ(game("mods/a.jar"), jar_a);
}

// The short (8.3) name the file system gives a file, as the file's last piece; the long name
// itself when the file system makes none.
std::string short_name_of(const fs::path& file) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = ::GetShortPathNameW(file.c_str(), buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return platform::path_to_utf8(file.filename());
  return platform::path_to_utf8(fs::path(std::wstring(buffer, n)).filename());
}

// The file system takes a file's short name for the file: a pack path in that form is refused
// before anything is written, so it reaches neither a file of the pack nor one of the player's,
// and a recorded one is never deleted.
TEST_F(PrepareRun, AShortNameNeverReachesTheFileItBelongsTo) {
  const std::string long_config = "the pack's long-named configuration\n";
  files_.emplace_back("config/LongConfigFileName.toml", long_config);
  publish();
  ASSERT_TRUE(run());
  write_file(paths_.game_dir / "config/MyOwnSettings.txt", "mine");
  const std::string pack_short = short_name_of(paths_.game_dir / "config/LongConfigFileName.toml");
  const std::string player_short = short_name_of(paths_.game_dir / "config/MyOwnSettings.txt");
  if (pack_short == "LongConfigFileName.toml") GTEST_SKIP() << "no short names on this file system";
  // What makes them aliases: the short names open the long-named files.
  ASSERT_EQ(game("CONFIG/" + pack_short), long_config);
  ASSERT_EQ(game("config/" + player_short), "mine");
  const Installed installed_before = installed();

  for (const std::string& alias : {"CONFIG/" + pack_short, "config/" + player_short}) {
    SCOPED_TRACE(alias);
    const auto saved = files_;
    files_.emplace_back(alias, "the pack's other content");
    publish();
    fs::remove(paths_.launcher_dir / "logs/launcher.log");
    auto result = run();
    // The pack cannot be read, and an earlier one is recorded: that one, offline.
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->offline);
    EXPECT_EQ(log().substr(25), "Das Modpack enthält einen unzulässigen Pfad: " + alias + "\n");
    EXPECT_EQ(game("config/LongConfigFileName.toml"), long_config);
    EXPECT_EQ(game("config/MyOwnSettings.txt"), "mine");
    EXPECT_EQ(installed(), installed_before);
    files_ = saved;
  }

  // A short name recorded as installed (by an older launcher) that leaves the record: the file
  // it names stays, since the pack still has it under its long name.
  Installed with_alias = installed_before;
  with_alias.files.insert("CONFIG/" + pack_short);
  record(with_alias);
  publish();
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->offline);
  EXPECT_EQ(game("config/LongConfigFileName.toml"), long_config);
  EXPECT_EQ(installed(), installed_before);
}
#endif

}  // namespace
}  // namespace talven::app

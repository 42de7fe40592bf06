#include "sync/download.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "file_systems.hpp"
#include "http_server.hpp"
#include "loopback_client.hpp"
#include "platform/files.hpp"
#include "runtime/runtime.hpp"
#include "sync/sync_files.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::sync {
namespace {

using namespace std::chrono_literals;
using pack::PlannedFile;
using talven::testing::eventually;
using talven::testing::Exchange;
using talven::testing::pattern_bytes;
using talven::testing::read_file;
using talven::testing::TempDir;
using talven::testing::TestServer;
using talven::testing::write_file;
namespace routes = talven::testing::routes;
namespace fs = std::filesystem;

std::shared_ptr<net::HttpClient> make_client() {
  net::HttpClientOptions options = talven::testing::loopback_client_options();
  options.stream_buffer_limit = 64 * 1024;  // small, so big bodies push back on the server
  return talven::testing::loopback_client(std::move(options));
}

class Downloads : public ::testing::Test {
 protected:
  TestServer server;
  std::shared_ptr<net::HttpClient> client = make_client();
  TempDir game;
  std::shared_ptr<runtime::AsyncSemaphore> permits = std::make_shared<runtime::AsyncSemaphore>(4);
  std::shared_ptr<std::atomic<std::uint64_t>> done =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex events_mutex;
  std::vector<ProgressPayload> events;
  std::vector<std::size_t> free_permits_at_event;

  ProgressSink sink() {
    return [this](const ProgressPayload& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back(payload);
      free_permits_at_event.push_back(permits->available());
    };
  }

  PlannedFile file(std::string path, std::string_view content, std::string url_path,
                   bool tls = false, std::string name = {}) {
    if (name.empty()) name = path.substr(path.rfind('/') + 1);
    auto address = net::Url::parse(server.url(tls, url_path));
    if (!address) throw std::runtime_error(address.error());
    return PlannedFile{std::move(path),     std::move(name),
                       std::move(*address), ExpectedHash{sha256_hex(content), HashFormat::sha256},
                       std::nullopt,        false};
  }

  // The temporary file of the n-th download, in the downloads' own folder.
  fs::path temp(std::size_t n = 0) const {
    return game / ".talven-download" / (std::to_string(n) + ".part");
  }

  runtime::Task<Result<std::string>> start(PlannedFile planned, std::uint64_t total = 1,
                                           std::size_t n = 0) {
    return download_file(game.path(), std::move(planned), temp(n), permits, client, sink(), done,
                         total);
  }

  Result<std::string> run(PlannedFile planned) {
    return runtime::block_on(start(std::move(planned)));
  }

  // Runs the files the way the prepare run does: all started at once, results as they finish.
  std::vector<Result<std::string>> run_all(std::vector<PlannedFile> files) {
    runtime::TaskSet<std::string> set;
    const auto total = static_cast<std::uint64_t>(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) set.spawn(start(std::move(files[i]), total, i));
    auto drain = [](runtime::TaskSet<std::string>* tasks)
        -> runtime::Task<std::vector<Result<std::string>>> {
      std::vector<Result<std::string>> all;
      while (auto result = co_await tasks->next()) all.push_back(std::move(*result));
      co_return all;
    };
    return runtime::block_on(drain(&set));
  }
};

TEST_F(Downloads, FileArrivesOverHttpAndHttps) {
  const std::string body = pattern_bytes(3 * 1024 * 1024 + 17, 7);
  server.serve("/files/big.jar", body);
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const fs::path target = game / "mods/deep/big.jar";
    fs::remove(target);
    // What an interrupted earlier download left is overwritten from the start.
    write_file(temp(), pattern_bytes(4 * 1024 * 1024, 9));
    // A file beside the target under the target's name plus ".part" belongs to someone else.
    write_file(part_path(target), "not ours");
    auto got = run(file("mods/deep/big.jar", body, "/files/big.jar", tls, "Big Mod"));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, "mods/deep/big.jar");
    EXPECT_TRUE(read_file(target) == body);
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_EQ(read_file(part_path(target)), "not ours");
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (ProgressPayload{1, 1, "Big Mod"}));
  EXPECT_EQ(events[1], (ProgressPayload{2, 1, "Big Mod"}));
  EXPECT_EQ(permits->available(), 4u);

  // An empty body is a file like any other when the digest says so.
  server.serve("/files/empty.txt", "");
  write_file(game / "empty.txt", "something");
  auto empty = run(file("empty.txt", "", "/files/empty.txt"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(fs::file_size(game / "empty.txt"), 0u);
}

TEST_F(Downloads, FailedTransfersLeaveTheTargetAndNoPartFile) {
  const std::string good = "the right bytes";
  struct Case {
    std::string label;
    talven::testing::Handler handler;
    std::string prefix, suffix;
  };
  const std::vector<Case> cases = {
      {"404", routes::status(404), "Mod: Download fehlgeschlagen (HTTP status client error (404",
       "). Erneut versuchen startet ihn neu."},
      {"500", routes::status(503), "Mod: Download fehlgeschlagen (HTTP status server error (503",
       "). Erneut versuchen startet ihn neu."},
      {"digest", routes::bytes("the wrong bytes"),
       "Mod: Prüfsumme falsch. Erneut versuchen lädt die Datei neu.", ""},
      {"cut short", routes::cut_short(pattern_bytes(300000, 3), 100000),
       "Mod: Download abgebrochen (request or response body error for url (",
       "). Erneut versuchen startet ihn neu."},
      {"reset", routes::reset_after(pattern_bytes(300000, 4), 1000), "Mod: Download abgebrochen (",
       "). Erneut versuchen startet ihn neu."},
  };
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + (tls ? " https" : " http"));
      server.route("/files/f.jar", c.handler);
      write_file(game / "mods/f.jar", "old contents");
      write_file(temp(), "stale part");
      auto got = run(file("mods/f.jar", good, "/files/f.jar", tls, "Mod"));
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
      EXPECT_TRUE(got.error().ends_with(c.suffix)) << got.error();
      if (c.suffix.empty()) {
        EXPECT_EQ(got.error(), c.prefix);
      }
      EXPECT_EQ(read_file(game / "mods/f.jar"), "old contents");
      EXPECT_FALSE(fs::exists(temp()));
    }
  }
  // Each failed file is still counted and reported under its name.
  ASSERT_EQ(events.size(), 2 * cases.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], (ProgressPayload{i + 1, 1, "Mod"}));
  }
  EXPECT_EQ(permits->available(), 4u);
}

TEST_F(Downloads, TemporaryFileFailuresGiveTheSystemsText) {
  const std::string body = pattern_bytes(200000, 11);
  server.serve("/files/local.jar", body);
  const fs::path target = game / "mods/local.jar";
  const fs::path part = temp();
  struct Case {
    std::string label;
    std::function<void()> block_part;
    std::string cause;  // the system's text
    bool part_left;     // the removal after the failure is attempted, its outcome ignored
  };
  const std::vector<Case> cases = {
  // Cannot be created: a non-empty folder has the temporary file's name.
  // Windows answers a folder in a file's place with "access denied".
#ifdef _WIN32
      {"create", [&] { write_file(part / "inside", "x"); },
       platform::windows_error(ERROR_ACCESS_DENIED).message(), true},
#else
      {"create", [&] { write_file(part / "inside", "x"); },
       std::make_error_code(std::errc::is_a_directory).message(), true},
#endif
#ifndef _WIN32
      // Takes no byte: every write, or at the latest the flush, fails; nothing unverified lands.
      // (Windows has no device that refuses every write.)
      {"write", [&] { fs::create_symlink("/dev/full", part); },
       std::make_error_code(std::errc::no_space_on_device).message(), false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(part);
    write_file(target, "old contents");
    fs::create_directories(part.parent_path());
    c.block_part();
    auto got = run(file("mods/local.jar", body, "/files/local.jar", false, "Local"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Local: " + c.cause);
    EXPECT_EQ(read_file(target), "old contents");
    EXPECT_EQ(fs::exists(fs::symlink_status(part)), c.part_left);
  }
  ASSERT_EQ(events.size(), cases.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], (ProgressPayload{i + 1, 1, "Local"}));
  }
  EXPECT_EQ(permits->available(), 4u);
}

TEST_F(Downloads, TargetThatCannotBeReplacedKeepsTheVerifiedPart) {
  const std::string body = "verified";
  server.serve("/files/held.jar", body);
  // A non-empty folder where the file goes cannot be renamed over, like a file the game holds.
  write_file(game / "mods/held.jar/inside", "x");
  auto got = run(file("mods/held.jar", body, "/files/held.jar", false, "Held"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Held: konnte nicht gespeichert werden (")) << got.error();
  EXPECT_TRUE(got.error().ends_with("). Läuft Minecraft noch?")) << got.error();
  EXPECT_EQ(read_file(temp()), body);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (ProgressPayload{1, 1, "Held"}));

  // A file where a folder must go: the system's text, nothing requested.
  write_file(game / "blocker", "file");
  got = run(file("blocker/x.jar", body, "/files/held.jar", false, "X"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().substr(0, 3), "X: ");
  EXPECT_EQ(got.error().find("Download"), std::string::npos) << got.error();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(events.size(), 2u);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(platform::path_to_utf8(entry.path().filename()));
  }
  return names;
}

// The player's mods folder is a link to another disk, which the downloads' temporary folder is
// not on: the verified file still replaces the old one, and nothing else stays behind there.
// When that disk is full, the old file stays.
TEST_F(Downloads, FolderOnAnotherFileSystem) {
  testing::OtherFileSystem other;
  if (!other.found())
    GTEST_SKIP() << "no second file system here (no /dev/shm of its own, no mount)";
  fs::create_directories(other.path() / "mods");
  if (!testing::link_folder(other.path() / "mods", game / "mods")) {
    GTEST_SKIP() << "no folder link can be made here (Wine's do not act as Windows's)";
  }
  write_file(other.path() / "mods/a.jar", "old");
  const std::string body = pattern_bytes(2 * 1024 * 1024 + 3, 12);
  server.serve("/a.jar", body);
  auto got = run(file("mods/a.jar", body, "/a.jar"));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(read_file(other.path() / "mods/a.jar") == body);
  EXPECT_EQ(names_in(other.path() / "mods"), std::set<std::string>{"a.jar"});
  EXPECT_FALSE(fs::exists(temp()));

  testing::SmallFileSystem full(64 * 1024);
  if (!full.mounted()) GTEST_SKIP() << "no small file system can be mounted here (Linux, as root)";
  write_file(full.path() / "b.jar", "old");
  fs::create_directory_symlink(full.path(), game / "small");
  got = run(file("small/b.jar", body, "/a.jar"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "b.jar: konnte nicht gespeichert werden (" +
                             std::make_error_code(std::errc::no_space_on_device).message() +
                             "). Läuft Minecraft noch?");
  EXPECT_EQ(read_file(full.path() / "b.jar"), "old");
  EXPECT_EQ(names_in(full.path()), std::set<std::string>{"b.jar"});
}

TEST_F(Downloads, EveryFileIsCountedOnceAndAtMostFourTransferAtOnce) {
  constexpr int kFiles = 12;
  std::atomic<int> inside{0}, peak{0};
  std::vector<PlannedFile> files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string body = pattern_bytes(20000 + i, static_cast<std::uint32_t>(i));
    const std::string path = "/files/" + std::to_string(i) + ".jar";
    if (i == 1 || i == 7) {
      server.route(path, routes::status(404));
    } else {
      server.route(path, [&, body](Exchange& ex) {
        const int now = ++inside;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        ex.wait(5ms);  // keep the transfers overlapping
        --inside;
        ex.respond(200, body);
      });
    }
    files.push_back(file("mods/" + std::to_string(i) + ".jar", body, path, i % 2 == 0,
                         "Mod \"" + std::to_string(i) + "\""));
  }
  auto results = run_all(files);
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kFiles));
  std::size_t failed = 0;
  for (const auto& r : results) {
    if (!r) {
      ++failed;
      EXPECT_TRUE(r.error().starts_with("Mod \"1\": ") || r.error().starts_with("Mod \"7\": "))
          << r.error();
    }
  }
  EXPECT_EQ(failed, 2u);
  std::vector<std::uint64_t> dones;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < events.size(); ++i) {
    dones.push_back(events[i].done);
    names.push_back(events[i].current);
    EXPECT_EQ(events[i].total, static_cast<std::uint64_t>(kFiles));
    EXPECT_LE(free_permits_at_event[i], 3u) << "event sent after the permit was given back";
  }
  std::sort(dones.begin(), dones.end());
  std::sort(names.begin(), names.end());
  std::vector<std::uint64_t> one_to_total(kFiles);
  std::vector<std::string> all_names;
  for (int i = 0; i < kFiles; ++i) {
    one_to_total[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(i + 1);
    all_names.push_back(files[static_cast<std::size_t>(i)].name);
  }
  std::sort(all_names.begin(), all_names.end());
  EXPECT_EQ(dones, one_to_total);
  EXPECT_EQ(names, all_names);
  EXPECT_LE(peak.load(), 4);
  // Connections are reused rather than opened per file. Now and then a permit comes back before
  // its connection is back in the client's pool, and the next transfer opens a fresh one, so
  // only "fewer than one per file" holds every time; `peak` above bounds the transfers at once.
  EXPECT_LT(server.connections_accepted(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(permits->available(), 4u);
}

// The stage keeps four transfers going until fewer than four files are left: every request is
// held at the server until four are there at once (or no four can come any more), which never
// happens if the stage runs its files fewer at a time. Failures on the way stop nothing.
TEST_F(Downloads, TheStageKeepsFourTransfersGoingToTheEnd) {
  constexpr int kFiles = 30;
  constexpr int kServed = kFiles - 2;  // two are refused
  std::atomic<int> inside{0}, arrived{0}, fours{0}, peak{0}, never_four{0};
  std::vector<PlannedFile> plan;
  for (int i = 0; i < kFiles; ++i) {
    const std::string body = pattern_bytes(3000 + i, static_cast<std::uint32_t>(i));
    const std::string path = "/stage/" + std::to_string(i) + ".cfg";
    if (i == 3 || i == 17) {
      server.route(path, routes::status(404));
    } else {
      server.route(path, [&, body](Exchange& ex) {
        const int seen_fours = fours.load();
        ++arrived;
        const int now = ++inside;
        int top = peak.load();
        while (now > top && !peak.compare_exchange_weak(top, now)) {
        }
        if (now == 4) ++fours;
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (fours.load() == seen_fours && kServed - arrived.load() + inside.load() >= 4) {
          if (std::chrono::steady_clock::now() > give_up) {
            ++never_four;
            break;
          }
          ex.wait(1ms);
        }
        --inside;
        ex.respond(200, body);
      });
    }
    plan.push_back(file("config/" + std::to_string(i) + ".cfg", body, path));
  }
  std::set<std::string> recorded = {"config/old.cfg"};
  auto check = find_stale_files(plan, game.path(), recorded, {});
  ASSERT_TRUE(check.has_value()) << check.error();
  auto synced =
      runtime::block_on(sync_files(client, sink(), game.path(), std::move(*check), recorded));
  ASSERT_FALSE(synced.has_value());
  EXPECT_TRUE(synced.error().starts_with("3.cfg: ") || synced.error().starts_with("17.cfg: "))
      << synced.error();
  EXPECT_EQ(never_four.load(), 0);
  EXPECT_EQ(peak.load(), 4);
  // Every other file arrived and is recorded beside what was there.
  EXPECT_EQ(recorded.size(), static_cast<std::size_t>(kServed + 1));
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "config/" + std::to_string(i) + ".cfg";
    EXPECT_EQ(recorded.contains(path), i != 3 && i != 17) << path;
    EXPECT_EQ(fs::exists(game / path), i != 3 && i != 17) << path;
  }
  std::vector<std::uint64_t> dones;
  for (const auto& event : events) dones.push_back(event.done);
  std::sort(dones.begin(), dones.end());
  std::vector<std::uint64_t> one_to_total(kFiles);
  for (int i = 0; i < kFiles; ++i) one_to_total[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(dones, one_to_total);
}

TEST_F(Downloads, CancelledDownloadGivesItsPermitBackAndReportsNothing) {
  const std::string body = pattern_bytes(100000, 5);
  server.route("/files/stuck.jar", routes::stall_after(body, 50000));
  write_file(game / "mods/stuck.jar", "old");
  {
    runtime::TaskSet<std::string> set;
    set.spawn(start(file("mods/stuck.jar", body, "/files/stuck.jar")));
    ASSERT_TRUE(eventually([&] { return fs::exists(temp()); }));
    ASSERT_TRUE(eventually([&] { return permits->available() == 3; }));
    set.cancel_all();
    ASSERT_TRUE(eventually([&] { return permits->available() == 4; }));
  }
  // Only the ".part" file of the broken-off transfer may stay; the target is untouched.
  EXPECT_EQ(read_file(game / "mods/stuck.jar"), "old");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(done->load(), 0u);
}

// The temporary folder never takes a name that the pack or the record uses at the top level.
// Names that differ only in case are one file on Windows: two entries for one file, a pack version
// that renames a file by case, and an entry inside our own folder under another case. The stale
// name is removed after the downloads and must not take the new file with it, and nothing may be
// recorded that is not there. The file system's own rule runs here (Linux: exact; Windows: a real
// case-ignoring one); the ignoring rule also runs as a parameter on this file system.
TEST_F(Downloads, NamesThatDifferOnlyInCase) {
  server.serve("/one", "one");
  server.serve("/two", "two");
  server.serve("/new", "new");
  server.serve("/x", "x");
  for (const auto names : {platform::native_name_case, platform::NameCase::ignored}) {
    SCOPED_TRACE(names == platform::NameCase::ignored ? "case ignored" : "case counts");
    TempDir root;
    write_file(root / "config/Foo.toml", "old");
    std::set<std::string> recorded = {"config/Foo.toml", "mods/A.jar"};
    const std::vector<PlannedFile> plan = {
        file(".TALVEN-DOWNLOAD/x.txt", "x", "/x"),
        file("config/foo.toml", "new", "/new"),
        file("mods/A.jar", "one", "/one"),
        file("mods/a.jar", "two", "/two"),
    };
    // Twice: the second run finds everything in place and must keep it there.
    for (int run = 0; run < 2; ++run) {
      auto check = find_stale_files(plan, root.path(), recorded, {}, names);
      ASSERT_TRUE(check.has_value()) << check.error();
      auto synced =
          runtime::block_on(sync_files(client, sink(), root.path(), std::move(*check), recorded));
      ASSERT_TRUE(synced.has_value()) << synced.error();
      EXPECT_EQ(read_file(root / "config/foo.toml"), "new");
      EXPECT_EQ(read_file(root / "mods/a.jar"), "two");
      EXPECT_EQ(read_file(root / ".TALVEN-DOWNLOAD/x.txt"), "x");
      for (const auto& path : recorded) EXPECT_TRUE(fs::exists(root / path)) << path;
    }
  }
}

TEST(TempFolder, AvoidsNamesThePackOrTheRecordUses) {
  auto planned = [](std::string path) {
    return PlannedFile{std::move(path),
                       "x",
                       *net::Url::parse("http://127.0.0.1/x"),
                       ExpectedHash{std::string(64, '0'), HashFormat::sha256},
                       std::nullopt,
                       false};
  };
  struct Case {
    const char* what;
    DiskCheck check;
    std::string folder;
  };
  const Case cases[] = {
      {"nothing in the way", DiskCheck{{planned("mods/a.jar")}, {"old.jar"}, {"mods/a.jar"}},
       ".talven-download"},
      {"a wanted file inside it", DiskCheck{{}, {}, {".talven-download/x.jar"}},
       ".talven-download-2"},
      {"a wanted file of that name", DiskCheck{{}, {}, {".talven-download"}}, ".talven-download-2"},
      {"a stale file inside it and the next name wanted",
       DiskCheck{{}, {".talven-download/old"}, {".talven-download-2"}}, ".talven-download-3"},
      {"only a longer name", DiskCheck{{}, {}, {".talven-downloads/x", ".talven-download.jar"}},
       ".talven-download"},
      {"another case of the name where case counts",
       DiskCheck{{}, {}, {".TALVEN-DOWNLOAD/x"}, platform::NameCase::exact}, ".talven-download"},
      {"another case of the name where it does not (Windows)",
       DiskCheck{{}, {}, {".TALVEN-DOWNLOAD/x"}, platform::NameCase::ignored},
       ".talven-download-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temp_folder("/game", c.check), fs::path("/game") / c.folder) << c.what;
  }
}

// Only a folder holding nothing but temporary files of ours is the launcher's; those files go.
TEST(TempFolder, ClaimsOnlyWhatTheLauncherLeft) {
  TempDir game;
  struct Case {
    const char* what;
    std::vector<std::string> files;  // inside the folder
    bool claimed;
  };
  const Case cases[] = {
      {"leftovers of a stopped run", {"0.part", "17.part"}, true},
      {"empty", {}, true},
      {"the player's file", {"notes.txt"}, false},
      {"the player's file beside a leftover", {"3.part", "notes.txt"}, false},
      {"names near ours", {".part"}, false},
      {"names near ours", {"x.part"}, false},
      {"names near ours", {"1.part.txt"}, false},
      {"names near ours", {"-1.part"}, false},
      {"a folder inside", {"5.part/x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = game / ".talven-download";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& name : c.files) write_file(folder / name, "x");
    EXPECT_EQ(claim_temp_folder(folder), c.claimed);
    EXPECT_TRUE(fs::is_directory(folder));
    for (const auto& name : c.files) EXPECT_EQ(fs::exists(folder / name), !c.claimed) << name;
  }

  fs::remove_all(game / ".talven-download");
  EXPECT_TRUE(claim_temp_folder(game / ".talven-download")) << "nothing there";
  write_file(game / ".talven-download", "a file");
  EXPECT_FALSE(claim_temp_folder(game / ".talven-download"));
  fs::remove(game / ".talven-download");
  write_file(game / "elsewhere/4.part", "x");
  if (testing::link_folder(game / "elsewhere", game / ".talven-download")) {
    EXPECT_FALSE(claim_temp_folder(game / ".talven-download")) << "a link";
    EXPECT_TRUE(fs::exists(game / "elsewhere/4.part"));
  } else {
    write_file(game / ".talven-download", "a file");  // refused as well, for what follows
  }

  // The folder name moves on past what is refused.
  write_file(game / ".talven-download-2/mine", "x");
  EXPECT_EQ(temp_folder(game.path(), DiskCheck{}, claim_temp_folder), game / ".talven-download-3");
}

TEST(ProgressPayloadJson, CompactWithKeysInOrder) {
  EXPECT_EQ((ProgressPayload{1, 3, "X Mod"}).to_json(),
            R"({"done":1,"total":3,"current":"X Mod"})");
  EXPECT_EQ(
      (ProgressPayload{18446744073709551615u, 18446744073709551615u, "a\"b\\c\n\u00e9"}).to_json(),
      "{\"done\":18446744073709551615,\"total\":18446744073709551615,"
      "\"current\":\"a\\\"b\\\\c\\n\u00e9\"}");
}

}  // namespace
}  // namespace talven::sync

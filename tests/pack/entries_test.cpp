#include "pack/entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/hash.hpp"
#include "http_server.hpp"
#include "loopback_client.hpp"
#include "pack/plan.hpp"
#include "runtime/runtime.hpp"
#include "test_helpers.hpp"

namespace talven::pack {
namespace {

using namespace std::chrono_literals;
using talven::testing::eventually;
using talven::testing::Exchange;
using talven::testing::TestServer;
namespace routes = talven::testing::routes;

std::shared_ptr<net::HttpClient> make_client() {
  return talven::testing::loopback_client();
}

net::Url url(std::string_view text) {
  auto parsed = net::Url::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

// Written in capitals the way some packs do; compared in lower case.
std::string sha1_upper_hex(std::string_view bytes) {
  Hasher hasher(HashFormat::sha1);
  hasher.update(bytes);
  std::string hex = std::move(hasher).finish_hex();
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

const std::string kJarSha256 = std::string(64, 'a');

// A metadata document; `extra` goes after the top-level keys, `download` inside [download].
std::string meta_doc(std::string_view filename, std::string_view top = "",
                     std::string_view download = "url = \"https://cdn.example/x-1.2.jar\"\n",
                     std::string_view tail = "") {
  std::string doc = "name = \"X Mod\"\nfilename = \"" + std::string(filename) + "\"\n";
  doc += top;
  doc += "\n[download]\nhash-format = \"sha256\"\nhash = \"" + kJarSha256 + "\"\n";
  doc += download;
  doc += tail;
  return doc;
}

IndexEntry plain(std::string file, std::optional<std::string> alias = std::nullopt,
                 std::optional<std::string> format = std::nullopt, bool preserve = false) {
  return IndexEntry{
      std::move(file), std::string(40, 'b'), std::move(format), std::move(alias), false, preserve};
}

class Entries : public ::testing::Test {
 protected:
  TestServer server;
  std::shared_ptr<net::HttpClient> client = make_client();
  std::shared_ptr<runtime::AsyncSemaphore> permits = std::make_shared<runtime::AsyncSemaphore>(8);

  // Abandoned fetches keep the client until their transfers end; the test waits for them, so no
  // transfer outlives the test and reaches the run time while the process exits.
  void TearDown() override {
    EXPECT_TRUE(eventually([&] { return client.use_count() == 1; }));
  }

  Result<std::optional<PlannedFile>> resolve(IndexEntry entry, std::string index_format = "sha1",
                                             bool tls = false) {
    return runtime::block_on(fetch_entry_meta(url(server.url(tls, "/pack/index.toml")),
                                              std::move(entry), std::move(index_format), permits,
                                              client));
  }

  // Serves `doc` beside the index under the entry's name, with the entry's digest matching.
  IndexEntry served_meta(const std::string& file, const std::string& doc) {
    server.serve("/pack/" + file, doc);
    return IndexEntry{file, sha256_hex(doc), "sha256", std::nullopt, true, false};
  }
};

TEST_F(Entries, PlainEntriesArePlannedWithoutAnyRequest) {
  struct Case {
    IndexEntry entry;
    std::string path, name, url_path;
    HashFormat format;
  };
  const std::vector<Case> cases = {
      {plain("mods/a.jar"), "mods/a.jar", "a.jar", "/pack/mods/a.jar", HashFormat::sha1},
      {plain("files/a.jar", "mods/b.jar"), "mods/b.jar", "b.jar", "/pack/files/a.jar",
       HashFormat::sha1},
      {plain("options.txt", std::nullopt, std::nullopt, true), "options.txt", "options.txt",
       "/pack/options.txt", HashFormat::sha1},
      {IndexEntry{"config/x.toml", std::string(64, 'C'), "sha256", std::nullopt, false, false},
       "config/x.toml", "x.toml", "/pack/config/x.toml", HashFormat::sha256},
  };
  for (const auto& c : cases) {
    auto got = resolve(c.entry);
    ASSERT_TRUE(got.has_value()) << c.entry.file << ": " << got.error();
    ASSERT_TRUE(got->has_value()) << c.entry.file;
    const PlannedFile& file = **got;
    EXPECT_EQ(file.path, c.path);
    EXPECT_EQ(file.name, c.name);
    EXPECT_EQ(file.url.href(), server.http_url(c.url_path));
    EXPECT_EQ(file.hash.format, c.format);
    EXPECT_EQ(file.hash.hash,
              std::string(file.hash.hash.size(), c.format == HashFormat::sha1 ? 'b' : 'c'));
    EXPECT_FALSE(file.option.has_value());
    EXPECT_EQ(file.preserve, c.entry.preserve);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(permits->available(), 8u);
}

TEST_F(Entries, HostilePlainEntriesAreRefused) {
  const std::string bad_path = "Das Modpack enthält einen unzulässigen Pfad: ";
  struct Case {
    IndexEntry entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {plain("../escape.jar"), bad_path + "../escape.jar"},
      {plain("mods/a.jar", "mods/../../escape.jar"), bad_path + "mods/../../escape.jar"},
      {plain("mods/a.jar", "C:/Windows/x.dll"), bad_path + "C:/Windows/x.dll"},
      {plain("mods/a.jar", "mods\\a.jar"), bad_path + "mods\\a.jar"},
      {plain("mods//a.jar"), bad_path + "mods//a.jar"},
      {plain("mods/./a.jar"), bad_path + "mods/./a.jar"},
      {plain("mods/a.jar", ""), bad_path},
      {plain("mods/a.jar", std::nullopt, "md5"),
       "Das Modpack nutzt das Hash-Format md5, unterstützt sind sha1, sha256 und sha512."},
  };
  for (const auto& c : cases) {
    auto got = resolve(c.entry);
    ASSERT_FALSE(got.has_value()) << c.entry.file;
    EXPECT_EQ(got.error(), c.message);
  }
  // An address that does not resolve against the index names the entry's file.
  auto unresolvable = resolve(plain("http://[::1/x.jar"));
  ASSERT_FALSE(unresolvable.has_value());
  EXPECT_TRUE(unresolvable.error().starts_with("Ungültiger Pfad http://[::1/x.jar im Modpack: "))
      << unresolvable.error();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(permits->available(), 8u);
}

TEST_F(Entries, MetadataEntryOverHttpAndHttps) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const std::string doc =
        meta_doc("x-1.2.jar", "side = \"client\"\n",
                 "url = \"https://cdn.example/x-1.2.jar\"\nmode = \"url\"\n",
                 "[option]\noptional = true\ndefault = true\ndescription = \"Shiny\"\n");
    IndexEntry entry = served_meta("mods/x.pw.toml", doc);
    entry.alias = "elsewhere/y.jar";  // plays no part for metadata entries
    entry.preserve = true;
    auto got = resolve(entry, "sha1", tls);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->has_value());
    const PlannedFile& file = **got;
    EXPECT_EQ(file.path, "mods/x-1.2.jar");
    EXPECT_EQ(file.name, "X Mod");
    EXPECT_EQ(file.url.href(), "https://cdn.example/x-1.2.jar");
    EXPECT_EQ(file.hash, (ExpectedHash{kJarSha256, HashFormat::sha256}));
    EXPECT_TRUE(file.preserve);
    ASSERT_TRUE(file.option.has_value());
    EXPECT_EQ(*file.option, (PlannedOption{"mods/x.pw.toml", "X Mod", "Shiny", true}));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/pack/mods/x.pw.toml");
  EXPECT_TRUE(requests[1].tls);
}

TEST_F(Entries, MetadataDocumentsTable) {
  const std::string bad_path = "Das Modpack enthält einen unzulässigen Pfad: ";
  const std::string curse =
      "X Mod: Download über CurseForge wird nicht unterstützt. Die Mod muss im Modpack über "
      "Modrinth oder eine direkte URL kommen.";
  struct Case {
    std::string file;
    std::string doc;
    std::optional<std::string> path;  // expected path; empty optional with empty message = skipped
    std::string message;  // expected error; a prefix when it ends in "(" or "fehlerhaft: "
    bool option = false;
  };
  const std::vector<Case> cases = {
      {"x.pw.toml", meta_doc("x-1.2.jar"), "x-1.2.jar", ""},
      {"mods/x.pw.toml", meta_doc("sub/x.jar"), "mods/sub/x.jar", ""},
      {"mods/x.pw.toml", meta_doc("../x.jar"), std::nullopt, bad_path + "mods/../x.jar"},
      {"mods/x.pw.toml", meta_doc("a\\\\b.jar"), std::nullopt, bad_path + "mods/a\\b.jar"},
      {"mods/x.pw.toml", meta_doc("c:x.jar"), std::nullopt, bad_path + "mods/c:x.jar"},
      {"mods/x.pw.toml", meta_doc(""), std::nullopt, bad_path + "mods/"},
      {"x.pw.toml", meta_doc(""), std::nullopt, bad_path},
      // Server-only: skipped without looking at the download at all.
      {"mods/s.pw.toml",
       meta_doc("s.jar", "side = \"server\"\n", "mode = \"metadata:curseforge\"\n"), std::nullopt,
       ""},
      {"mods/s.pw.toml", meta_doc("s.jar", "side = \"Server\"\n"), "mods/s.jar", ""},
      {"mods/s.pw.toml", meta_doc("s.jar", "side = \"both\"\n"), "mods/s.jar", ""},
      {"mods/x.pw.toml", meta_doc("x.jar", "", "mode = \"metadata:curseforge\"\n"), std::nullopt,
       curse},
      {"mods/x.pw.toml", meta_doc("x.jar", "", "url = \"https://cdn.example/x\"\nmode = \"URL\"\n"),
       std::nullopt, curse},
      {"mods/x.pw.toml", meta_doc("x.jar", "", ""), std::nullopt, "X Mod: Download-Adresse fehlt."},
      {"mods/x.pw.toml", meta_doc("x.jar", "", "url = \"files/x.jar\"\n"), std::nullopt,
       "X Mod: Ungültige Download-Adresse ("},
      {"mods/x.pw.toml",
       meta_doc("x.jar", "", "url = \"https://cdn.example/x\"\n",
                "[option]\noptional = false\ndefault = true\n"),
       "mods/x.jar", ""},
      {"mods/x.pw.toml",
       meta_doc("x.jar", "", "url = \"https://cdn.example/x\"\n", "[option]\ndefault = true\n"),
       "mods/x.jar", ""},
      {"mods/x.pw.toml",
       meta_doc("x.jar", "", "url = \"https://cdn.example/x\"\n", "[option]\noptional = true\n"),
       "mods/x.jar", "", true},
      {"mods/x.pw.toml", "name = \"X Mod\"\nfilename = \n", std::nullopt,
       "mods/x.pw.toml ist fehlerhaft: "},
      {"mods/x.pw.toml", std::string("name = \"X\xff\"\n"), std::nullopt,
       "mods/x.pw.toml ist kein gültiger Text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + "\n" + c.doc);
    auto got = resolve(served_meta(c.file, c.doc));
    if (!c.path && c.message.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_FALSE(got->has_value());
      continue;
    }
    if (c.path) {
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->path, *c.path);
      EXPECT_EQ((*got)->option.has_value(), c.option);
      if (c.option) {
        EXPECT_EQ(*(*got)->option, (PlannedOption{c.file, "X Mod", "", false}));
      }
      continue;
    }
    ASSERT_FALSE(got.has_value());
    if (c.message.ends_with("(") || c.message.ends_with("fehlerhaft: ")) {
      EXPECT_TRUE(got.error().starts_with(c.message)) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.message);
    }
  }
  EXPECT_EQ(permits->available(), 8u);
}

TEST_F(Entries, MetadataFetchAndDigestFailures) {
  // The document's digest is checked before its content is read.
  const std::string doc = meta_doc("x.jar");
  IndexEntry tampered = served_meta("mods/x.pw.toml", doc);
  server.serve("/pack/mods/x.pw.toml", doc + "# changed\n");
  auto got = resolve(tampered);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "mods/x.pw.toml: Prüfsumme falsch. Erneut versuchen lädt die Datei neu.");

  IndexEntry missing{"mods/gone.pw.toml", sha256_hex("x"), "sha256", std::nullopt, true, false};
  got = resolve(missing);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with(server.http_url("/pack/mods/gone.pw.toml") +
                                      " nicht erreichbar: HTTP status client error (404"))
      << got.error();

  // An unsupported format of the entry itself fails before anything is fetched.
  const auto before = server.requests().size();
  IndexEntry odd = served_meta("mods/y.pw.toml", doc);
  odd.hash_format = "crc32";
  got = resolve(odd, "sha256");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            "Das Modpack nutzt das Hash-Format crc32, unterstützt sind sha1, sha256 und sha512.");
  EXPECT_EQ(server.requests().size(), before);

  // Without a format of its own, an entry uses the index's.
  server.serve("/pack/mods/z.pw.toml", doc);
  IndexEntry inherits{
      "mods/z.pw.toml", sha1_upper_hex(doc), std::nullopt, std::nullopt, true, false};
  got = resolve(inherits, "sha1");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->has_value());

  // The mod file's digest uses the download table's format, never the index's.
  IndexEntry w = served_meta("mods/w.pw.toml",
                             "name = \"W\"\nfilename = \"w.jar\"\n[download]\nurl = "
                             "\"https://c.example/w\"\nhash-format = \"sha3\"\nhash = \"00\"\n");
  got = resolve(w, "sha256");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            "Das Modpack nutzt das Hash-Format sha3, unterstützt sind sha1, sha256 und sha512.");
  EXPECT_EQ(permits->available(), 8u);
}

// Every entry task is started at once; at most 8 fetch at a time, and cancelled ones give their
// permits back without leaving anything running.
TEST_F(Entries, AtMostEightFetchAtOnceAndCancelledTasksGiveTheirPermitsBack) {
  // Shared with the server's handlers, which may outlive this test's body a little.
  struct Gate {
    std::atomic<int> inside{0}, peak{0};
    std::atomic<bool> open{false};
  };
  auto gate = std::make_shared<Gate>();
  std::atomic<int>& inside = gate->inside;
  std::atomic<int>& peak = gate->peak;
  std::atomic<bool>& open = gate->open;
  const std::string doc = meta_doc("x.jar");
  server.route("/pack/held.pw.toml", [gate, doc](Exchange& ex) {
    const int now = ++gate->inside;
    int seen = gate->peak.load();
    while (now > seen && !gate->peak.compare_exchange_weak(seen, now)) {
    }
    while (!gate->open.load() && ex.wait(1ms)) {
    }
    --gate->inside;
    ex.respond(200, doc);
  });
  const std::string hash = sha256_hex(doc);
  const net::Url index = url(server.http_url("/pack/index.toml"));
  {
    runtime::TaskSet<std::optional<PlannedFile>> set;
    for (int i = 0; i < 20; ++i) {
      IndexEntry entry{"held.pw.toml", hash, "sha256", std::nullopt, true, false};
      set.spawn(fetch_entry_meta(index, std::move(entry), "sha256", permits, client));
    }
    ASSERT_TRUE(eventually([&] { return inside.load() == 8 && permits->waiting() == 12; }));
    EXPECT_EQ(peak.load(), 8);
    set.cancel_all();
    // The waiting tasks leave the queue; the eight whose requests hang return their permits once
    // their transfers are stopped.
    ASSERT_TRUE(eventually([&] { return permits->available() == 8 && permits->waiting() == 0; }));
  }
  // The server notices the abandoned requests only when it answers them.
  open = true;
  ASSERT_TRUE(eventually([&] { return inside.load() == 0; }));

  // A fresh batch: all 20 resolve, never more than 8 at the server at once.
  peak = 0;
  runtime::TaskSet<std::optional<PlannedFile>> set;
  for (int i = 0; i < 20; ++i) {
    IndexEntry entry{"held.pw.toml", hash, "sha256", std::nullopt, true, false};
    set.spawn(fetch_entry_meta(index, std::move(entry), "sha256", permits, client));
  }
  auto drain = [](runtime::TaskSet<std::optional<PlannedFile>>* tasks) -> runtime::Task<int> {
    int planned = 0;
    while (auto result = co_await tasks->next()) {
      if (*result && result->value()) ++planned;
    }
    co_return planned;
  };
  EXPECT_EQ(runtime::block_on(drain(&set)), 20);
  EXPECT_LE(peak.load(), 8);
  EXPECT_EQ(permits->available(), 8u);
}

// A pack host for the whole pack-reading stage: pack.toml naming index.toml with the given
// entries.
class PackReading : public Entries {
 protected:
  void publish(const std::string& entries) {
    const std::string index = "hash-format = \"sha256\"\n" + entries;
    server.serve("/pack/index.toml", index);
    server.serve(
        "/pack/pack.toml",
        "name = \"P\"\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"" +
            sha256_hex(index) + "\"\n[versions]\nminecraft = \"1.21.1\"\nneoforge = \"21.1.77\"\n");
  }

  static std::string plain_line(const std::string& file) {
    return "[[files]]\nfile = \"" + file + "\"\nhash = \"" + std::string(64, 'c') + "\"\n";
  }

  // Serves a metadata document planning `filename` and returns its index lines.
  std::string meta_line(const std::string& file, const std::string& filename,
                        const std::string& top = "") {
    const std::string doc = meta_doc(filename, top);
    server.serve("/pack/" + file, doc);
    return "[[files]]\nfile = \"" + file + "\"\nmetafile = true\nhash = \"" + sha256_hex(doc) +
           "\"\n";
  }

  Result<PackPlan> read_pack() {
    return runtime::block_on(plan_pack(client, url(server.http_url("/pack/pack.toml"))));
  }
};

// Plain and metadata entries mixed: every file planned once, sorted by path bytes, server-only
// documents left out, and never more than eight documents fetched at once.
TEST_F(PackReading, MixedEntriesArePlannedInPathOrderEightFetchesAtMost) {
  struct Gate {
    std::atomic<int> inside{0}, peak{0};
  };
  auto gate = std::make_shared<Gate>();
  std::string entries;
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(1000 - i);  // falling: sorting has work to do
    entries += plain_line("config/c" + n + ".toml");
    expected.push_back("config/c" + n + ".toml");
    const std::string file = "mods/m" + n + ".pw.toml";
    const std::string doc = meta_doc("m" + n + ".jar", i % 10 == 3 ? "side = \"server\"\n" : "");
    server.route("/pack/" + file, [gate, doc](Exchange& ex) {
      const int now = ++gate->inside;
      int seen = gate->peak.load();
      while (now > seen && !gate->peak.compare_exchange_weak(seen, now)) {
      }
      ex.wait(2ms);
      --gate->inside;
      ex.respond(200, doc);
    });
    entries +=
        "[[files]]\nfile = \"" + file + "\"\nmetafile = true\nhash = \"" + sha256_hex(doc) + "\"\n";
    if (i % 10 != 3) expected.push_back("mods/m" + n + ".jar");
  }
  publish(entries);

  auto pack = read_pack();
  ASSERT_TRUE(pack.has_value()) << pack.error();
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> paths;
  for (const auto& file : pack->files) paths.push_back(file.path);
  EXPECT_EQ(paths, expected);
  EXPECT_LE(gate->peak.load(), 8);
  EXPECT_GE(gate->peak.load(), 2) << "the documents should be fetched side by side";
}

// Files of one path stay in index order whichever document arrives first, so the one a run
// downloads last is always the same.
TEST_F(PackReading, EqualPathsKeepTheIndexOrder) {
  const std::string first = meta_doc("same.jar", "", "url = \"https://cdn.example/first.jar\"\n");
  server.route("/pack/mods/first.pw.toml", [first](Exchange& ex) {
    ex.wait(300ms);
    ex.respond(200, first);
  });
  std::string entries = "[[files]]\nfile = \"mods/first.pw.toml\"\nmetafile = true\nhash = \"" +
                        sha256_hex(first) + "\"\n";
  entries += plain_line("mods/same.jar");
  entries += meta_line("mods/last.pw.toml", "same.jar");
  publish(entries);

  auto pack = read_pack();
  ASSERT_TRUE(pack.has_value()) << pack.error();
  ASSERT_EQ(pack->files.size(), 3u);
  for (const auto& file : pack->files) EXPECT_EQ(file.path, "mods/same.jar");
  EXPECT_EQ(pack->files[0].url.href(), "https://cdn.example/first.jar");
  EXPECT_TRUE(pack->files[1].url.href().ends_with("/pack/mods/same.jar"))
      << pack->files[1].url.href();
  EXPECT_EQ(pack->files[2].url.href(), "https://cdn.example/x-1.2.jar");
}

// A plain entry waits for no fetch: while eight documents are still being fetched, a refused
// plain entry after them ends the stage at once and the fetches are abandoned.
TEST_F(PackReading, RefusedPlainEntryDoesNotWaitForFetches) {
  struct Gate {
    std::atomic<int> inside{0}, abandoned{0};
  };
  auto gate = std::make_shared<Gate>();
  std::string entries;
  const std::string doc = meta_doc("held.jar");
  server.route("/pack/held.pw.toml", [gate, doc](Exchange& ex) {
    ++gate->inside;
    if (ex.wait_for_peer_close(std::chrono::seconds(180))) {
      ++gate->abandoned;
    } else {
      ex.respond(200, doc);
    }
  });
  for (int i = 0; i < 8; ++i) {
    entries +=
        "[[files]]\nfile = \"held.pw.toml\"\nmetafile = true\nhash = \"" + sha256_hex(doc) + "\"\n";
  }
  entries += plain_line("mods/../escape.jar");
  publish(entries);

  const auto started = std::chrono::steady_clock::now();
  auto pack = read_pack();
  ASSERT_FALSE(pack.has_value());
  EXPECT_EQ(pack.error(), "Das Modpack enthält einen unzulässigen Pfad: mods/../escape.jar");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));
  EXPECT_TRUE(eventually([&] { return gate->abandoned.load() == gate->inside.load(); }));
}

// The first failing document ends the stage; the documents after it are never fetched and
// nothing planned so far comes back.
TEST_F(PackReading, FirstFailingDocumentEndsTheStage) {
  std::string entries;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(100 + i);
    entries += i == 4 ? "[[files]]\nfile = \"mods/gone.pw.toml\"\nmetafile = true\nhash = \"" +
                            sha256_hex("x") + "\"\n"
                      : meta_line("mods/m" + n + ".pw.toml", "m" + n + ".jar");
  }
  publish(entries);
  auto pack = read_pack();
  ASSERT_FALSE(pack.has_value());
  const std::string gone = server.http_url("/pack/mods/gone.pw.toml");
  EXPECT_TRUE(pack.error().starts_with(gone + " nicht erreichbar: HTTP status client error (404"))
      << pack.error();
  // Documents after the failure are started only as earlier ones finish: far fewer than all.
  std::size_t fetched = 0;
  for (const auto& request : server.requests()) {
    if (request.target.starts_with("/pack/mods/m")) ++fetched;
  }
  EXPECT_LT(fetched, 29u);
}

}  // namespace
}  // namespace talven::pack

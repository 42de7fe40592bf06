// ensure_java against a loopback server standing in for Mojang's metadata service, the Adoptium
// assets service and its archive; the folder searches on real trees in a temporary folder.
// On Windows the Java that is run is this test program itself, as "java.exe": started with
// TALVEN_JAVA_VERSION_PROBE set it prints the version line and ends.
#include "game/java.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "archive_builder.hpp"
#include "core/hash.hpp"
#include "http_server.hpp"
#include "platform/platform.hpp"
#include "temp_dir.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;
using runtime::block_on;
using testing::ArchiveFormat;
using testing::build_archive;
using testing::file_item;
using testing::read_file;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

constexpr const char* component = "java-runtime-delta";
constexpr const char* manifest_path = "/mc/game/version_manifest_v2.json";
constexpr const char* description_path = "/v1/packages/abc/1.21.1.json";
constexpr const char* assets_path = "/v3/assets/latest/21/hotspot";
// Taken from the platform so the query sent and the "os" in the served Adoptium reply both match
// what this machine's default services would use.
const std::string service_os(platform::java_service_os());
// The full request target, query included; requested() matches by prefix, so checking this string
// checks every parameter and their order.
const std::string assets_target =
    "/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&os=" + service_os +
    "&vendor=eclipse";
constexpr const char* archive_path = "/binary/OpenJDK21U-jre.tar.gz";
// Ends in a bare "\n"; the download test compares the probe's output file byte for byte against
// this text.
constexpr const char* version_line = "openjdk version 21 from the test\n";

// Prints the same text as version_line, so the script and the Windows probe give identical output.
const std::string java_script = "#!/bin/sh\necho \"openjdk version 21 from the test\"\n";

#ifdef _WIN32
const bool started_as_java = [] {
  if (std::getenv("TALVEN_JAVA_VERSION_PROBE") == nullptr) return false;
  _setmode(_fileno(stdout), _O_BINARY);  // the line as Java writes it, without a carriage return
  std::fputs(version_line, stdout);
  std::fflush(stdout);
  // _Exit is not required to flush open streams or run destructors, which is why stdout is flushed
  // just above.
  std::_Exit(0);
}();

// A Java that really runs: on Windows a copy of this program, the script elsewhere.
std::string runnable_java() {
  // The bytes of the running test program, so the archive carries a Windows executable that
  // answers -version through the probe above.
  return read_file(platform::current_executable());
}
#else
std::string runnable_java() {
  return java_script;
}
#endif

// The launcher's file name on this platform, for example "java.exe" on Windows.
std::string java_name() {
  return std::string(platform::java_executable_name());
}

// A fake Java home with an executable script where a launcher is sought.
fs::path make_java_home(const fs::path& home, const fs::path& place = "bin") {
  const fs::path exe = home / place / java_name();
  // Even on Windows the content is the shell script; these searches only look for the file and do
  // not run it.
  write_file(exe, java_script);
  // Adds owner read, write and execute to the file's existing bits so the script is runnable where
  // that matters.
  fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
  return exe;
}

// Each test gets a fresh temporary folder, loopback server, HTTP client and set of paths, with a
// good manifest and description already served.
class EnsureJava : public ::testing::Test {
 protected:
  EnsureJava() {
    paths_.minecraft_dir = tmp_ / ".minecraft";
    // The launcher folder sits inside the Minecraft folder; java_dir() places downloads in its
    // "java" subfolder.
    paths_.launcher_dir = tmp_ / ".minecraft" / "talven";
    paths_.game_dir = tmp_ / "game";
    // Neither runtime folder is created here; tests make only the ones they need, so a missing
    // folder must be skipped.
    paths_.runtime_dirs = {tmp_ / "runtime-a", tmp_ / "runtime-b"};
    // Both bases point at the same loopback server, so the metadata, the description, the Adoptium
    // reply and the archive are all routes on it.
    services_.mojang_meta_base = server_.http_url("");
    services_.adoptium_api_base = server_.http_url("");
    services_.os = service_os;
    services_.architecture = "x64";
    // The 1.20.1 entry's url uses port 1 and would fail if fetched, so a result shows that only
    // the entry whose id matches is followed.
    manifest_body_ = R"({"latest":{},"versions":[
        {"id":"1.20.1","url":"http://127.0.0.1:1/never"},
        {"id":"1.21.1","type":"release","url":")" +
                     server_.http_url(description_path) + R"("}]})";
    serve_manifest(manifest_body_);
    server_.serve(
        description_path,
        R"({"id":"1.21.1","javaVersion":{"component":"java-runtime-delta","majorVersion":21}})");
    // A constructor cannot use ASSERT, so a failed client ends the run.
    auto client = net::HttpClient::create(net::launcher_user_agent());
    if (!client) std::abort();
    client_ = std::move(*client);
  }

  void serve_manifest(const std::string& body) { server_.serve(manifest_path, body); }

  // The Adoptium reply for an archive served at archive_path, with the given checksum text.
  void serve_download(const std::string& archive, const std::string& checksum) {
    // Serves the archive, and an Adoptium reply that lists one binary whose link points at it and
    // whose checksum is the given text.
    server_.serve(archive_path, archive);
    server_.serve(assets_path, R"([{"binary":{"os":")" + service_os +
                                   R"(","package":{"checksum":")" + checksum + R"(","link":")" +
                                   server_.http_url(archive_path) +
                                   R"(","name":"jre.tar.gz"}},"version":{"major":21}}])");
  }

  Result<fs::path> run(std::string minecraft = "1.21.1") {
    // The sink locks because it may be called away from the test thread; statuses() copies the
    // list under the same lock.
    auto sink = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      statuses_.emplace_back(text);
    };
    // block_on waits for the ensure_java task and returns its result.
    return block_on(ensure_java(*client_, sink, paths_, std::move(minecraft), services_));
  }

  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

  // True if any request the server logged has a target that starts with prefix; "/v3/" covers
  // every Adoptium call.
  bool requested(std::string_view prefix) const {
    for (const auto& r : server_.requests()) {
      if (r.target.starts_with(prefix)) return true;
    }
    return false;
  }

  fs::path java_dir() const { return paths_.launcher_dir / "java"; }

  TempDir tmp_;
  TestServer server_;
  std::shared_ptr<net::HttpClient> client_;
  DataPaths paths_;
  JavaServices services_;
  std::string manifest_body_;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
};

// The official launcher's runtime takes precedence over a download already in the Java folder, and
// once it is found there is no Adoptium call and no second status.
TEST_F(EnsureJava, OfficialLauncherRuntimeWinsWithoutAdoptium) {
  // The first runtime folder does not exist; the second has an entry without a launcher first.
  fs::create_directories(tmp_ / "runtime-b" / component / "empty-entry" / component);
  const fs::path exe = make_java_home(tmp_ / "runtime-b" / component / "windows-x64" / component);
  // A valid earlier download that must lose to the official runtime.
  make_java_home(java_dir() / "jdk-earlier");  // would be second choice

  auto found = run();

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, exe);
  // Only the first status: the "Lade Java" step is never reached when the official runtime is
  // found.
  EXPECT_EQ(statuses(), std::vector<std::string>{"Prüfe Java"});
  EXPECT_FALSE(requested("/v3/"));
}

TEST_F(EnsureJava, EarlierDownloadIsReusedWithoutAdoptium) {
  // A runtime of another component in the official launcher's folder does not count.
  make_java_home(tmp_ / "runtime-a" / "java-runtime-gamma" / "linux" / "java-runtime-gamma");
  // The folder name's version is not compared with the required major; any entry in the Java
  // folder that holds a launcher is reused.
  const fs::path exe = make_java_home(java_dir() / "jdk-17.0.2+8-jre");

  auto found = run();

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, exe);
  // "Lade Java" is reported even though no download happens, since the earlier download is used
  // instead.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Prüfe Java", "Lade Java"}));
  EXPECT_FALSE(requested("/v3/"));
  // The metadata is still fetched: the component to look for is known only from the description.
  EXPECT_TRUE(requested(manifest_path));
  EXPECT_TRUE(requested(description_path));
}

// Runs the download test once for each archive format.
class EnsureJavaDownload : public EnsureJava,
                           public ::testing::WithParamInterface<ArchiveFormat> {};

TEST_P(EnsureJavaDownload, DownloadsChecksUnpacksAndFindsARunnableJava) {
  // One top folder holding a release file and an executable launcher with mode 0755.
  const std::string archive = build_archive(
      GetParam(), {
                      file_item("jdk-21.0.5+11-jre/release", "JAVA_VERSION=\"21.0.5\"\n"),
                      file_item("jdk-21.0.5+11-jre/bin/" + java_name(), runnable_java(), 0755),
                  });
  // The checksum is served in upper case, so the comparison must not depend on the case of the hex
  // digits.
  std::string upper = sha256_hex(archive);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve_download(archive, upper);

  auto found = run();

  ASSERT_TRUE(found.has_value()) << found.error();
  // The archive's top folder is kept under the Java folder.
  EXPECT_EQ(*found, java_dir() / "jdk-21.0.5+11-jre" / "bin" / java_name());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Prüfe Java", "Lade Java"}));
  EXPECT_TRUE(requested(assets_target));
  // Unpacked with its executable bit: the NeoForge step runs it.
  const fs::path out = tmp_ / "version.txt";
#ifdef _WIN32
  // Sets the probe variable so that the copied test program, started as java, prints the version
  // line and exits.
  testing::ScopedEnv probe{"TALVEN_JAVA_VERSION_PROBE", "1"};
#endif
  // Runs the found path with -version and writes its output to out, which must be exactly the
  // version line.
  auto status = platform::run_to_end(found->string(), {"-version"}, out);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_file(out), version_line);
  // Nothing but the unpacked runtime was written: the archive never touched the disk.
  std::vector<fs::path> top;
  // Only the Java folder may exist in the launcher folder: no archive file or other leftover.
  for (const auto& e : fs::directory_iterator(paths_.launcher_dir)) top.push_back(e.path());
  EXPECT_EQ(top, std::vector<fs::path>{java_dir()});
}

INSTANTIATE_TEST_SUITE_P(Formats, EnsureJavaDownload,
                         ::testing::Values(ArchiveFormat::zip, ArchiveFormat::tar_gz),
                         [](const auto& info) {
                           // Gives the instantiated tests readable names instead of indexes.
                           return info.param == ArchiveFormat::zip ? "zip" : "tar_gz";
                         });

TEST_F(EnsureJava, WrongChecksumWritesNothing) {
  const std::string archive = build_archive(
      ArchiveFormat::tar_gz, {file_item("jdk/bin/" + java_name(), java_script, 0755)});
  // A well-formed checksum that belongs to other bytes.
  serve_download(archive, sha256_hex(archive + "x"));

  auto found = run();

  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "Java-Download: Prüfsumme falsch. Erneut versuchen lädt ihn neu.");
  // No Java folder at all: the checksum is checked before anything is unpacked.
  EXPECT_FALSE(fs::exists(java_dir()));
}

TEST_F(EnsureJava, HostileArchiveLeavesNoJavaFolder) {
  const std::string archive = build_archive(
      ArchiveFormat::tar_gz, {
                                 file_item("jdk/bin/" + java_name(), java_script, 0755),
                                 file_item("../escaped", "evil"),
                             });
  serve_download(archive, sha256_hex(archive));

  auto found = run();

  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().starts_with("Java konnte nicht entpackt werden: ")) << found.error();
  EXPECT_FALSE(fs::exists(java_dir()));
  // The escaping entry was not written beside the Java folder either.
  EXPECT_FALSE(fs::exists(paths_.launcher_dir / "escaped"));
}

TEST_F(EnsureJava, ArchiveWithoutJavaKeepsTheUnpackedFolder) {
  // The launcher sits under lib, which is none of the three places a launcher is sought.
  const std::string archive =
      build_archive(ArchiveFormat::zip, {file_item("jdk-21/lib/" + java_name(), java_script)});
  serve_download(archive, sha256_hex(archive));

  auto found = run();

  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "Java wurde entpackt, aber nicht gefunden.");
  // Unlike a bad checksum or an escaping entry, this failure keeps what was unpacked.
  EXPECT_TRUE(fs::exists(java_dir() / "jdk-21" / "lib" / java_name()));
}

TEST_F(EnsureJava, ThrowingStatusSinkIsIgnored) {
  make_java_home(java_dir() / "jdk");
  // Throws on every call; ensure_java must still finish and return the found path.
  auto sink = [](std::string_view) { throw std::runtime_error("page gone"); };

  // Calls ensure_java directly because run() would install its own recording sink.
  auto found = block_on(ensure_java(*client_, sink, paths_, "1.21.1", services_));

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, java_dir() / "jdk" / "bin" / java_name());
}

// Every way the metadata or the Adoptium reply can let the run down, message by message.
TEST_F(EnsureJava, MetadataFailuresGiveTheirMessages) {
  const std::string manifest_url = server_.http_url(manifest_path);
  const std::string description_url = server_.http_url(description_path);
  const std::string assets_url = server_.http_url(assets_target);
  const std::string unknown = "Minecraft 1.21.1 ist bei Mojang nicht bekannt.";
  const std::string no_java = "Java-Version für Minecraft 1.21.1 nicht gefunden.";
  const std::string no_release = "Keine Java-21-Laufzeit für dieses System gefunden.";
  // A release whose link is never served, so the download itself fails with a 404.
  const std::string good_release = R"([{"binary":{"package":{"checksum":"00","link":")" +
                                   server_.http_url("/gone.zip") + R"("}}}])";
  struct Case {
    const char* label;
    std::string path;  // the document replaced
    std::string body;  // empty: answer 404
    std::string message;
    // When set, message is only the start of the error and the parser's detail follows it.
    bool prefix_only = false;
  };
  const std::string url = server_.http_url(description_path);
  // Cases that are not plain to read: only the first entry whose id matches is used even when it
  // lacks a url; majorVersion must be a non-negative integer written without a fraction, and
  // 18446744073709551616 (2^64) is too large for it.
  const std::vector<Case> cases = {
      {"manifest missing", manifest_path, "",
       manifest_url + " nicht erreichbar: HTTP status client error (404 Not Found) for url (" +
           manifest_url + ")"},
      {"manifest not JSON", manifest_path, "{\"versions\": [",
       manifest_url + " liefert ungültige Daten: ", true},
      {"version absent", manifest_path, R"({"versions":[{"id":"1.21","url":")" + url + R"("}]})",
       unknown},
      {"id differs in case", manifest_path, R"({"versions":[{"id":"1.21.1-PRE","url":"x"}]})",
       unknown},
      {"first match lacks url", manifest_path,
       R"({"versions":[{"id":"1.21.1"},{"id":"1.21.1","url":")" + url + R"("}]})", unknown},
      {"url not a text", manifest_path, R"({"versions":[{"id":"1.21.1","url":7}]})", unknown},
      {"versions not an array", manifest_path, R"({"versions":{"id":"1.21.1","url":"x"}})",
       unknown},
      {"manifest an array", manifest_path, R"([{"id":"1.21.1","url":"x"}])", unknown},
      {"description missing", description_path, "",
       description_url + " nicht erreichbar: HTTP status client error (404 Not Found) for url (" +
           description_url + ")"},
      {"description not JSON", description_path, "<html>",
       description_url + " liefert ungültige Daten: ", true},
      {"no javaVersion", description_path, R"({"id":"1.21.1"})", no_java},
      {"component not a text", description_path,
       R"({"javaVersion":{"component":1,"majorVersion":21}})", no_java},
      {"no component", description_path, R"({"javaVersion":{"majorVersion":21}})", no_java},
      {"negative major", description_path,
       R"({"javaVersion":{"component":"c","majorVersion":-21}})", no_java},
      {"fractional major", description_path,
       R"({"javaVersion":{"component":"c","majorVersion":21.0}})", no_java},
      {"major as text", description_path,
       R"({"javaVersion":{"component":"c","majorVersion":"21"}})", no_java},
      {"major too large", description_path,
       R"({"javaVersion":{"component":"c","majorVersion":18446744073709551616}})", no_java},
      {"adoptium empty", assets_path, "[]", no_release},
      {"adoptium an object", assets_path, R"({"binary":{"package":{"link":"a","checksum":"b"}}})",
       no_release},
      {"first release lacks checksum", assets_path,
       R"([{"binary":{"package":{"link":"a"}}},{"binary":{"package":{"link":"a","checksum":"b"}}}])",
       no_release},
      {"link not a text", assets_path, R"([{"binary":{"package":{"link":1,"checksum":"b"}}}])",
       no_release},
      {"adoptium missing", assets_path, "",
       assets_url + " nicht erreichbar: HTTP status client error (404 Not Found) for url (" +
           assets_url + ")"},
      {"archive missing", assets_path, good_release,
       server_.http_url("/gone.zip") +
           " nicht erreichbar: HTTP status client error (404 Not Found) for url (" +
           server_.http_url("/gone.zip") + ")"},
  };
  // Each case starts by serving these good documents again, which undoes the previous case's
  // replacement, and then replaces only c.path.
  const std::string manifest_body = manifest_body_;
  const std::string description_body =
      R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":21}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    serve_manifest(manifest_body);
    server_.serve(description_path, description_body);
    // An empty list, so cases that get past the metadata fail for lack of a release unless they
    // replace this reply.
    server_.serve(assets_path, "[]");
    if (c.body.empty()) {
      server_.route(c.path, testing::routes::status(404));
    } else {
      server_.serve(c.path, c.body);
    }

    auto found = run();

    ASSERT_FALSE(found.has_value());
    if (c.prefix_only) {
      EXPECT_TRUE(found.error().starts_with(c.message)) << found.error();
      // A prefix-only message must also be followed by some detail.
      EXPECT_GT(found.error().size(), c.message.size());
    } else {
      EXPECT_EQ(found.error(), c.message);
    }
    // No failure along the way may leave a Java folder behind.
    EXPECT_FALSE(fs::exists(java_dir()));
  }
}

TEST_F(EnsureJava, RepeatedKeyTakesTheLastValue) {
  // The javaVersion key appears twice; the second, with the fixture's component, must be the one
  // used.
  server_.serve(description_path,
                R"({"javaVersion":{"component":"other","majorVersion":8},
                    "javaVersion":{"component":"java-runtime-delta","majorVersion":21}})");
  // The runtime is found under the component from the last javaVersion, in entry "x" of the first
  // runtime folder.
  const fs::path exe = make_java_home(tmp_ / "runtime-a" / component / "x" / component);

  auto found = run();

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, exe);
}

// Addresses are the base plus a fixed path, and the Adoptium query always lists architecture,
// image_type, os and vendor in that order.
TEST(JavaServicesTest, AddressesHaveTheFixedPathsAndQuery) {
  JavaServices s;
  s.mojang_meta_base = "https://meta.example";
  s.adoptium_api_base = "https://api.example";
  s.os = "windows";
  s.architecture = "x64";
  EXPECT_EQ(version_manifest_url(s), "https://meta.example/mc/game/version_manifest_v2.json");
  EXPECT_EQ(adoptium_assets_url(s, 21),
            "https://api.example/v3/assets/latest/21/hotspot"
            "?architecture=x64&image_type=jre&os=windows&vendor=eclipse");
  // The defaults use https, this platform's service os and the x64 architecture.
  const JavaServices real = default_java_services();
  EXPECT_TRUE(real.mojang_meta_base.starts_with("https://"));
  EXPECT_TRUE(real.adoptium_api_base.starts_with("https://"));
  EXPECT_EQ(real.os, platform::java_service_os());
  EXPECT_EQ(real.architecture, "x64");
}

// java_exe_in tries bin, then jre.bundle/Contents/Home/bin, then Contents/Home/bin, and returns
// the first that holds a launcher.
TEST(JavaSearch, JavaExeInTriesThreePlacesInOrder) {
  struct Case {
    std::vector<fs::path> present;
    std::optional<fs::path> expected;
  };
  const fs::path bin = "bin", bundle = "jre.bundle/Contents/Home/bin", mac = "Contents/Home/bin";
  // For example, with the bundle and mac layouts present the bundle is found, because it is tried
  // before Contents/Home/bin.
  const std::vector<Case> cases = {
      {{bin, bundle, mac}, bin}, {{bundle, mac}, bundle}, {{bundle}, bundle}, {{mac}, mac},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    for (const auto& place : c.present) make_java_home(tmp.path(), place);
    auto found = java_exe_in(tmp.path());
    if (c.expected) {
      EXPECT_EQ(found, tmp.path() / *c.expected / java_name());
    } else {
      EXPECT_FALSE(found.has_value());
    }
  }
}

TEST(JavaSearch, OnlyRegularFilesCount) {
  TempDir tmp;
  // A folder named like the launcher is not taken.
  fs::create_directories(tmp / "home" / "bin" / java_name());  // a folder named like it
  EXPECT_FALSE(java_exe_in(tmp / "home").has_value());
}

// Links: Linux only, where any user may make them.
#ifndef _WIN32
TEST(JavaSearch, LinkToARegularFileCounts) {
  TempDir tmp;
  // A link to a real file counts, the way the official launcher's runtimes may hold one.
  write_file(tmp / "real-java", java_script);
  fs::create_directories(tmp / "linked" / "bin");
  fs::create_symlink(tmp / "real-java", tmp / "linked" / "bin" / java_name());
  // The path returned is the link itself, not its target.
  EXPECT_EQ(java_exe_in(tmp / "linked"), tmp / "linked" / "bin" / java_name());
  // A dangling link does not.
  fs::create_directories(tmp / "dangling" / "bin");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling" / "bin" / java_name());
  EXPECT_FALSE(java_exe_in(tmp / "dangling").has_value());
}
#endif

// find_java_in returns nothing for a missing folder or for a file, skips entries that are not
// folders, and finds a launcher in any of the three layouts.
TEST(JavaSearch, FindJavaInTakesAnyEntryAndSkipsWhatItCannotList) {
  TempDir tmp;
  EXPECT_FALSE(find_java_in(tmp / "missing").has_value());
  write_file(tmp / "file-not-folder", "x");
  EXPECT_FALSE(find_java_in(tmp / "file-not-folder").has_value());
  write_file(tmp / "java" / "stray-file", "x");
  const fs::path exe = make_java_home(tmp / "java" / "jdk", "jre.bundle/Contents/Home/bin");
  EXPECT_EQ(find_java_in(tmp / "java"), exe);
}

#ifndef _WIN32
// Our own folder holds what an archive brought: a Java home, or a launcher, that a link places
// outside it is not taken; links that stay inside are.
TEST(JavaSearch, FindJavaInTakesNothingThatLinksLeadOutside) {
  // Three ways out: a folder link in place of a Java home, a bin folder that is a link, and a
  // launcher that is a file link; none of them may be taken.
  TempDir tmp;
  make_java_home(tmp / "outside-jdk");
  make_java_home(tmp / "outside-bin" / "home");
  fs::create_directories(tmp / "java" / "b-jdk");
  fs::create_directory_symlink("../../outside-jdk", tmp / "java" / "a-link");
  // Resolved from tmp/java/b-jdk, the target is tmp/outside-bin/home/bin, where a real launcher
  // exists.
  fs::create_directory_symlink("../../outside-bin/home/bin", tmp / "java" / "b-jdk" / "bin");
  fs::create_directories(tmp / "java" / "c-jdk" / "bin");
  fs::create_symlink(tmp / "outside-jdk" / "bin" / java_name(),
                     tmp / "java" / "c-jdk" / "bin" / java_name());
  EXPECT_EQ(find_java_in(tmp / "java"), std::nullopt);

  const fs::path inside = make_java_home(tmp / "java" / "real");
  // A relative link to a folder inside; entry order is not fixed, so either the real path or the
  // path through the link is accepted.
  fs::create_directory_symlink("real", tmp / "java" / "d-link");
  const auto found = find_java_in(tmp / "java");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found == inside || *found == tmp / "java" / "d-link" / "bin" / java_name())
      << *found;

  // The folder itself may be reached through a link.
  fs::create_directory_symlink(tmp / "java", tmp / "java-link");
  EXPECT_TRUE(find_java_in(tmp / "java-link").has_value());
}
#endif

// The component is joined into the path twice, so only a single plain name may be used; any other
// value finds nothing.
TEST(JavaSearch, LauncherRuntimeComponentMustBeAPlainName) {
  TempDir tmp;
  // <dir>/<component>/<entry>/<component>/bin/java for component "..": dir/../e/../bin/java is
  // dir/bin/java once resolved; a plain search must not reach it.
  make_java_home(tmp / "rt");
  fs::create_directories(tmp / "rt" / "e");
  // Parent and current folder, empty, either separator, a root and a drive prefix.
  for (const char* bad : {"..", ".", "", "a/b", "a\\b", "/", "c:"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(find_launcher_java({tmp / "rt"}, bad).has_value());
  }
  const fs::path exe =
      make_java_home(tmp / "rt" / "java-runtime-gamma" / "e" / "java-runtime-gamma");
  // A missing runtime folder is skipped and the next one is searched.
  EXPECT_EQ(find_launcher_java({tmp / "missing", tmp / "rt"}, "java-runtime-gamma"), exe);
  // With no runtime folders there is nothing to find.
  EXPECT_FALSE(find_launcher_java({}, "java-runtime-gamma").has_value());
}

#ifndef _WIN32
// The machine's own Java as the official launcher's runtime: the path found really starts it.
TEST(JavaSearch, FoundRuntimeRunsTheRealJava) {
  std::error_code ec;
  fs::path real;
  for (const char* candidate : {"/usr/bin/java", "/usr/local/bin/java"}) {
    // canonical follows any chain of links to the installed binary; if neither path exists, the
    // test is skipped.
    if (fs::exists(candidate, ec)) real = fs::canonical(candidate, ec);
    if (!real.empty()) break;
  }
  if (real.empty()) GTEST_SKIP() << "no Java on this machine";
  TempDir tmp;
  const fs::path home = tmp / "runtime" / "java-runtime-gamma" / "linux" / "java-runtime-gamma";
  fs::create_directories(home / "bin");
  // The launcher is a link to the real binary, as in official runtimes that hold one.
  fs::create_symlink(real, home / "bin" / java_name());

  auto found = find_launcher_java({tmp / "runtime"}, "java-runtime-gamma");

  ASSERT_TRUE(found.has_value());
  auto status = platform::run_to_end(found->string(), {"-version"}, tmp / "out.txt");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_NE(read_file(tmp / "out.txt").find("version"), std::string::npos);
}
#endif

}  // namespace
}  // namespace talven::game

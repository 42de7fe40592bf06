/*
 * Drives play on real files. A temporary HOME holds .minecraft with NeoForge's marker and
 * launcher_profiles.json, and PATH holds only a shell script that appends its argument count and
 * working folder to a log each time it starts. Game owns that setup and counts successful runs, so
 * its destructor can wait for the same number of logged starts. Play mixes Game into a gtest
 * fixture; tests that need a fresh setup per case build their own Game. The cases pin down the
 * order play keeps: refusals before any file changes, then the profile, then servers.dat, then the
 * launcher start. Smaller tests call path_launcher_start, profile_entry, base64 and java_args
 * directly.
 */
#include "game/play.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "game/nbt.hpp"
#include "temp_dir.hpp"

namespace talven::game {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The address play is called with; an entry in servers.dat counts as ours only when its ip string
// equals this text exactly.
constexpr std::string_view host = "play.example.test";
// The collector flags that every javaArgs value must end with, after the -Xmx part.
constexpr std::string_view gc_flags =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 -XX:G1ReservePercent=20 "
    "-XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M";
constexpr std::string_view not_found =
    "Minecraft Launcher nicht gefunden. Installiere ihn von minecraft.net und versuche es erneut.";

// Owner gets every right and the group read and execute, so the script can be run; the "not
// executable" case later keeps only owner read.
void make_executable(const fs::path& file, const std::string& text) {
  write_file(file, text);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// value() assumes the write succeeded, so a writer failure stops the test instead of yielding an
// empty file.
std::string nbt_file(const nbt::Compound& root) {
  return nbt::write_root(root).value();
}

// ip is a general tag so that tests can also give an entry an ip that is not a string.
nbt::Compound server(std::string name, nbt::Tag ip) {
  nbt::Compound entry;
  entry.emplace("name", std::move(name));
  entry.emplace("ip", std::move(ip));
  return entry;
}

nbt::Compound ours() {
  return server("Talven", std::string(host));
}

// HOME in a temporary folder, PATH holding only a stand-in for the official launcher that notes
// its start, NeoForge installed and a launcher_profiles.json as the official launcher leaves it.
struct Game {
  // The script logs "$#" and "$PWD", which the tests read back as the argument count and working
  // folder; "$0.started" puts the log next to the script in bin.
  Game() {
    // One line per start; a short append is one write, so a reader never sees half a line.
    make_executable(bin / "minecraft-launcher",
                    "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$PWD\" >> \"$0.started\"\n");
    // play treats this marker file as NeoForge being installed for the pack's version; the refusal
    // tests remove it or turn it into a folder.
    install_neoforge("21.1.77");
    // The file holds no talven profile, so a plain run must create one; the existing settings are
    // kept.
    write_file(profiles_file, R"({"profiles":{},"settings":{"crashAssistance":true},"version":3})");
  }
  // Every launcher started must have run before its folder goes away.
  ~Game() { wait_for_starts(launches); }

  void install_neoforge(const std::string& version) {
    write_file(mc / "versions" / ("neoforge-" + version) / ("neoforge-" + version + ".json"), "{}");
  }

  // Only a successful run has started the launcher, so only success raises the count the
  // destructor waits for.
  Status run() {
    auto result = play(pack, host);
    if (result) ++launches;
    return result;
  }

  json profiles() const { return json::parse(read_file(profiles_file)); }
  json talven() const { return profiles()["profiles"]["talven"]; }

  // Reads servers.dat as uncompressed NBT; value() assumes it parses.
  nbt::Compound servers_root() const { return nbt::read_root(read_file(servers_file)).value(); }

  // One newline per start, because the script writes a whole line each time.
  std::size_t starts() const {
    const std::string log = read_file(bin / "minecraft-launcher.started");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // The stand-in runs on its own; give it time, never forever.
  void wait_for_starts(std::size_t n) const {
    // At most 12,000 rounds of 10 ms, which is two minutes, then it returns whatever count has
    // arrived.
    for (int i = 0; i < 12000 && starts() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The lines the stand-in wrote once the first start has arrived.
  std::string launcher_log() const {
    wait_for_starts(1);
    return read_file(bin / "minecraft-launcher.started");
  }
  // Checks at once without waiting; the failure tests use it where no start may happen at all.
  bool launcher_started_now() const { return fs::exists(bin / "minecraft-launcher.started"); }

  // Raised by run on success; the destructor waits for this many logged lines.
  std::size_t launches = 0;
  TempDir home;
  TempDir bin;
  // mc and every path below are built from home, which is declared above them; members are
  // initialized in declaration order, so home must stay ahead of them.
  ScopedEnv home_env{"HOME", home.path().string()};
  // Removed, so that the files play uses are the ones the tests expect, all under HOME/.minecraft.
  ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
  // bin is the only PATH entry, so the script is the only launcher play can find.
  ScopedEnv path_env{"PATH", bin.path().string()};
  fs::path mc = home / ".minecraft";
  fs::path profiles_file = mc / "launcher_profiles.json";
  fs::path game = mc / "Talven" / "game";
  fs::path servers_file = game / "servers.dat";
  fs::path settings_file = mc / "Talven" / "settings.json";
  // The last member is the NeoForge version the marker above is written for; the refusal cases
  // empty the pack or change that version.
  std::optional<PackMeta> pack = PackMeta{"Talven III", "1.4.0", "1.21.1", "21.1.77"};
};

// The fixture is itself a Game, so test bodies use its members directly.
class Play : public ::testing::Test, public Game {};

TEST_F(Play, WritesProfileAndServerAndStartsTheOfficialLauncher) {
  // Members out of name order, and a profile of the official launcher's own.
  write_file(
      profiles_file,
      R"({"version":3,"profiles":{"other":{"type":"latest-release","name":"Other","created":"x"}},)"
      R"("settings":{"locale":"de","crashAssistance":true}})");
  ASSERT_TRUE(run()) << run().error();

  const json profile = talven();
  // A new profile gets the same timestamp for created and lastUsed: whole seconds with a fixed
  // .000 fraction.
  const std::string timestamp = profile["created"];
  EXPECT_TRUE(std::regex_match(timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)")))
      << timestamp;
  // The whole file is compared: members come out sorted by name at every level and indented by two
  // spaces, whatever order the input had.
  const std::string expected = std::string(R"({
  "profiles": {
    "other": {
      "created": "x",
      "name": "Other",
      "type": "latest-release"
    },
    "talven": {
      "created": ")") + timestamp +
                               R"(",
      "gameDir": ")" + game.string() +
                               R"(",
      "icon": ")" + profile_icon() +
                               R"(",
      "javaArgs": "-Xmx4G )" + std::string(gc_flags) +
                               R"(",
      "lastUsed": ")" + timestamp +
                               R"(",
      "lastVersionId": "neoforge-21.1.77",
      "name": "Talven III",
      "type": "custom"
    }
  },
  "settings": {
    "crashAssistance": true,
    "locale": "de"
  },
  "version": 3
})";
  EXPECT_EQ(read_file(profiles_file), expected);

  nbt::Compound expected_servers;
  // servers.dat did not exist before, so it becomes a root holding only a servers list with our
  // entry.
  expected_servers.emplace("servers", nbt::List{nbt::TagType::compound, {ours()}});
  EXPECT_EQ(servers_root(), expected_servers);

  // Started once, with no arguments, in our working folder.
  EXPECT_EQ(launcher_log(), "0 " + fs::current_path().string() + "\n");
}

// play overwrites name, lastVersionId and javaArgs and refreshes lastUsed, but keeps created and
// any member it does not know, such as resolution.
TEST_F(Play, KeepsTheExistingProfilesOtherMembers) {
  write_file(profiles_file,
             R"({"profiles":{"talven":{"created":"2020-01-01T00:00:00.000Z","name":"alt",
    "lastVersionId":"neoforge-1","javaArgs":"-Xmx1G","resolution":{"width":800,"height":600}}}})");
  ASSERT_TRUE(run());
  json profile = talven();
  EXPECT_EQ(profile["created"], "2020-01-01T00:00:00.000Z");
  EXPECT_NE(profile["lastUsed"], profile["created"]);
  EXPECT_EQ(profile["resolution"], json::parse(R"({"height":600,"width":800})"));
  EXPECT_EQ(profile["name"], "Talven III");
  EXPECT_EQ(profile["lastVersionId"], "neoforge-21.1.77");
  EXPECT_EQ(profile["javaArgs"], "-Xmx4G " + std::string(gc_flags));

  // A profile without "created" does not get one.
  write_file(profiles_file,
             R"({"profiles":{"talven":{"type":"latest-snapshot","extra":[1,2.5,"x"]}}})");
  ASSERT_TRUE(run());
  profile = talven();
  EXPECT_FALSE(profile.contains("created"));
  EXPECT_EQ(profile["extra"], json::parse(R"([1,2.5,"x"])"));
  // The seven are gameDir, icon, javaArgs, lastUsed, lastVersionId, name and type; created is
  // added only to a profile that is new.
  EXPECT_EQ(profile.size(), 8u);  // the seven members and "extra"
}

// The official launcher's file is ours only in part: every value we do not set keeps its exact
// text, numbers beyond any binary format and escapes that no decoder keeps included, and the file
// keeps its permissions.
TEST_F(Play, LeavesEverythingElseOfTheFileAsItWas) {
  write_file(
      profiles_file,
      R"({"version":123456789012345678901234567890,"pi":3.14159265358979323846264338327950288,)"
      R"("tiny":1e-400,"huge":1e400,"zero":-0.0,"surrogate":"\ud800","escapes":"\u00e9\/\"",)"
      R"("\u0041":"key with an escape","profiles":{"other":{"created":"x","n":[1E+2,-0,true,null]}}})");
  // Owner read and write only, so the check after the run shows that rewriting the file keeps
  // these rights instead of applying defaults.
  fs::permissions(profiles_file, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(run());

  const std::string text = read_file(profiles_file);
  // talven sorts after other inside profiles, so cutting its block out should give back the input
  // exactly as sorted output.
  const auto talven_at = text.find(R"(    "talven": {)");
  ASSERT_NE(talven_at, std::string::npos) << text;
  const auto talven_end = text.find("\n    }", talven_at);
  EXPECT_NE(text.find(R"("name": "Talven III")", talven_at), std::string::npos);
  // talven_at - 2 also drops the ",\n" that ended other's block, and talven_end + 6 skips the six
  // characters of "\n    }" that close talven's block, so the two halves join as if talven had
  // never been added.
  EXPECT_EQ(text.substr(0, talven_at - 2) + text.substr(talven_end + 6), R"({
  "\u0041": "key with an escape",
  "escapes": "\u00e9\/\"",
  "huge": 1e400,
  "pi": 3.14159265358979323846264338327950288,
  "profiles": {
    "other": {
      "created": "x",
      "n": [
        1E+2,
        -0,
        true,
        null
      ]
    }
  },
  "surrogate": "\ud800",
  "tiny": 1e-400,
  "version": 123456789012345678901234567890,
  "zero": -0.0
})");
  EXPECT_EQ(fs::status(profiles_file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // A server list that gets our entry keeps its permissions too; a new one gets the usual ones.
  EXPECT_EQ(fs::status(servers_file).permissions(), static_cast<fs::perms>(0644));
  // Next, an existing empty root with unusual rights, to show that appending to it keeps them.
  write_file(servers_file, nbt_file({}));
  fs::permissions(servers_file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(run());
  EXPECT_EQ(servers_root().at("servers"), nbt::Tag(nbt::List{nbt::TagType::compound, {ours()}}));
  EXPECT_EQ(fs::status(servers_file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Reading and writing the file takes time in proportion to its size: 20,000 profiles are nothing
// special. (A reader that grew quadratically needed seconds for them in a release build and far
// longer here; the timing itself is left to the benchmark.)
TEST_F(Play, ManyProfilesAreKept) {
  constexpr int count = 20000;
  // Six-digit names such as p000042 make the text order equal to the sorted order, so the sorted
  // output must begin with exactly the input.
  const auto profile = [](int i) {
    const std::string n = std::to_string(i);
    return "    \"p" + std::string(6 - n.size(), '0') + n + R"(": {
      "created": "2024-01-01T00:00:00.000Z",
      "gameDir": "/home/someone/games/)" +
           n + R"(",
      "javaArgs": "-Xmx2G",
      "lastVersionId": "1.20.1",
      "name": "Profile )" +
           n + R"(",
      "resolution": {
        "height": 480,
        "width": 854
      },
      "type": "custom"
    })";
  };
  std::string before = "{\n  \"profiles\": {\n";
  before.reserve(count * 320);
  // Commas go only between profiles, none after the last.
  for (int i = 0; i < count; ++i) before += profile(i) + (i + 1 < count ? ",\n" : "");
  const std::string tail = "\n  },\n  \"version\": 3\n}";
  write_file(profiles_file, before + tail);

  ASSERT_TRUE(run());

  const std::string after = read_whole_file(profiles_file).value();
  // talven sorts after every p name, so it is appended as the last profile, directly after the
  // unchanged input.
  ASSERT_TRUE(after.starts_with(before + ",\n    \"talven\": {\n      \"created\": \""))
      << after.substr(before.size(), 200);
  EXPECT_TRUE(after.ends_with("\"type\": \"custom\"\n    }" + tail));
}

// A folder name that is no UTF-8 still gives a valid file: the byte becomes U+FFFD in "gameDir".
// A HOME whose name is no UTF-8: the profile would name a folder with U+FFFD in it, which does
// not exist, and the game would start without the pack. Refused before anything is written.
TEST_F(Play, GameDirWithoutUnicodeFormIsRefused) {
  const fs::path odd_home = home / "h\xFF\xFE";
  fs::create_directories(odd_home);
  // The whole .minecraft moves under the odd name, so the profile file is well formed and only the
  // folder's name can cause the refusal.
  fs::rename(mc, odd_home / ".minecraft");
  ScopedEnv odd_env{"HOME", odd_home.string()};
  const std::string before = read_file(odd_home / ".minecraft" / "launcher_profiles.json");

  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Der Spielordner " + odd_home.string() +
                                "/.minecraft/Talven/game hat einen Namen, den der Minecraft "
                                "Launcher nicht lesen kann.");
  // An unchanged file and no game folder show that the name is checked before anything is written
  // or created.
  EXPECT_EQ(read_file(odd_home / ".minecraft" / "launcher_profiles.json"), before);
  EXPECT_FALSE(fs::exists(odd_home / ".minecraft" / "Talven" / "game"));
  EXPECT_FALSE(launcher_started_now());
}

// The player's two files are read on the window's thread: a link to a device that never ends
// is refused at once, and so is a file beyond the bound (a small one here).
TEST_F(Play, PlayerFilesAreReadOnlyAsRegularFilesWithinABound) {
  const std::string missing =
      "launcher_profiles.json fehlt. Starte den Minecraft Launcher einmal, dann hier nochmal.";
  // Taken before both /dev/zero reads; the 30 second check fails the test if a read ran on instead
  // of being refused.
  const auto started = std::chrono::steady_clock::now();
  fs::rename(profiles_file, mc / "kept.json");
  // An endless device behind a symlink where the profile file should be is refused with the same
  // message as a missing file.
  fs::create_symlink("/dev/zero", profiles_file);
  EXPECT_EQ(run(), fail(missing));
  fs::remove(profiles_file);
  fs::rename(mc / "kept.json", profiles_file);

  fs::create_directories(game);
  // For servers.dat the same kind of refusal is reported as an invalid argument.
  fs::create_symlink("/dev/zero", servers_file);
  EXPECT_EQ(run(),
            fail("servers.dat: " + std::make_error_code(std::errc::invalid_argument).message()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  fs::remove(servers_file);
  EXPECT_FALSE(launcher_started_now());

  // Direct calls with an explicit byte bound: size - 1 is refused and the file is left as it was,
  // while size itself is accepted, so a file exactly at the bound is read.
  const auto paths = data_paths().value();
  const std::size_t size = fs::file_size(profiles_file);
  EXPECT_EQ(write_launcher_profile(paths, "21.1.77", 4, "now", size - 1), fail(missing));
  EXPECT_EQ(read_file(profiles_file).size(), size);
  EXPECT_TRUE(write_launcher_profile(paths, "21.1.77", 4, "now", size));
  write_file(servers_file, nbt_file(nbt::Compound{}));
  // An empty root is refused at a bound of 3 and accepted at 4, so under the inclusive rule above
  // that file is more than 3 and at most 4 bytes.
  EXPECT_EQ(ensure_server_entry(game, host, 3),
            fail("servers.dat: " + std::make_error_code(std::errc::file_too_large).message()));
  EXPECT_TRUE(ensure_server_entry(game, host, 4));
}

// A file without profiles gets that member holding only the new entry, and unknown members such as
// clientToken stay.
TEST_F(Play, FileWithoutProfilesGetsOne) {
  write_file(profiles_file, R"({"clientToken":"abc"})");
  ASSERT_TRUE(run());
  const json doc = profiles();
  EXPECT_EQ(doc["clientToken"], "abc");
  ASSERT_EQ(doc["profiles"].size(), 1u);
  EXPECT_EQ(doc["profiles"]["talven"].size(), 8u);
  // A newly made profile has created equal to lastUsed.
  EXPECT_EQ(doc["profiles"]["talven"]["created"], doc["profiles"]["talven"]["lastUsed"]);
}

// ram_gb in settings.json gives the -Xmx value; a missing or unreadable file falls back to 4, and
// extra members are ignored.
TEST_F(Play, JavaArgsTakeTheStoredMemory) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {R"({"ram_gb":12,"optional":{}})", "-Xmx12G "},
      {R"({"ram_gb":64})", "-Xmx64G "},  // used as stored, not clamped
      {R"({"ram_gb":)", "-Xmx4G "},      // unreadable: the defaults
      {std::nullopt, "-Xmx4G "},
  };
  for (const auto& [settings, prefix] : cases) {
    // Removed every round, so the case without settings really has no file.
    fs::remove(settings_file);
    if (settings) write_file(settings_file, *settings);
    ASSERT_TRUE(run());
    EXPECT_EQ(talven()["javaArgs"], prefix + std::string(gc_flags)) << settings.value_or("(none)");
  }
}

// Each case breaks a fresh Game of its own, then checks that the profile file is unchanged byte
// for byte, no game folder exists and nothing was started.
TEST_F(Play, RefusesBeforeTouchingAnything) {
  struct Case {
    const char* what;
    std::function<void(Game&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no pack", [](Game& t) { t.pack.reset(); }, "Das Modpack ist noch nicht bereit."},
      {"no home",
       [](Game& t) {
         // The pack is dropped too, yet the home message is expected, so a missing HOME is
         // reported before a missing pack.
         t.pack.reset();
         unsetenv("HOME");
       },
       "Benutzerordner für App-Daten nicht gefunden."},
      {"empty home", [](Game&) { setenv("HOME", "", 1); },
       "Benutzerordner für App-Daten nicht gefunden."},
      {"other NeoForge", [](Game& t) { t.pack->neoforge = "21.1.78"; },
       "NeoForge fehlt. Verbinde dich mit dem Internet und versuche es erneut."},
      {"marker is a folder",
       [](Game& t) {
         // A folder at the marker's path does not count as an installed NeoForge.
         const auto marker = t.mc / "versions" / "neoforge-21.1.77" / "neoforge-21.1.77.json";
         fs::remove(marker);
         fs::create_directories(marker);
       },
       "NeoForge fehlt. Verbinde dich mit dem Internet und versuche es erneut."},
  };
  for (const auto& c : cases) {
    Game t;
    const std::string before = read_file(t.profiles_file);
    c.arrange(t);
    auto result = t.run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
    EXPECT_EQ(read_file(t.profiles_file), before) << c.what;
    EXPECT_FALSE(fs::exists(t.game)) << c.what;
    EXPECT_FALSE(t.launcher_started_now()) << c.what;
  }
}

// Each unreadable or unexpected file is refused with the parser's message and position, the file
// stays as it was, no game folder is made and nothing starts.
TEST_F(Play, LauncherProfilesFaultsLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: a folder stands in its place
    std::string message;
  };
  const std::string damaged = "launcher_profiles.json ist beschädigt: ";
  const std::string format = "launcher_profiles.json hat ein unbekanntes Format.";
  // Columns count from 1: {"profiles": { has 14 characters, so the input ends at column 15; in
  // {}\0{ the NUL byte is column 3; the 513th [ goes past a depth of 512; and the bad byte follows
  // the six characters of {"a":" at column 7.
  const std::vector<Case> cases = {
      {"folder", std::nullopt,
       "launcher_profiles.json fehlt. Starte den Minecraft Launcher einmal, dann hier nochmal."},
      {"empty", "", damaged + "unexpected end of input; expected a value at line 1, column 1"},
      {"cut short", R"({"profiles": {)",
       damaged + "unexpected end of input; expected a member name at line 1, column 15"},
      {"NUL byte", std::string("{}\0{", 4),
       damaged + "unexpected byte 0x00 after the value at line 1, column 3"},
      {"too deep", std::string(600, '[') + std::string(600, ']'),
       damaged + "nested deeper than 512 levels at line 1, column 513"},
      {"lone surrogate unescaped", "{\"a\":\"\xED\xA0\x80\"}",
       damaged + "invalid UTF-8 byte 0xED in a string at line 1, column 7"},
      {"root array", "[]", format},
      {"root text", R"("profiles")", format},
      {"profiles array", R"({"profiles":[]})", format},
      {"profiles null", R"({"profiles":null})", format},
      {"profile text", R"({"profiles":{"talven":"x"}})", format},
  };
  for (const auto& c : cases) {
    // remove_all also clears the folder that the first case leaves.
    fs::remove_all(profiles_file);
    if (c.content) {
      write_file(profiles_file, *c.content);
    } else {
      fs::create_directories(profiles_file);
    }
    auto result = run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
    // The folder case has no text to compare.
    if (c.content) {
      EXPECT_EQ(read_file(profiles_file), *c.content) << c.what;
    }
    EXPECT_FALSE(fs::exists(game)) << c.what;
    EXPECT_FALSE(launcher_started_now()) << c.what;
  }

  // With no file at all, the message is the same as for a folder in its place.
  fs::remove_all(profiles_file);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error(),
      "launcher_profiles.json fehlt. Starte den Minecraft Launcher einmal, dann hier nochmal.");
}

// The profile is the first file written: when its write fails, no game folder is made and nothing
// is started.
TEST_F(Play, ProfileWriteFailureNamesTheSystemsError) {
  fs::create_directories(part_path(profiles_file));  // the temporary file cannot be created
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "launcher_profiles.json konnte nicht gespeichert werden: Is a directory");
  EXPECT_FALSE(fs::exists(game));
  EXPECT_FALSE(launcher_started_now());
}

// A servers.dat that already has an entry whose ip equals the host is kept byte for byte, even
// though that entry's name differs.
TEST_F(Play, ExistingServerEntryLeavesTheFileUntouched) {
  // Written by hand so that the bytes differ from what our writer would make of the same tree:
  // a root name and members out of name order.
  std::string file;
  // Appends raw bytes to the file being built.
  const auto put = [&](std::initializer_list<int> bytes) {
    for (int b : bytes) file.push_back(static_cast<char>(b));
  };
  // A two-byte length with the high byte always zero, then the text, so only texts shorter than
  // 256 bytes come out right.
  const auto put_text = [&](std::string_view text) {
    put({0, static_cast<int>(text.size())});
    file += text;
  };
  put({0x0A});
  put_text("root");
  put({0x09});
  put_text("servers");
  put({0x0A, 0, 0, 0, 1});
  put({0x08});
  put_text("name");
  put_text("Irgendwas");
  put({0x08});
  put_text("ip");
  put_text(host);
  put({0x00, 0x00});
  write_file(servers_file, file);

  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(servers_file), file);
  EXPECT_EQ(launcher_log(), "0 " + fs::current_path().string() + "\n");
}

// None of the first four entries counts as ours (the host in capitals, the host with a port, an
// int ip, no ip at all); the other server keeps its extra members, and the root's extra member
// stays.
TEST_F(Play, ServerEntryIsAppendedWhenNoneMatches) {
  nbt::Compound root;
  nbt::List servers{nbt::TagType::compound, {}};
  servers.items.emplace_back(server("Talven", std::string("PLAY.EXAMPLE.TEST")));
  servers.items.emplace_back(server("Talven", std::string(host) + ":25565"));
  servers.items.emplace_back(server("Talven", std::int32_t{7}));
  servers.items.emplace_back(nbt::Compound{});
  nbt::Compound other = server("Anderer", std::string("mc.example.org"));
  other.emplace("acceptTextures", std::int8_t{1});
  other.emplace("icon", std::string(400, 'A'));
  servers.items.emplace_back(other);
  root.emplace("servers", servers);
  root.emplace("extra", nbt::LongArray{{1, -1}});
  write_file(servers_file, nbt_file(root));

  ASSERT_TRUE(run());
  // Expected result: the same tree with our entry appended as the last item.
  servers.items.emplace_back(ours());
  root.insert_or_assign("servers", servers);
  EXPECT_EQ(servers_root(), root);

  // Once there, a second run finds it and writes nothing.
  const std::string after = read_file(servers_file);
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(servers_file), after);
}

// An empty list whose element type is not compound is replaced by a compound list holding our
// entry, and the run succeeds.
TEST_F(Play, EmptyServerListOfAnotherTypeTakesTheEntry) {
  nbt::Compound root;
  root.emplace("servers", nbt::List{nbt::TagType::int_, {}});
  write_file(servers_file, nbt_file(root));
  ASSERT_TRUE(run());
  root.insert_or_assign("servers", nbt::List{nbt::TagType::compound, {ours()}});
  EXPECT_EQ(servers_root(), root);
}

// Every fault in servers.dat fails the run after the profile was already written, leaves a regular
// servers.dat as it was and starts nothing.
TEST_F(Play, ServerListFaultsKeepTheWrittenProfile) {
  struct Case {
    const char* what;
    std::function<void(Game&)> arrange;
    std::string message;
  };
  const auto servers_of = [](nbt::Tag tag) {
    nbt::Compound root;
    root.emplace("servers", std::move(tag));
    return nbt_file(root);
  };
  // The reader's messages pass through behind a "servers.dat: " prefix; for "hello" the first
  // byte, h, is 104 and is read as a tag type.
  const std::vector<Case> cases = {
      {"gzip",
       [](Game& t) { write_file(t.servers_file, std::string("\x1F\x8B\x08\x00\x00\x00", 6)); },
       "servers.dat: expected uncompressed NBT, but the input is gzip-compressed"},
      {"not NBT", [](Game& t) { write_file(t.servers_file, "hello"); },
       "servers.dat: unknown tag type 104 at byte 0"},
      {"empty", [](Game& t) { write_file(t.servers_file, ""); },
       "servers.dat: unexpected end of input at byte 0"},
      {"servers an int", [&](Game& t) { write_file(t.servers_file, servers_of(std::int32_t{3})); },
       "servers.dat: unbekanntes Format"},
      {"servers a compound",
       [&](Game& t) { write_file(t.servers_file, servers_of(nbt::Compound{})); },
       "servers.dat: unbekanntes Format"},
      {"list of strings",
       [&](Game& t) {
         write_file(t.servers_file,
                    servers_of(nbt::List{nbt::TagType::string, {nbt::Tag(std::string("x"))}}));
       },
       "servers.dat: a list of string tags holds a compound tag"},
      {"a folder", [](Game& t) { fs::create_directories(t.servers_file); },
       "servers.dat: Is a directory"},
      {"game folder a file", [](Game& t) { write_file(t.game, "x"); },
       "servers.dat: Not a directory"},
      {"cannot write", [](Game& t) { fs::create_directories(part_path(t.servers_file)); },
       "servers.dat: Is a directory"},
  };
  for (const auto& c : cases) {
    Game t;
    c.arrange(t);
    // Captured after arranging, so each case compares against its own broken file; empty when no
    // regular file is there.
    const std::string before = fs::is_regular_file(t.servers_file) ? read_file(t.servers_file) : "";
    auto result = t.run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
    EXPECT_EQ(t.talven()["name"], "Talven III") << c.what;
    if (fs::is_regular_file(t.servers_file)) {
      EXPECT_EQ(read_file(t.servers_file), before) << c.what;
    }
    EXPECT_FALSE(t.launcher_started_now()) << c.what;
  }
}

// A missing script, an unset PATH, a file without execute rights and a script whose interpreter
// does not exist all end in not_found, yet the profile and the server entry written before the
// start stay.
TEST_F(Play, NoOfficialLauncherFailsAfterBothFilesWereWritten) {
  struct Case {
    const char* what;
    std::function<void(Game&)> arrange;
  };
  const std::vector<Case> cases = {
      {"not on PATH", [](Game& t) { fs::remove(t.bin / "minecraft-launcher"); }},
      {"PATH unset", [](Game&) { unsetenv("PATH"); }},
      {"not executable",
       [](Game& t) { fs::permissions(t.bin / "minecraft-launcher", fs::perms::owner_read); }},
      {"cannot start",
       [](Game& t) { make_executable(t.bin / "minecraft-launcher", "#!/nonexistent/sh\n"); }},
  };
  for (const auto& c : cases) {
    Game t;
    c.arrange(t);
    auto result = t.run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), not_found) << c.what;
    EXPECT_EQ(t.talven()["name"], "Talven III") << c.what;
    EXPECT_EQ(t.servers_root().at("servers"), nbt::Tag(nbt::List{nbt::TagType::compound, {ours()}}))
        << c.what;
  }
}

// Entries are tried in order: empty entries, a file without execute rights and a folder are passed
// over; a reversed PATH gives the other script; no runnable entry, or an empty PATH, gives
// nullopt.
TEST(OfficialLauncher, PathSearchTakesTheFirstExecutable) {
  TempDir dirs;
  write_file(dirs / "a" / "minecraft-launcher", "not executable");
  fs::create_directories(dirs / "b" / "minecraft-launcher");
  make_executable(dirs / "c" / "minecraft-launcher", "#!/bin/sh\n");
  make_executable(dirs / "d" / "minecraft-launcher", "#!/bin/sh\n");
  const std::string a = (dirs / "a").string(), b = (dirs / "b").string(), c = (dirs / "c").string(),
                    d = (dirs / "d").string();

  EXPECT_EQ(path_launcher_start(":" + a + "::" + b + ":" + c + ":" + d + ":"),
            (LauncherStart{c + "/minecraft-launcher", {}}));
  EXPECT_EQ(path_launcher_start(d + ":" + c), (LauncherStart{d + "/minecraft-launcher", {}}));
  EXPECT_EQ(path_launcher_start(a + ":" + b), std::nullopt);
  EXPECT_EQ(path_launcher_start(""), std::nullopt);
}

// profile_entry returns an existing member as it is, even an array, and creates only a missing
// one, with created set to the given time.
TEST(Profile, EntryIsCreatedOnlyWhenMissing) {
  auto doc = JsonDocument::parse(R"({"a":{"name":"A"},"b":[1]})").value();
  const auto profiles = doc.root();
  EXPECT_EQ(doc.text(doc.member(profile_entry(doc, profiles, "a", "T"), "name").value()), R"("A")");
  EXPECT_EQ(doc.kind(profile_entry(doc, profiles, "b", "T")), JsonDocument::Kind::array);
  const auto created = profile_entry(doc, profiles, "talven", "2026-01-02T03:04:05.000Z");
  doc.set_string(created, "name", "x");
  // Members are written sorted by name, so created comes before name in the new entry.
  EXPECT_EQ(doc.dump(), R"({
  "a": {
    "name": "A"
  },
  "b": [
    1
  ],
  "talven": {
    "created": "2026-01-02T03:04:05.000Z",
    "name": "x"
  }
})");
}

TEST(Profile, IconIsThePictureInStandardBase64) {
  // The last vector's output uses the two characters in which the standard alphabet differs from
  // the URL-safe one.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64({reinterpret_cast<const unsigned char*>(plain.data()), plain.size()}),
              encoded);
  }

  // The picture built into the program must equal the file that TALVEN_PROFILE_PICTURE names, byte
  // for byte.
  const std::string png = read_file(TALVEN_PROFILE_PICTURE);
  const auto picture = profile_picture();
  EXPECT_EQ(std::string(picture.begin(), picture.end()), png);
  const std::string icon = profile_icon();
  EXPECT_TRUE(icon.starts_with("data:image/png;base64,iVBORw0KGgo")) << icon.substr(0, 40);
  // 22 is the length of "data:image/png;base64,"; each started group of 3 bytes becomes 4
  // characters, so a 10-byte picture would give 22 + 16.
  EXPECT_EQ(icon.size(), 22 + (png.size() + 2) / 3 * 4);
}

// The gigabyte count is printed exactly as given, from 0 up to 4294967295, with no clamping and no
// overflow.
TEST(Profile, JavaArgsTemplate) {
  EXPECT_EQ(java_args(4), "-Xmx4G " + std::string(gc_flags));
  EXPECT_EQ(java_args(0), "-Xmx0G " + std::string(gc_flags));
  EXPECT_EQ(java_args(4294967295u), "-Xmx4294967295G " + std::string(gc_flags));
}

}  // namespace
}  // namespace talven::game

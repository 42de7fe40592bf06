// The launcher end to end, as a player meets it: the release build made for the demo world
// (scripts/demo/world.js: pack host, Mojang's, Adoptium's and NeoForge's stand-ins, a game server
// for the list ping, the update endpoint), driven through its real page under a private Xvfb,
// with a home of its own and the stand-in official launcher on PATH. Each step reports what the
// page shows (texts and states, compared here) and waits while the window is photographed into
// artifacts/e2e; the files each step leaves are checked on disk.
//
// The steps form one story and run in order: the first start installs everything and hands over;
// an optional mod switched off is removed by the next run; without the pack host the launcher
// answers offline; killed during a large download, the next start completes with verified files
// only; an announced update is installed and the launcher comes back as the new version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "window_harness.hpp"

namespace talven::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const fs::path artifacts = TALVEN_ARTIFACTS_DIR;
const std::string host = TALVEN_E2E_HOST;
const std::string version = TALVEN_E2E_VERSION;
const std::string next_version = TALVEN_E2E_NEXT_VERSION;
constexpr const char* pack_line = "NeoForge 20.4.237 · Minecraft 1.20.4";

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// The children of a process with their state letter ('Z': ended, never reaped).
std::map<int, char> children_of(int parent) {
  std::map<int, char> children;
  for (const auto& [pid, ppid] : process_parents()) {
    if (ppid != parent) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    children[pid] = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
  }
  return children;
}

// The demo world as a child process: commands go to its standard input, and its lines ("READY",
// "OK <command>", "STALLED <path> <bytes>", answers to queries) are read as they come.
class World {
 public:
  explicit World(const fs::path& dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv = {
        TALVEN_E2E_NODE, TALVEN_E2E_WORLD_SCRIPT, "serve", dir.string(), "--host", host};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }
  ~World() {
    if (input_ >= 0) close(input_);  // the world ends when its input closes
    if (pid_ > 0 && wait_exit(pid_, 60s) < 0) ADD_FAILURE() << "the world did not end";
    if (reader_.joinable()) reader_.join();
  }

  // The rest of the first line (not taken before) that begins with `prefix`.
  std::optional<std::string> line(const std::string& prefix, Clock::duration limit = 60s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (auto i = taken_[prefix]; i < lines_.size(); ++i) {
        if (lines_[i].starts_with(prefix)) {
          taken_[prefix] = i + 1;
          found = lines_[i].substr(prefix.size());
          return true;
        }
      }
      taken_[prefix] = lines_.size();
      return closed_;
    });
    return found;
  }

  bool command(const std::string& text) {
    const std::string line_out = text + "\n";
    if (write(input_, line_out.data(), line_out.size()) != static_cast<ssize_t>(line_out.size()))
      return false;
    return line("OK " + text).has_value();
  }

  json query(const std::string& what, const std::string& answer) {
    const std::string line_out = what + "\n";
    if (write(input_, line_out.data(), line_out.size()) != static_cast<ssize_t>(line_out.size()))
      return nullptr;
    auto text = line(answer + " ");
    return text ? json::parse(*text, nullptr, false) : json();
  }

 private:
  void read_lines(int fd) {
    std::string pending;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      pending.append(buf, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;
           pending.erase(0, nl + 1)) {
        lines_.push_back(pending.substr(0, nl));
      }
      changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::map<std::string, std::size_t> taken_;
  bool closed_ = false;
};

// Put before every step's script: what the page shows, waiting for a state, and reporting it.
constexpr const char* prelude = R"JS(
const $ = (id) => document.getElementById(id);
const page = () => ({
  slab: $('play-label').textContent,
  enabled: !$('play').disabled,
  mode: $('play').dataset.mode || '',
  main: $('status-main').textContent,
  detail: $('status-detail').textContent,
  tone: $('status-detail').dataset.tone || '',
  pack: $('pack-meta').textContent,
  server: $('server-text').textContent,
  update: $('update').hidden ? null : $('update-version').textContent,
  version: $('version').textContent,
  options: [...$('options').children].map((li) => [li.querySelector('b').textContent,
    li.querySelector('button[aria-pressed="true"]')?.textContent ?? null]),
  noOptions: !$('options-empty').hidden,
});
// Every text the play slab showed, in order, also those that came and went between two looks.
const slabTexts = [$('play-label').textContent];
new MutationObserver(() => {
  const text = $('play-label').textContent;
  if (slabTexts[slabTexts.length - 1] !== text) slabTexts.push(text);
}).observe($('play-label'), { childList: true, characterData: true, subtree: true });
const until = async (what, ok, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) {
    const now = page();
    if (ok(now)) return now;
    if (Date.now() > end || (now.mode === 'retry' && !ok(now))) {
      await test.report('stuck', { what, page: now, slabTexts });
      throw new Error('the page did not reach ' + what);
    }
    await test.wait(40);
  }
};
// Once the page shows what `ok` wants: report it, then wait while the test looks at the window.
const step = async (label, ok) => {
  const now = await until(label, ok);
  await test.report(label, { ...now, slabTexts });
  await test.pause(label);
  return now;
};
// Keeps the script (and so the launcher) running until the test ends it; a promise that never
// settles would not do: the web engine collects it and the script ends.
const hold = async () => { for (;;) await test.wait(500); };
const ready = (p) => p.main === 'Alles bereit' && p.slab === 'Spielen' && p.enabled;
const choose = async (name, value) => {
  $('settings').click();
  await until('the drawer', () => $('drawer').hasAttribute('data-open'));
  const row = [...$('options').children].find((li) => li.querySelector('b').textContent === name);
  [...row.querySelectorAll('button')].find((b) => b.textContent === value).click();
};
)JS";

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir();
    xvfb_ = new Xvfb();
    world_ = new World(TALVEN_E2E_WORLD_DIR);
    const auto ready = world_->line("READY ", 120s);
    if (ready) ready_ = json::parse(*ready, nullptr, false);
    fs::remove_all(artifacts);
    // The launcher runs from a copy: the update replaces that file, never the build's.
    fs::create_directories(home() / ".minecraft");
    fs::create_directories(*root_ / "bin");
    fs::copy_file(TALVEN_E2E_LAUNCHER, launcher_path());
  }
  static void TearDownTestSuite() {
    delete world_;
    delete xvfb_;
    delete root_;
  }
  void SetUp() override {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(ready_.is_object()) << "the demo world did not start";
    ASSERT_FALSE(ready_["ping"].is_null()) << "the world has no list-ping server: its npm package "
                                              "is missing (scripts/install-deps.sh)";
    if (broken_) GTEST_SKIP() << "an earlier step failed; this one starts where it left off";
  }
  void TearDown() override {
    if (HasFailure()) broken_ = true;
  }

  static fs::path home() { return *root_ / "home"; }
  static fs::path launcher_path() { return *root_ / "bin/talven-launcher"; }
  static fs::path launcher_dir() { return home() / ".minecraft/Talven"; }
  static fs::path game_dir() { return launcher_dir() / "game"; }

  // Starts the launcher copy with `body` as its page script, in the world's home.
  std::unique_ptr<Launcher> start(const std::string& name, const std::string& body) {
    const auto script = *root_ / (name + ".js");
    write_file(script, std::string(prelude) + body);
    const std::string h = home().string();
    std::vector<std::string> env = {
        "PATH=" + std::string(TALVEN_E2E_STANDINS) + ":" + std::getenv("PATH"),
        "HOME=" + h,
        "XDG_DATA_HOME=" + h + "/.local/share",
        "XDG_CONFIG_HOME=" + h + "/.config",
        "XDG_CACHE_HOME=" + h + "/.cache",
        "XDG_STATE_HOME=" + h + "/.local/state",
        "DISPLAY=" + xvfb_->display(),
        "TALVEN_TEST_SCRIPT=" + script.string(),
        "LANG=C.UTF-8"};
    pauses_ = 0;
    auto launcher = std::make_unique<Launcher>(launcher_path().string(), env);
    EXPECT_TRUE(launcher->started());
    return launcher;
  }

  // Waits for the script's step `label`, photographs the window and returns what the page showed.
  json at(Launcher& launcher, const std::string& label) {
    auto report = launcher.wait_report(label, 0, 150s);
    if (!report) {
      ADD_FAILURE() << "the page never reached " << label << "\n"
                    << launcher.output() << launcher.errors();
      return json();
    }
    auto paused = launcher.wait_report("pause", pauses_++);
    EXPECT_EQ(paused, json(label));
    photograph(label);
    return *report;
  }

  // A screenshot of the window for the artifacts; it must show the page, not an empty frame.
  void photograph(const std::string& label) {
    auto window = wait_window(xvfb_->display(), "Talven");
    ASSERT_TRUE(window) << "no window at " << label;
    char name[64];
    std::snprintf(name, sizeof name, "%02d-%s.png", ++shots_, label.c_str());
    const auto keep = artifacts / name;
    fs::create_directories(artifacts);
    // One grab at a time, kept as a PNG and read back as pixels; the page's state can be there a
    // moment before its paint, so grab again until it shows (within a generous bound).
    Pixels pixels;
    for (const auto deadline = Clock::now() + 180s;;) {
      pixels.rgb = capture("DISPLAY=" + xvfb_->display() + " convert x:" + window->id + " -write '" +
                           keep.string() + "' -depth 8 rgb:- 2>/dev/null");
      if ((pixels.total() > 0 && page_painted(pixels)) || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(pixels.total(), 0u) << "no screenshot at " << label;
    EXPECT_TRUE(page_painted(pixels)) << "the page has not painted at " << label;
  }

  // The files the game folder should hold now: their paths and SHA-256 digests.
  std::map<std::string, std::string> wanted(const std::set<std::string>& switched_off = {}) {
    std::map<std::string, std::string> files;
    for (const auto& f : world_->query("files", "FILES")) {
      const bool optional = f.contains("option");
      const bool on = optional ? (switched_off.contains(f["option"].get<std::string>())
                                      ? false
                                      : f["default"].get<bool>())
                               : true;
      if (on) files[f["path"]] = f["preserve"].get<bool>() ? "" : f["sha256"].get<std::string>();
    }
    return files;
  }

  // Every file in the game folder with its digest ("" for the player's own files).
  static std::map<std::string, std::string> on_disk(const std::set<std::string>& players_own = {}) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(game_dir())) {
      if (!entry.is_regular_file()) continue;
      const auto rel = fs::relative(entry.path(), game_dir()).generic_string();
      if (rel == "servers.dat") continue;
      files[rel] = players_own.contains(rel) ? "" : sha256_hex(read_file(entry.path()));
    }
    return files;
  }

  static json installed() {
    return json::parse(read_file(launcher_dir() / "installed.json"), nullptr, false);
  }

  // The paths that installed.json records.
  static std::set<std::string> recorded() {
    const auto files = installed()["files"];
    return files.is_array() ? std::set<std::string>(files.begin(), files.end())
                            : std::set<std::string>{};
  }

  static std::vector<std::string> handovers() {
    std::vector<std::string> lines;
    std::ifstream in(home() / "minecraft-launcher.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Requests the world got whose path contains `part`.
  static std::vector<json> requests(const std::string& part) {
    std::vector<json> found;
    for (const auto& r : world_->query("requests", "REQUESTS")) {
      if (r["path"].get<std::string>().find(part) != std::string::npos) found.push_back(r);
    }
    return found;
  }

  static inline TempDir* root_ = nullptr;
  static inline Xvfb* xvfb_ = nullptr;
  static inline World* world_ = nullptr;
  static inline json ready_;
  static inline bool broken_ = false;
  static inline int shots_ = 0;
  std::size_t pauses_ = 0;
};

const std::string player_options = "lang:de_de\nfov:95\nrenderDistance:16\n";
// As the official launcher leaves things after its first start (the demo's too).
const std::string official_profiles = read_file(TALVEN_E2E_PROFILES);

// Is `want` a subsequence of `seen`, in order?
bool shown_in_order(const json& seen, const std::vector<std::string>& want) {
  std::size_t at = 0;
  for (const auto& text : seen) {
    if (at < want.size() && text == want[at]) ++at;
  }
  return at == want.size();
}

TEST_F(EndToEnd, FirstStartInstallsThePackJavaAndNeoForgeThenHandsOver) {
  // As the official launcher leaves things after its first start; the player's own options.
  write_file(home() / ".minecraft/launcher_profiles.json", official_profiles);
  write_file(game_dir() / "options.txt", player_options);

  auto launcher = start("first-start", R"JS(
    await step('ready', (p) => ready(p) && p.server.startsWith('Online'));
    $('play').click();
    await step('handed-over', (p) => p.main === 'Minecraft Launcher geöffnet');
  )JS");

  const auto page = at(*launcher, "ready");
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["detail"], "Startet über den Minecraft Launcher.");
  EXPECT_EQ(page["tone"], "");
  EXPECT_EQ(page["pack"], "Modpack 3.2.0 · " + std::string(pack_line));
  EXPECT_EQ(page["server"], "Online · 2 / 20");
  EXPECT_EQ(page["version"], "Launcher " + version);
  EXPECT_EQ(page["update"], nullptr);
  EXPECT_EQ(page["options"], json::parse(R"([["Lantern Lights","An"],["Night Chorus","Aus"]])"));
  // Six files to fetch (the player's options.txt stays), then Java and NeoForge.
  EXPECT_TRUE(shown_in_order(page["slabTexts"],
                             {"Prüfe Modpack", "Lade Mods 6 / 6", "Prüfe Java", "Lade Java",
                              "Lade NeoForge", "Installiere NeoForge", "Spielen"}))
      << page["slabTexts"].dump();

  // The game folder holds exactly the pack's files: the server-only mod and the optional mod that
  // is off by default are not there, and the player's options.txt is untouched.
  EXPECT_EQ(on_disk({"options.txt"}), wanted());
  EXPECT_EQ(read_file(game_dir() / "options.txt"), player_options);
  std::set<std::string> want_recorded;
  for (const auto& [path, digest] : wanted()) want_recorded.insert(path);
  EXPECT_EQ(recorded(), want_recorded);
  EXPECT_EQ(
      installed()["pack"],
      json::parse(
          R"({"name":"Talven III","version":"3.2.0","minecraft":"1.20.4","neoforge":"20.4.237"})"));

  // Java came from the Adoptium stand-in, NeoForge's installer ran with it and was removed.
  bool java_found = false;
  for (const auto& entry : fs::directory_iterator(launcher_dir() / "java")) {
    java_found |= access((entry.path() / "bin/java").c_str(), X_OK) == 0;
  }
  EXPECT_TRUE(java_found);
  EXPECT_TRUE(
      fs::is_regular_file(home() / ".minecraft/versions/neoforge-20.4.237/neoforge-20.4.237.json"));
  EXPECT_FALSE(fs::exists(launcher_dir() / "neoforge-installer.jar"));
  EXPECT_NE(
      read_file(launcher_dir() / "logs/neoforge-install.log").find("Installed neoforge-20.4.237"),
      std::string::npos);
  launcher->signal(SIGUSR1);

  const auto handed = at(*launcher, "handed-over");
  EXPECT_EQ(handed["detail"],
            "Wähle Talven III und klicke dort auf Spielen. War der Launcher schon offen, starte "
            "ihn neu.");
  ASSERT_EQ(handovers().size(), 1u);
  EXPECT_NE(handovers()[0].find("\targs=0\t"), std::string::npos) << handovers()[0];

  // The profile joins the official launcher's own, which keeps everything it had.
  const auto profiles =
      json::parse(read_file(home() / ".minecraft/launcher_profiles.json"), nullptr, false);
  ASSERT_TRUE(profiles.is_object());
  const auto original = json::parse(official_profiles);
  EXPECT_EQ(profiles["settings"], original["settings"]);
  EXPECT_EQ(profiles["version"], 3);
  const auto& theirs = original["profiles"].begin();
  EXPECT_EQ(profiles["profiles"][theirs.key()], theirs.value());
  const auto& ours = profiles["profiles"]["talven"];
  EXPECT_EQ(ours["name"], "Talven III");
  EXPECT_EQ(ours["type"], "custom");
  EXPECT_EQ(ours["lastVersionId"], "neoforge-20.4.237");
  EXPECT_EQ(ours["gameDir"], game_dir().string());
  EXPECT_TRUE(ours["javaArgs"].get<std::string>().starts_with("-Xmx4G -XX:")) << ours["javaArgs"];
  EXPECT_TRUE(ours["icon"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(ours["created"], ours["lastUsed"]);

  // The game's server list names the world's game server.
  const auto servers = read_file(game_dir() / "servers.dat");
  EXPECT_NE(servers.find("Talven"), std::string::npos);
  EXPECT_NE(servers.find(host), std::string::npos);

  // Every request the launcher made carried its name and version.
  for (const auto& r : requests("/"))
    EXPECT_EQ(r["agent"], "TalvenLauncher/" + version) << r.dump();
  launcher->signal(SIGUSR1);
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
}

TEST_F(EndToEnd, AnOptionalModSwitchedOffIsRemovedByTheNextRun) {
  const auto jar = game_dir() / "mods/lantern-lights-3.0.2.jar";
  ASSERT_TRUE(fs::exists(jar));
  auto launcher = start("option-off", R"JS(
    await step('ready', ready);
    await choose('Lantern Lights', 'Aus');
    await step('switched-off', (p) => ready(p) && p.options[0][1] === 'Aus');
  )JS");
  ASSERT_TRUE(at(*launcher, "ready").is_object());
  launcher->signal(SIGUSR1);
  const auto page = at(*launcher, "switched-off");
  EXPECT_EQ(page["options"], json::parse(R"([["Lantern Lights","Aus"],["Night Chorus","Aus"]])"));
  EXPECT_FALSE(fs::exists(jar));
  EXPECT_EQ(on_disk({"options.txt"}), wanted({"mods/lantern-lights.pw.toml"}));
  EXPECT_FALSE(recorded().contains("mods/lantern-lights-3.0.2.jar"));
  const auto settings = json::parse(read_file(launcher_dir() / "settings.json"), nullptr, false);
  EXPECT_EQ(settings["optional"], json::parse(R"({"mods/lantern-lights.pw.toml":false})"));
  launcher->signal(SIGUSR1);
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
}

TEST_F(EndToEnd, WithoutThePackHostItStartsTheLastPreparedPack) {
  ASSERT_TRUE(world_->command("pack stop"));
  const auto before = on_disk({"options.txt"});
  auto launcher = start("offline", R"JS(
    await step('offline', (p) => p.main === 'Server nicht erreichbar');
    $('play').click();
    await step('handed-over', (p) => p.main === 'Minecraft Launcher geöffnet');
  )JS");
  const auto page = at(*launcher, "offline");
  EXPECT_EQ(page["detail"], "Letzter Stand wird gestartet.");
  EXPECT_EQ(page["slab"], "Spielen");
  EXPECT_EQ(page["enabled"], true);
  EXPECT_EQ(page["pack"], "Modpack 3.2.0 · " + std::string(pack_line));
  EXPECT_EQ(page["options"], json::array());
  EXPECT_EQ(page["noOptions"], true);
  const auto log = read_file(launcher_dir() / "logs/launcher.log");
  EXPECT_NE(log.find("https://" + host + ":8443/pack.toml nicht erreichbar: "), std::string::npos)
      << log;
  EXPECT_EQ(on_disk({"options.txt"}), before);
  launcher->signal(SIGUSR1);
  at(*launcher, "handed-over");
  EXPECT_EQ(handovers().size(), 2u);
  launcher->signal(SIGUSR1);
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
  ASSERT_TRUE(world_->command("pack start"));
}

TEST_F(EndToEnd, KilledDuringALargeDownloadTheNextStartCompletesWithVerifiedFilesOnly) {
  // Pack 3.3.0: a new release of one mod and a large resource pack, which stalls half-way.
  ASSERT_TRUE(world_->command("pack variant big"));
  ASSERT_TRUE(world_->command("stall on"));
  const auto big = game_dir() / "resourcepacks/talven-hd-textures.zip";
  const fs::path part = big.string() + ".part";
  {
    auto launcher = start("killed", R"JS(
      await step('downloading', (p) => p.slab === 'Lade Mods 1 / 2');
      await hold();
    )JS");
    ASSERT_TRUE(world_->line("STALLED /resourcepacks/talven-hd-textures.zip ", 150s));
    const auto page = at(*launcher, "downloading");
    EXPECT_EQ(page["main"], "Mods werden geladen");
    EXPECT_EQ(page["detail"], "Hearth Core");
    // Part of the file has reached the disk (the client may still hold back its last pieces).
    std::error_code ec;
    ASSERT_TRUE(eventually([&] { return fs::file_size(part, ec) >= 1024 * 1024; }))
        << "the large file's .part holds " << fs::file_size(part, ec) << " bytes";
    launcher->signal(SIGKILL);
    EXPECT_EQ(launcher->finish(), 128 + SIGKILL);
  }
  EXPECT_FALSE(fs::exists(big));
  EXPECT_TRUE(fs::exists(game_dir() / "mods/hearth-core-1.9.1.jar"));
  EXPECT_EQ(installed()["pack"]["version"], "3.2.0") << "the killed run recorded nothing";

  ASSERT_TRUE(world_->command("stall off"));
  auto launcher = start("resumed", R"JS(
    await step('ready', ready);
  )JS");
  const auto page = at(*launcher, "ready");
  EXPECT_EQ(page["pack"], "Modpack 3.3.0 · " + std::string(pack_line));
  // Only the large file was fetched again; the mod that had arrived was checked and kept.
  EXPECT_TRUE(shown_in_order(page["slabTexts"], {"Prüfe Modpack", "Lade Mods 1 / 1", "Spielen"}))
      << page["slabTexts"].dump();
  EXPECT_EQ(requests("/cdn/hearth-core-1.9.1.jar").size(), 1u);
  EXPECT_EQ(requests("/resourcepacks/talven-hd-textures.zip").size(), 2u);
  // Exactly the verified files of 3.3.0: no .part left, the old release of the mod removed.
  const auto want = wanted({"mods/lantern-lights.pw.toml"});
  EXPECT_EQ(on_disk({"options.txt"}), want);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(game_dir() / "mods/hearth-core-1.9.0.jar"));
  std::set<std::string> want_recorded;
  for (const auto& [path, digest] : want) want_recorded.insert(path);
  EXPECT_EQ(recorded(), want_recorded);
  EXPECT_EQ(installed()["pack"]["version"], "3.3.0");
  launcher->signal(SIGUSR1);
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
}

TEST_F(EndToEnd, AnAnnouncedUpdateIsInstalledAndTheLauncherComesBackAsTheNewVersion) {
  ASSERT_TRUE(world_->command("update " + next_version + " " + TALVEN_E2E_NEXT_LAUNCHER));
  // The same script runs again in the launcher that comes back; it asks which one it is in.
  auto launcher = start("update", "const NEXT = '" + next_version + "';\n" + R"JS(
    const running = await window.__talven.invoke('shell:app.version');
    await test.report('running', running);
    if (running === NEXT) {
      await step('updated', (p) => ready(p) && p.version === 'Launcher ' + NEXT);
      await test.report('check', await window.__talven.invoke('check_update'));
    } else {
      await step('offered', (p) => ready(p) && p.update === NEXT);
      $('update-btn').click();
      await hold();
    }
  )JS");
  EXPECT_EQ(launcher->wait_report("running", 0), json(version));
  const auto offered = at(*launcher, "offered");
  EXPECT_EQ(offered["pack"], "Modpack 3.3.0 · " + std::string(pack_line));
  const auto before = requests("/").size();
  const auto old_view = children_of(launcher->pid());
  ASSERT_FALSE(old_view.empty()) << "the window's web processes were not found";
  launcher->signal(SIGUSR1);

  // The launcher fetched the package, checked its signature, put it in its own place and became it.
  ASSERT_EQ(launcher->wait_report("running", 1, 90s), json(next_version))
      << launcher->output() << launcher->errors();
  // The same process, now the new program, has only the new window's processes below it: the old
  // view's ended with the old program instead of staying on as zombies.
  for (const auto& [pid, state] : children_of(launcher->pid())) {
    EXPECT_FALSE(old_view.contains(pid)) << process_name(pid) << " " << pid << " state " << state;
    EXPECT_NE(state, 'Z') << process_name(pid) << " " << pid;
  }
  const auto page = at(*launcher, "updated");
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["update"], nullptr);
  EXPECT_EQ(page["pack"], "Modpack 3.3.0 · " + std::string(pack_line));
  EXPECT_EQ(sha256_hex(read_file(launcher_path())),
            sha256_hex(read_file(TALVEN_E2E_NEXT_LAUNCHER)));
  EXPECT_EQ(access(launcher_path().c_str(), X_OK), 0);
  EXPECT_EQ(requests("/launcher/talven-launcher-" + next_version).size(), 1u);
  // What the new version asked for, it asked as the new version.
  const auto all = requests("/");
  ASSERT_GT(all.size(), before);
  EXPECT_EQ(all.back()["agent"], "TalvenLauncher/" + next_version);
  launcher->signal(SIGUSR1);
  // Asked again, the new version knows of nothing newer.
  EXPECT_EQ(launcher->wait_report("check"), json(nullptr));
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
}

}  // namespace
}  // namespace talven::testing

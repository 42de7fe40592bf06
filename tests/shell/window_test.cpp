// The real launcher window under a private Xvfb: size and minimum, the background before the
// page paints, serving, page commands, events, the policy against web addresses, how the web
// view draws on the machine at hand, what the programs that the launcher starts inherit, and
// the page at rest while the window is minimised or hidden.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "temp_dir.hpp"
#include "window_harness.hpp"

namespace talven::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Folder that receives the screenshots, taken from the TALVEN_ARTIFACTS_DIR macro; tests reuse
// fixed file names in it, so each shot replaces the last one of the same name.
const fs::path artifacts = TALVEN_ARTIFACTS_DIR;

// Port 1 on loopback, passed as TALVEN_PACK_URL to every launcher started here. The prepare check
// in RejectsMalformedArgumentsAndUnknownCommandsWithoutRunningABody builds its expected error text
// from this exact string, so changing it changes that expectation too.
constexpr const char* unreachable_pack = "http://127.0.0.1:1/pack.toml";

// One Xvfb is shared by every test of the suite, made in SetUpTestSuite and deleted in
// TearDownTestSuite. Each test still gets its own TempDir as home, so tests share the display but
// never each other's files.
class WindowTest : public ::testing::Test {
 protected:
  // Made once per suite and kept until TearDownTestSuite; each test's SetUp then checks that it
  // actually came up.
  static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  // An ASSERT in SetUp keeps the test body from running when the display has no name.
  void SetUp() override { ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start"; }

  // Starts the launcher with `script` as its test script and HOME in this test's folder.
  std::unique_ptr<Launcher> start(const std::string& script, std::vector<std::string> extra_env = {}) {
    // The script sits beside the HOME folder inside this test's TempDir, so a second start() in
    // the same test overwrites it, as the loop in DrawsWithTheGpuOnlyWhereTheMachineHasOne does.
    const auto script_path = home_ / "test-script.js";
    write_file(script_path, script);
    std::vector<std::string> env = {
        "PATH=" + std::string(std::getenv("PATH")), "HOME=" + (home_ / "home").string(),
        "DISPLAY=" + xvfb_->display(), "TALVEN_TEST_SCRIPT=" + script_path.string(), "LANG=C.UTF-8",
        // The page prepares the pack on start; a pack host that refuses keeps it on loopback.
        "TALVEN_PACK_URL=" + std::string(unreachable_pack)};
    // A variable given again replaces the default.
    for (const auto& extra : extra_env) {
      // Each extra must be NAME=value. The prefix keeps the '=', so "PATH=" matches only PATH and
      // not a longer name that begins with it; for example "PATH=/t/bin:/usr/bin" gives "PATH=".
      const auto name = extra.substr(0, extra.find('=') + 1);
      // Every default that starts with the prefix is removed before the extra is appended, so the
      // launcher sees one value per name, not two.
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(extra);
    }
    fs::create_directories(home_ / "home");
    // TALVEN_LAUNCHER names the launcher program under test; env is the complete list built above.
    auto launcher = std::make_unique<Launcher>(TALVEN_LAUNCHER, env);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void. The launcher is returned either way, and the later waits in the test show the failure.
    EXPECT_TRUE(launcher->started());
    return launcher;
  }

  // Where the launcher keeps its settings under the test HOME. Tests write it before start() and
  // read it after finish() to see what was saved.
  fs::path settings_path() const { return home_ / "home/.minecraft/Talven/settings.json"; }
  const std::string& display() const { return xvfb_->display(); }

  // gtest builds a new fixture object for each test, so every test gets a fresh temporary folder.
  TempDir home_;
  // Shared by this suite and DesktopWindowTest, and defined just below the class.
  static Xvfb* xvfb_;
};

Xvfb* WindowTest::xvfb_ = nullptr;

// Windows on a desktop: the same, with a window manager that can minimise them.
class DesktopWindowTest : public WindowTest {
 protected:
  // The base goes first, so the display exists before its name is handed to the window manager.
  static void SetUpTestSuite() {
    WindowTest::SetUpTestSuite();
    wm_ = new WindowManager(xvfb_->display());
  }
  // Teardown runs in reverse: the window manager goes before the display it runs on.
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
    WindowTest::TearDownTestSuite();
  }
  // Without a window manager the minimise test is skipped, not failed; the hide test in WindowTest
  // still covers resting without one.
  void SetUp() override {
    WindowTest::SetUp();
    if (!wm_->running())
      GTEST_SKIP() << "no window manager (openbox) installed to minimise windows";
  }
  // Shared across the suite in the same way as xvfb_.
  static WindowManager* wm_;
};

WindowManager* DesktopWindowTest::wm_ = nullptr;

// The switches that the launcher may set for its web engine, as they stand in an environment.
std::set<std::string> engine_switches(const std::set<std::string>& environment) {
  // Whole NAME=value entries are kept, so comparisons check values as well as presence; for
  // example {"JSC_useJIT=0","HOME=/h"} gives {"JSC_useJIT=0"}.
  std::set<std::string> found;
  for (const auto& entry : environment) {
    for (const char* name : {"GDK_GL=", "JSC_useJIT=", "WEBKIT_DISABLE_DMABUF_RENDERER=",
                             "WEBKIT_WEB_RENDER_DEVICE_FILE="}) {
      if (entry.starts_with(name)) found.insert(entry);
    }
  }
  return found;
}

// The launcher's web process (the one that runs the page), or 0.
int web_process_of(int launcher) {
  // Returns the first process in the launcher's tree with the matching name, so the order of
  // process_tree decides which one is picked if several match.
  for (int pid : process_tree(launcher)) {
    // The name is compared exactly as spelled here, fifteen characters long.
    if (process_name(pid) == "WebKitWebProces") return pid;
  }
  return 0;
}

// The descriptors in an `ls -l /proc/self/fd` listing, without ls's own handle on that folder.
std::set<int> listed_descriptors(const std::string& listing) {
  // Captures the descriptor number and the link target from the end of a line such as "... 3 ->
  // /dev/null".
  static const std::regex entry(R"( (\d+) -> (.*)$)");
  // ls holds a descriptor open on the folder it lists. That descriptor links to /proc/<pid>/fd for
  // a pid not known in advance, so it is matched by pattern and dropped.
  static const std::regex own_folder(R"(^/proc/\d+/fd$)");
  std::set<int> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Lines without " N -> ", such as the "total" header, do not match and are skipped.
    if (std::regex_search(line, m, entry) && !std::regex_match(m[2].str(), own_folder)) {
      // stoi cannot fail here, because the first group holds only digits.
      fds.insert(std::stoi(m[1]));
    }
  }
  return fds;
}

// Waits for the script's nth pause, so the test can look at the window before it lets it go on.
#define PAUSED_AT(launcher, label, nth)                                                               \
  do {                                                                                                \
    auto report = (launcher)->wait_report("pause", nth);                                              \
    ASSERT_TRUE(report) << "no pause " << label << "\n" << (launcher)->output() << (launcher)->errors(); \
    ASSERT_EQ(*report, json(label));                                                                  \
  } while (0)

TEST_F(WindowTest, OpensAtItsSizeAndRefusesToShrinkBelowItsMinimum) {
  auto launcher = start(R"JS(
    await test.wait(1000);
    await test.pause('opened');
    await test.report('small', await test.resize(400, 300));
    await test.pause('small');
    await test.report('large', await test.resize(1400, 900));
    await test.pause('large');
    await test.report('version', await window.__talven.invoke('shell:app.version'));
    await test.report('maximize', await window.__talven.invoke('shell:window.toggle_maximize'));
  )JS");
  // Pause indices count from 0 in the order the script pauses: opened is 0, small is 1, large is
  // 2.
  PAUSED_AT(launcher, "opened", 0);
  auto window = find_window(display(), "Talven");
  ASSERT_TRUE(window);
  // 980 by 640 is the opening size. The background test depends on it too, through 980u * 640u.
  EXPECT_EQ(window->width, 980);
  EXPECT_EQ(window->height, 640);
  const auto props = capture("DISPLAY=" + display() + " xprop -id " + window->id +
                             " WM_NAME WM_NORMAL_HINTS _GTK_THEME_VARIANT");
  EXPECT_NE(props.find("WM_NAME(STRING) = \"Talven\""), std::string::npos) << props;
  // The minimum is read from WM_NORMAL_HINTS; "no maximum" is checked on the next line by the
  // absence of a maximum size in that output.
  EXPECT_NE(props.find("program specified minimum size: 860 by 600"), std::string::npos) << props;
  EXPECT_EQ(props.find("maximum size"), std::string::npos) << props;
  EXPECT_NE(props.find("_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\""), std::string::npos) << props;
  // head -c 64 cuts the icon's long pixel array down to its header; only the presence of the
  // property is checked.
  const auto icon = capture("DISPLAY=" + display() + " xprop -id " + window->id + " _NET_WM_ICON | head -c 64");
  EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << icon;
  screenshot(display(), *window, artifacts / "opened.png");
  // SIGUSR1 lets the script go past its current pause to its next step.
  launcher->signal(SIGUSR1);

  // Asked for less than the minimum, the window stops at 860 x 600.
  PAUSED_AT(launcher, "small", 1);
  // Asked for 400 by 300, the script reports the size the window really took, which is raised to
  // the 860 by 600 minimum.
  EXPECT_EQ(launcher->wait_report("small"), json::parse(R"({"width":860,"height":600})"));
  window = find_window(display(), "Talven");
  ASSERT_TRUE(window);
  EXPECT_EQ(std::make_pair(window->width, window->height), std::make_pair(860, 600));
  screenshot(display(), *window, artifacts / "minimum.png");
  launcher->signal(SIGUSR1);

  // There is no maximum.
  PAUSED_AT(launcher, "large", 2);
  EXPECT_EQ(launcher->wait_report("large"), json::parse(R"({"width":1400,"height":900})"));
  window = find_window(display(), "Talven");
  ASSERT_TRUE(window);
  EXPECT_EQ(std::make_pair(window->width, window->height), std::make_pair(1400, 900));
  launcher->signal(SIGUSR1);

  EXPECT_EQ(launcher->wait_report("version"), json("0.1.0"));
  // Toggling maximise is expected to resolve to null.
  EXPECT_EQ(launcher->wait_report("maximize"), json(nullptr));
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
  // A "result" report is expected once the script runs to its end.
  EXPECT_TRUE(launcher->has_report("result")) << launcher->output();

  // The web view keeps its profile in the folder named by the maker's identifier.
  EXPECT_TRUE(fs::is_directory(home_ / "home/.local/share/net.talven.launcher"));
}

TEST_F(WindowTest, ShowsTheBackgroundColourBeforeThePagePaints) {
  // The page is held back for a long time; the window shows its background colour meanwhile.
  auto launcher = start("await test.pause('loaded');", {"TALVEN_TEST_PAGE_DELAY_MS=8000"});
  // Waits up to 60 seconds for the window to appear, since the page delay leaves nothing else to
  // wait on.
  auto window = wait_window(display(), "Talven", 60s);
  ASSERT_TRUE(window);
  // Shots are retaken until the predicate holds, and the predicate holds only when every pixel has
  // the background colour.
  const auto before = screenshot_when(
      display(), *window, artifacts / "before-paint.png",
      [](const Pixels& shot) { return shot.count(0x1F, 0x1D, 0x24) == shot.total(); });
  // A shot covering the full 980 by 640 window is taken as proof that a shot passed the predicate.
  ASSERT_EQ(before.total(), 980u * 640u) << "the window never showed only its background colour";
  // Checked after the shot: if the pause had already been reported, the shot could have shown the
  // page rather than only the background.
  ASSERT_FALSE(launcher->has_report("pause")) << "the page loaded before the screenshot";

  PAUSED_AT(launcher, "loaded", 0);
  // page_painted tells when the page has drawn over the background.
  const auto after =
      screenshot_when(display(), *window, artifacts / "after-paint.png", page_painted);
  EXPECT_GT(after.total(), 0u) << "the page seems not to have painted";
  launcher->signal(SIGUSR1);
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
}

TEST_F(WindowTest, ServesTheRootAndIndexAlikeAndUnknownPathsAsThePage) {
  auto launcher = start(R"JS(
    // Sandboxed frames run no script, so their documents are the served mark-up as parsed.
    const load = (src) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-same-origin');
      f.onload = () => resolve(f.contentDocument.documentElement.outerHTML);
      f.src = src;
      document.body.appendChild(f);
    });
    const [root, index, unknown, plain] = await Promise.all(
      [load('/'), load('/index.html'), load('/no/such/file.txt'), load('/index')]);
    await test.report('same', root === index && index === unknown && index === plain);
    await test.report('page', index.includes('/assets/index-1i0p8g9k.js'));
    // The scheme hands over the path as the address spells it: one "/" dropped, decoded once.
    const [sheetDoc, escaped, slashed, twice] = await Promise.all([load('/assets/index-C0s6GdFj.css'),
      load('/assets/index-C0s6GdFj%2Ecss'), load('/assets/index-C0s6GdFj.css/'),
      load('/assets/index-C0s6GdFj%252Ecss')]);
    await test.report('decoded', [sheetDoc !== index, escaped === sheetDoc, slashed === sheetDoc, twice === index]);
    const sheet = document.styleSheets[0];
    await test.report('styles', sheet !== undefined && sheet.cssRules.length > 0);
  )JS");
  // "same" is true only if the root, /index.html, /index and an unknown path all return identical
  // mark-up, which is the page.
  EXPECT_EQ(launcher->wait_report("same"), json(true)) << launcher->output();
  EXPECT_EQ(launcher->wait_report("page"), json(true));
  // In order: the stylesheet differs from the page; %2E decodes to '.'; a trailing slash is
  // dropped; %252E decodes only once, to %2E, which names no file, so that request falls back to
  // the page.
  EXPECT_EQ(launcher->wait_report("decoded"), json::parse("[true,true,true,true]")) << launcher->output();
  EXPECT_EQ(launcher->wait_report("styles"), json(true));
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
}

TEST_F(WindowTest, SettingsRoundTripAndSavedValuesAreClamped) {
  // The saved value of 64 is above the 16 that saves are clamped to. The "initial" report shows
  // that loading returns it unclamped.
  write_file(settings_path(), "{\n  \"ram_gb\": 64,\n  \"optional\": {\n    \"x\": false\n  }\n}");
  auto launcher = start(R"JS(
    const t = window.__talven;
    await test.report('initial', JSON.stringify(await t.invoke('get_settings')));
    const saved = [];
    for (const ram of [0, 17, 4294967295]) {
      const reply = await t.invoke('save_settings', { settings: { ram_gb: ram, optional: { x: true, a: false } } });
      saved.push([ram, reply, (await t.invoke('get_settings')).ram_gb]);
    }
    await test.report('saved', saved);
  )JS");
  // json(R"(...)") here is a string, not parsed JSON, so it matches JSON.stringify's output
  // exactly, including key order and spacing.
  EXPECT_EQ(launcher->wait_report("initial"), json(R"({"ram_gb":64,"optional":{"x":false}})")) << launcher->output();
  // Each triple is the requested ram, the save reply and the value read back: 0 rises to 2, while
  // 17 and 4294967295 (the largest 32-bit unsigned value) fall to 16.
  EXPECT_EQ(launcher->wait_report("saved"), json::parse("[[0,null,2],[17,null,16],[4294967295,null,16]]"));
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
  // The file holds the last save: ram_gb 16, optional keys sorted with a before x, two-space
  // indent and no final newline.
  EXPECT_EQ(read_file(settings_path()),
            "{\n  \"ram_gb\": 16,\n  \"optional\": {\n    \"a\": false,\n    \"x\": true\n  }\n}");
}

TEST_F(WindowTest, RejectsMalformedArgumentsAndUnknownCommandsWithoutRunningABody) {
  const std::string before = "{\n  \"ram_gb\": 6,\n  \"optional\": {}\n}";
  write_file(settings_path(), before);
  auto launcher = start(R"JS(
    const t = window.__talven;
    const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    await test.report('null', await outcome(t.invoke('save_settings', { settings: null })));
    await test.report('missing', await outcome(t.invoke('save_settings', { setting: { ram_gb: 4 } })));
    await test.report('unknown', await outcome(t.invoke('no_such_command')));
    await test.report('Play', await outcome(t.invoke('Play')));
    await test.report('updater', await outcome(t.invoke('shell:updater.check')));
    await test.report('prepare', await outcome(t.invoke('prepare', { anything: 1 })));
  )JS");
  // A null struct and a misspelled key are both refused while the arguments are decoded, before
  // save_settings runs.
  EXPECT_EQ(launcher->wait_report("null"),
            json({{"err", "invalid args `settings` for command `save_settings`: invalid type: null, expected struct "
                          "Settings"}}))
      << launcher->output();
  EXPECT_EQ(launcher->wait_report("missing"),
            json({{"err", "invalid args `settings` for command `save_settings`: command save_settings missing "
                          "required key settings"}}));
  EXPECT_EQ(launcher->wait_report("unknown"), json({{"err", "command no_such_command not found"}}));
  EXPECT_EQ(launcher->wait_report("Play"), json({{"err", "command Play not found"}}));
  // The name is known but refused by the allow list, which gives a different message from an
  // unknown command.
  EXPECT_EQ(launcher->wait_report("updater"), json({{"err", "shell:updater.check not allowed"}}));
  // prepare ignores the unexpected argument and fails only on reaching the unreachable pack host.
  EXPECT_EQ(launcher->wait_report("prepare"),
            json({{"err", std::string(unreachable_pack) + " nicht erreichbar: error sending request for url (" +
                              unreachable_pack + ")"}}));
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
  // The file is unchanged byte for byte, which shows that none of the refused commands wrote to
  // it.
  EXPECT_EQ(read_file(settings_path()), before);
  // No .part file is left beside the settings either.
  EXPECT_FALSE(fs::exists(settings_path().string() + ".part"));
}

TEST_F(WindowTest, EventsWaitUntilThePageListens) {
  auto launcher = start(R"JS(
    const t = window.__talven;
    await test.emit('test-event', 'eins');
    await test.emit('test-event', { zwei: 2 }, true);  // from another thread
    await test.emit('other-event', 'anders');
    const got = [];
    await t.listen('test-event', (p) => got.push(p));
    await test.until(() => got.length >= 2);
    await test.emit('test-event', 'drei', true);
    await test.until(() => got.length >= 3);
    await test.report('events', got);
    const later = [];
    await t.listen('other-event', (p) => later.push(p));
    await test.until(() => later.length >= 1);
    // Anything delivered twice would come with the next turns.
    await test.wait(300);
    await test.report('other', later);
  )JS");
  // Events emitted before the listener existed, including the one sent from another thread, are
  // held back and then delivered in order once the page listens, followed by the later "drei".
  EXPECT_EQ(launcher->wait_report("events"), json::parse(R"(["eins",{"zwei":2},"drei"])"))
      << launcher->output();
  // other-event arrives exactly once, after its own listener is added, even though it was emitted
  // much earlier.
  EXPECT_EQ(launcher->wait_report("other"), json::parse(R"(["anders"])"));
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
}

TEST_F(WindowTest, PolicyBlocksFetchToAWebAddress) {
  // A real listener on loopback: the page must not reach it.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the kernel for a free one, and getsockname reads back which port was
  // chosen.
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = std::to_string(ntohs(addr.sin_port));

  auto launcher = start(R"JS(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    let outcome;
    try {
      const r = await fetch('http://127.0.0.1:)JS" +
                        port + R"JS(/');
      outcome = 'answered ' + r.status;
    } catch (e) {
      outcome = 'blocked';
    }
    await test.until(() => violations.length > 0);
    await test.report('fetch', { outcome, violations });
  )JS");
  // The fetch throws, and exactly one violation, of connect-src, is recorded.
  EXPECT_EQ(launcher->wait_report("fetch"),
            json::parse(R"({"outcome":"blocked","violations":["connect-src"]})"))
      << launcher->output();
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
  // This runs after finish(), so the page is done. On this non-blocking socket, accept returns -1
  // when nothing is queued, and a descriptor of 0 or more if the page had connected.
  EXPECT_LT(accept(server, nullptr, nullptr), 0) << "the page reached the loopback server";
  close(server);
}

TEST_F(WindowTest, DrawsWithTheGpuOnlyWhereTheMachineHasOne) {
  // All four switches together: the full set the launcher uses when it draws without a GPU.
  const std::set<std::string> software = {"GDK_GL=disable", "JSC_useJIT=0",
                                          "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                          "WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null"};
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> machine;
    std::vector<std::string> extra_env;
    std::set<std::string> expected;
  };
  // An empty file at dev/dri/renderD128 under the fake root, which is handed over as
  // TALVEN_TEST_GRAPHICS_ROOT.
  const auto render_node = [](const fs::path& root) {
    write_file(root / "dev/dri/renderD128", "");
  };
  // Expected results by case: a render node leaves only JSC_useJIT=0; a folder in place of the
  // node cannot be opened, so all four switches are set; a vendor file also adds the DMABUF
  // switch; a JSC_useJIT=1 that the player set is kept, while the other three are still set.
  const Case cases[] = {
      {"no GPU", [](const fs::path&) {}, {}, software},
      {"a render node", render_node, {}, {"JSC_useJIT=0"}},
      {"a render node that cannot be opened",
       [](const fs::path& root) { fs::create_directories(root / "dev/dri/renderD128"); },
       {},
       software},
      {"NVIDIA's driver",
       [&](const fs::path& root) {
         render_node(root);
         write_file(root / "sys/class/drm/renderD128/device/vendor", "0x10de\n");
       },
       {},
       {"JSC_useJIT=0", "WEBKIT_DISABLE_DMABUF_RENDERER=1"}},
      {"a switch the player set",
       [](const fs::path&) {},
       {"JSC_useJIT=1"},
       {"GDK_GL=disable", "JSC_useJIT=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1",
        "WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so files from one case never carry into the next.
    TempDir machine;
    c.machine(machine.path());
    auto env = c.extra_env;
    env.push_back("TALVEN_TEST_GRAPHICS_ROOT=" + machine.path().string());
    auto launcher = start("await test.pause('loaded');", env);
    PAUSED_AT(launcher, "loaded", 0);
    // The environment is read from the web process, where the engine runs, not from the launcher
    // itself.
    const int web = web_process_of(launcher->pid());
    ASSERT_NE(web, 0);
    EXPECT_EQ(engine_switches(process_environment(web)), c.expected);
    // Either way the page is on screen.
    auto window = find_window(display(), "Talven");
    ASSERT_TRUE(window);
    // Every case writes to drawing.png, so only the last case's shot remains.
    const auto shot = screenshot_when(display(), *window, artifacts / "drawing.png", page_painted);
    EXPECT_GT(shot.total(), 0u) << "the page seems not to have painted";
    launcher->signal(SIGUSR1);
    EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
  }
}

TEST_F(WindowTest, ProgramsItStartsGetItsStartEnvironmentAndOnlyTheStandardHandles) {
  // The file manager stands in for every program the launcher starts: it reports what it got.
  const auto bin = home_ / "bin";
  const auto report = home_ / "report";
  // A fake xdg-open placed first on PATH. It writes the environment, then writes the descriptor
  // listing to .part and renames it to .fds, so the test never reads a half-written listing.
  write_file(bin / "xdg-open",
             "#!/bin/sh\nenv > \"$TALVEN_CHILD_REPORT.env\"\n"
             "ls -l /proc/self/fd > \"$TALVEN_CHILD_REPORT.part\"\n"
             "mv \"$TALVEN_CHILD_REPORT.part\" \"$TALVEN_CHILD_REPORT.fds\"\n");
  // owner_all makes the script runnable.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  auto launcher = start(R"JS(
    await test.report('opened', await window.__talven.invoke('open_game_dir'));
    await test.pause('opened');
  )JS",
                        {"TALVEN_CHILD_REPORT=" + report.string(),
                         "PATH=" + bin.string() + ":" + std::getenv("PATH")});
  // open_game_dir resolves to null once the program has been started.
  EXPECT_EQ(launcher->wait_report("opened"), json(nullptr))
      << launcher->output() << launcher->errors();
  PAUSED_AT(launcher, "opened", 0);
  const auto fds_file = report.string() + ".fds";
  // Polls up to 200 times 50 ms, that is 10 seconds, for the .fds file; .env is written before it,
  // so it exists by then.
  for (int i = 0; i < 200 && !fs::exists(fds_file); ++i) std::this_thread::sleep_for(50ms);
  const auto env_text = read_file(report.string() + ".env");
  std::set<std::string> child_env;
  std::istringstream lines(env_text);
  for (std::string line; std::getline(lines, line);) child_env.insert(line);

  // The launcher's web process runs with the switches; the program it started has none of them.
  const int web = web_process_of(launcher->pid());
  ASSERT_NE(web, 0);
  // The web process must have some switches, so an empty set in the child means they were removed,
  // not that they were never set.
  EXPECT_FALSE(engine_switches(process_environment(web)).empty());
  EXPECT_EQ(engine_switches(child_env), std::set<std::string>{}) << env_text;
  // The child still gets the variables the launcher itself started with.
  EXPECT_TRUE(child_env.contains("TALVEN_PACK_URL=" + std::string(unreachable_pack))) << env_text;
  // Only stdin, stdout and stderr; any other descriptor the launcher had open would show up here.
  EXPECT_EQ(listed_descriptors(read_file(fds_file)), (std::set<int>{0, 1, 2}))
      << read_file(fds_file);
  launcher->signal(SIGUSR1);
  EXPECT_EQ(launcher->finish(), 0) << launcher->errors();
}

// While the page is hidden the web view draws no frames, so the rift, the pans and the crossfade
// rest, and all the launcher's processes together stay near idle.
constexpr const char* rest_script = R"JS(
  const seen = [];
  document.addEventListener('visibilitychange', () => seen.push(document.visibilityState));
  let frames = 0;
  const count = () => { frames++; requestAnimationFrame(count); };
  requestAnimationFrame(count);
  await test.until(() => frames > 10);
  await test.report('shown', document.visibilityState);
  await test.window(HIDE);
  await test.until(() => document.visibilityState === 'hidden');
  // A frame already under way may still land.
  await test.wait(500);
  const before = frames;
  await test.pause('hidden');
  await test.report('hidden', { state: document.visibilityState, seen: [...seen], frames: frames - before });
  await test.window(SHOW);
  await test.until(() => document.visibilityState === 'visible');
  const again = frames;
  await test.until(() => frames > again);
  await test.report('shown-again', { state: document.visibilityState, seen, drawing: frames > again });
)JS";

void expect_rest_while_hidden(Launcher& launcher) {
  EXPECT_EQ(launcher.wait_report("shown"), json("visible"))
      << launcher.output() << launcher.errors();
  // PAUSED_AT expects a pointer, hence &launcher.
  PAUSED_AT(&launcher, "hidden", 0);
  // CPU use of the launcher's processes over 4 seconds while paused hidden; below 0.1 means under
  // a tenth of one core.
  const double cores = cores_over(launcher.pid(), 4s);
  EXPECT_LT(cores, 0.1) << "the hidden window kept the processor busy";
  launcher.signal(SIGUSR1);
  // After the 500 ms settle, no animation frames ran while hidden, and only the one hidden state
  // change was seen.
  EXPECT_EQ(launcher.wait_report("hidden"),
            json::parse(R"({"state":"hidden","seen":["hidden"],"frames":0})"));
  // Once shown again, frames run once more and both state changes appear in order.
  EXPECT_EQ(launcher.wait_report("shown-again"),
            json::parse(R"({"state":"visible","seen":["hidden","visible"],"drawing":true})"))
      << launcher.output() << launcher.errors();
  EXPECT_EQ(launcher.finish(), 0) << launcher.errors();
}

TEST_F(DesktopWindowTest, PageRestsWhileTheWindowIsMinimised) {
  // HIDE and SHOW are replaced with test.window arguments. Minimising uses 'iconify' and
  // 'deiconify', which need the window manager from this fixture.
  auto launcher =
      start(std::regex_replace(std::regex_replace(rest_script, std::regex("HIDE"), "'iconify'"),
                               std::regex("SHOW"), "'deiconify'"));
  expect_rest_while_hidden(*launcher);
}

TEST_F(WindowTest, PageRestsWhileTheWindowIsHidden) {
  // Plain hide and show need no window manager, so this test runs under WindowTest.
  auto launcher = start(std::regex_replace(
      std::regex_replace(rest_script, std::regex("HIDE"), "'hide'"), std::regex("SHOW"), "'show'"));
  expect_rest_while_hidden(*launcher);
}

}  // namespace
}  // namespace talven::testing

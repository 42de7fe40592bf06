// The command layer: name matching, threads, argument gathering, replies, and the bodies of
// get_settings, save_settings and open_game_dir against real files and a real child process.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.hpp"
#include "core/files.hpp"
#include "http_server.hpp"
#include "platform/files.hpp"
#include "runtime/runtime.hpp"
#include "shell/embedded.hpp"
#include "temp_dir.hpp"

namespace talven::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// What one reply carried (ok and text) and where it was given: on_worker comes from
// runtime::on_worker_thread() at the moment of answering, and thread is that thread's id.
struct Outcome {
  bool ok = false;
  std::string text;
  bool on_worker = false;
  std::thread::id thread;
};

// One page call through invoke_handler, with a reply channel that records where it answered.
struct PageCall {
  // handled is invoke_handler's return value; false means no command took the name and the call is
  // left to the shell.
  bool handled = false;
  // Sampled once, from reply.answered(), right after invoke_handler returns; true shows the
  // command answered inside the call itself.
  bool answered_in_call = false;
  std::future<Outcome> outcome;
};

// Builds a Call with an empty AppHandle and no managed state, so commands that need a running
// shell or stored state take their fallback paths. The promise is shared with the reply's
// callback, so the future stays valid after this returns.
PageCall page_call(std::string name, std::string args = "{}") {
  auto promise = std::make_shared<std::promise<Outcome>>();
  PageCall result;
  result.outcome = promise->get_future();
  // std::promise::set_value may be called only once, so the callback records exactly one answer
  // per call.
  shell::Reply reply([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text), runtime::on_worker_thread(), std::this_thread::get_id()});
  });
  shell::Call call{std::move(name), std::move(args), shell::AppHandle(), nullptr, reply};
  result.handled = invoke_handler(call);
  result.answered_in_call = reply.answered();
  return result;
}

// Waits at most 60 seconds before recording a failure, then takes the Outcome; a future's value
// can be taken only once, so each PageCall goes through here a single time.
Outcome answer_of(PageCall& call) {
  EXPECT_EQ(call.outcome.wait_for(60s), std::future_status::ready);
  return call.outcome.get();
}

// Every save_settings rejection starts with this; the cases below append the argument parser's own
// words.
constexpr std::string_view invalid_prefix = "invalid args `settings` for command `save_settings`: ";

class CommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: tmp_ first, then home_env_, then path_env_, so the
  // temporary folder exists before any path is taken from it.
  CommandsTest()
      : home_env_(tmp_ / "home"),
#ifdef _WIN32
        // The file manager stand-in (tests/support/recorder.cpp, as explorer.exe beside this
        // program) writes down what it was asked to open.
        path_env_("TALVEN_RECORD_TO", platform::path_to_utf8(opened())) {
    fs::create_directories(tmp_ / "home");
  }
#else
        path_env_("PATH", (tmp_ / "bin").string() + ":" + std::getenv("PATH")) {
    fs::create_directories(tmp_ / "home");
    // The file manager stand-in writes down what it was asked to open.
    write_file(tmp_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + opened().string() +
                                           ".tmp\"\nmv \"" + opened().string() + ".tmp\" \"" +
                                           opened().string() + "\"\n");
    // owner_all includes execute permission, without which the PATH lookup could not run the
    // script.
    fs::permissions(tmp_ / "bin/xdg-open", fs::perms::owner_all);
  }
#endif

  // The folder the commands use below the fake HOME: settings.json lives in it, and open_game_dir
  // creates its game subfolder.
  fs::path launcher_dir() const {
    return tmp_ / "home" / ".minecraft" / "Talven";
  }
  fs::path settings() const { return launcher_dir() / "settings.json"; }
  fs::path opened() const { return tmp_ / "opened.txt"; }

  // For commands that answer inline: checks the name was handled, the answer came before
  // invoke_handler returned, and it came on the test's own thread.
  Outcome run(std::string name, std::string args = "{}") {
    auto call = page_call(std::move(name), std::move(args));
    EXPECT_TRUE(call.handled);
    EXPECT_TRUE(call.answered_in_call) << "event-loop commands answer before the handler returns";
    auto outcome = answer_of(call);
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
    return outcome;
  }

  TempDir tmp_;
  testing::ScopedHome home_env_;
  ScopedEnv path_env_;
};

// Names that differ from a command only by case, spacing, a dash, one letter or a trailing newline
// must not match.
TEST_F(CommandsTest, OnlyTheEightExactNamesAreHandled) {
  for (const char* name : {"Play", "play ", " play", "PLAY", "Install_update", "install-update", "install_updatE",
                           "get_setting", "get_settingss", "save-settings", "open_game_di", "serverstatus", "",
                           "shell:app.version", "prepare\n"}) {
    auto call = page_call(name);
    EXPECT_FALSE(call.handled) << name;
    EXPECT_FALSE(call.answered_in_call) << name << ": an unknown call is left to the shell";
  }
  // A name that only starts with a command's is not that command, whatever follows.
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL in each name, so a matcher that stopped at the first NUL
  // would wrongly accept them; the size is printed because the NUL does not show.
  for (const std::string& name : {"prepare\0"s, "play\0x"s, "check_update\0"s}) {
    auto call = page_call(name);
    EXPECT_FALSE(call.handled) << name.size();
    EXPECT_FALSE(call.answered_in_call) << name.size();
  }
}

TEST_F(CommandsTest, TaskCommandsAnswerFromTheRunTimeAndTheRestAtOnce) {
  // Without a running shell there is no update facility (the check reads as no update) and no
  // managed state.
  struct Case {
    const char* name;
    bool ok;
    std::string text;
  };
  // Without a shell, check_update answers null (no update) and install_update and prepare fail,
  // all from a worker thread.
  const Case cases[] = {{"check_update", true, "null"},
                        {"install_update", false, "the self-update facility is not set up"},
                        {"prepare", false, "internal error: no application state"}};
  for (const auto& c : cases) {
    auto call = page_call(c.name, R"({"state":1,"app":2})");
    ASSERT_TRUE(call.handled) << c.name;
    auto outcome = answer_of(call);
    EXPECT_TRUE(outcome.on_worker) << c.name << " should run as a task";
    EXPECT_EQ(outcome.ok, c.ok) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
  }
  // play answers inline, refusing because no pack has been stored in this process.
  auto play = run("play");
  EXPECT_FALSE(play.on_worker);
  EXPECT_EQ(play.text, "Das Modpack ist noch nicht bereit.");
}

TEST_F(CommandsTest, ServerStatusAlwaysResolvesWithAStatus) {
  // Only the reply's shape is checked: an ok answer whose JSON holds online, players and max.
  auto call = page_call("server_status");
  ASSERT_TRUE(call.handled);
  auto outcome = answer_of(call);
  EXPECT_TRUE(outcome.on_worker);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  const auto reply = nlohmann::json::parse(outcome.text);
  EXPECT_TRUE(reply.contains("online") && reply.contains("players") && reply.contains("max")) << outcome.text;
}

TEST_F(CommandsTest, GetSettingsReadsTheFileUnclampedAndCreatesNothing) {
  // A fresh read gives the defaults, 4 GB and no options, and must not create the .minecraft
  // folder.
  auto fresh = run("get_settings");
  EXPECT_TRUE(fresh.ok);
  EXPECT_EQ(fresh.text, R"({"ram_gb":4,"optional":{}})");
  EXPECT_FALSE(fs::exists(tmp_ / "home/.minecraft"));

  write_file(settings(), R"({"optional":{"b":true,"a":false},"ram_gb":64,"extra":[1]})");
  // A stored 64 is returned unclamped, optional keys come back sorted ("a" before "b") and the
  // unknown "extra" key is dropped.
  EXPECT_EQ(run("get_settings").text, R"({"ram_gb":64,"optional":{"a":false,"b":true}})");

  write_file(settings(), R"({"ram_gb":-1,"optional":{"a":true}})");
  // A negative ram_gb makes the whole file read as defaults, so the optional map is dropped too.
  EXPECT_EQ(run("get_settings").text, R"({"ram_gb":4,"optional":{}})");
}

TEST_F(CommandsTest, SaveSettingsStoresTheClampedValue) {
  const struct {
    std::uint64_t sent, stored;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {4, 4}, {16, 16}, {17, 16}, {40, 16}, {4294967295u, 16}};
  for (const auto& c : cases) {
    auto saved = run("save_settings", R"({"settings":{"ram_gb":)" + std::to_string(c.sent) + "}}");
    ASSERT_TRUE(saved.ok) << c.sent << ": " << saved.text;
    EXPECT_EQ(saved.text, "null");
    EXPECT_EQ(run("get_settings").text, R"({"ram_gb":)" + std::to_string(c.stored) + R"(,"optional":{}})");
  }
  // optional is kept as received, ids the pack may not have included.
  ASSERT_TRUE(run("save_settings", R"({"settings":{"optional":{"zz":true,"x":false},"ram_gb":6}})").ok);
  // The file is written with two-space indentation and the optional keys sorted, so "x" comes
  // before "zz" whatever order was sent.
  EXPECT_EQ(read_file(settings()),
            "{\n  \"ram_gb\": 6,\n  \"optional\": {\n    \"x\": false,\n    \"zz\": true\n  }\n}");
}

TEST_F(CommandsTest, SettingsArgumentAcceptsBothFormsAndRejectsTheRestWithoutWriting) {
  struct Case {
    std::string args;
    std::string stored_or_error;  // the stored reply of get_settings, or the rejection
    bool accepted;
  };
  // Accepted forms are an object or an array [ram_gb, optional]; missing fields take the defaults,
  // and keys other than settings are ignored.
  const Case cases[] = {
      {R"({"settings":[6,{}]})", R"({"ram_gb":6,"optional":{}})", true},
      {R"({"settings":{"ram_gb":6,"optional":{}}})", R"({"ram_gb":6,"optional":{}})", true},
      {R"({"settings":{}})", R"({"ram_gb":4,"optional":{}})", true},
      {R"({"settings":[]})", R"({"ram_gb":4,"optional":{}})", true},
      {R"({"settings":{"ram_gb":8,"optional":{"a":true}},"state":"x","app":null,"other":1})",
       R"({"ram_gb":8,"optional":{"a":true}})", true},
      {R"({"settings":null})", std::string(invalid_prefix) + "invalid type: null, expected struct Settings", false},
      {R"({"settings":5})", std::string(invalid_prefix) + "invalid type: integer `5`, expected struct Settings",
       false},
      {R"({"settings":"x"})", std::string(invalid_prefix) + "invalid type: string \"x\", expected struct Settings",
       false},
      {R"({"settings":{"ram_gb":1.5}})", std::string(invalid_prefix) + "invalid type: floating point `1.5`, expected u32",
       false},
      {R"({"settings":{"ram_gb":4,"ram_gb":5}})", std::string(invalid_prefix) + "duplicate field `ram_gb`", false},
      {R"({"settings":[4,{},1]})", std::string(invalid_prefix) + "invalid length 3, expected fewer elements in array",
       false},
      {R"({})", std::string(invalid_prefix) + "command save_settings missing required key settings", false},
      {R"({"Settings":{}})", std::string(invalid_prefix) + "command save_settings missing required key settings",
       false},
      {R"([])", std::string(invalid_prefix) + "command save_settings missing required key settings", false},
  };
  for (const auto& c : cases) {
    // Removing .minecraft before each case lets a rejection be shown to have created nothing.
    fs::remove_all(tmp_ / "home/.minecraft");
    auto saved = run("save_settings", c.args);
    EXPECT_EQ(saved.ok, c.accepted) << c.args << ": " << saved.text;
    if (c.accepted) {
      EXPECT_EQ(run("get_settings").text, c.stored_or_error) << c.args;
    } else {
      EXPECT_EQ(saved.text, c.stored_or_error) << c.args;
      EXPECT_FALSE(fs::exists(tmp_ / "home/.minecraft")) << c.args << ": the body must not run";
    }
  }
}

TEST_F(CommandsTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
  const std::string old = "{\n  \"ram_gb\": 8,\n  \"optional\": {}\n}";
  write_file(settings(), old);
  // A folder where the temporary file must go: the write cannot even begin.
  fs::create_directories(settings().string() + ".part/blocker");
  auto saved = run("save_settings", R"({"settings":{"ram_gb":12}})");
  EXPECT_FALSE(saved.ok);
  // Only the file name, the fixed text and a non-empty reason are checked, since the reason's
  // wording is the system's.
  const std::string prefix =
      platform::path_to_utf8(settings()) + " konnte nicht gespeichert werden: ";
  EXPECT_EQ(saved.text.substr(0, prefix.size()), prefix) << saved.text;
  EXPECT_GT(saved.text.size(), prefix.size());
  EXPECT_EQ(read_file(settings()), old);
}

TEST_F(CommandsTest, WithoutTheUserFolderEveryCommandSaysSo) {
  // ScopedHome with no value leaves the process without a user folder, so each of the three
  // commands must refuse with the same message.
  testing::ScopedHome no_home(std::nullopt);
  for (const char* name : {"get_settings", "save_settings", "open_game_dir"}) {
    auto outcome = run(name, R"({"settings":{"ram_gb":6}})");
    EXPECT_FALSE(outcome.ok) << name;
    EXPECT_EQ(outcome.text, no_app_data_message) << name;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "home/.minecraft"));
  EXPECT_FALSE(fs::exists(opened()));
}

TEST_F(CommandsTest, OpenGameDirCreatesTheFolderAndHandsItToTheFileManager) {
  auto outcome = run("open_game_dir");
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, "null");
  EXPECT_TRUE(fs::is_directory(launcher_dir() / "game"));
  // The file manager runs on its own; wait for it to write down its arguments.
  for (int i = 0; i < 2400 && !fs::exists(opened()); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(read_file(opened()), "1\n" + platform::path_to_utf8(launcher_dir() / "game") + "\n");
}

TEST_F(CommandsTest, OpenGameDirReportsTheFolderAndTheStartFailures) {
  // A file where the launcher's folder should be: the bare system error, in the system's words.
  write_file(launcher_dir(), "not a folder");
  auto blocked = run("open_game_dir");
  EXPECT_FALSE(blocked.ok);
#ifdef _WIN32
  EXPECT_EQ(blocked.text, platform::windows_error(ERROR_DIRECTORY).message());
#else
  EXPECT_EQ(blocked.text, std::make_error_code(std::errc::not_a_directory).message());
#endif

  fs::remove(launcher_dir());
  // PATH now names an empty folder, so on Linux no xdg-open can be found while the game folder is
  // still created.
  ScopedEnv no_file_manager("PATH", platform::path_to_utf8(tmp_ / "empty"));
  auto without_path = run("open_game_dir");
  EXPECT_TRUE(fs::is_directory(launcher_dir() / "game"));
#ifdef _WIN32
  // Windows finds its file manager without PATH: the folder is still opened.
  EXPECT_TRUE(without_path.ok) << without_path.text;
  for (int i = 0; i < 2400 && !fs::exists(opened()); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(read_file(opened()), "1\n" + platform::path_to_utf8(launcher_dir() / "game") + "\n");
#else
  EXPECT_FALSE(without_path.ok);
  EXPECT_EQ(without_path.text, "Ordner konnte nicht geöffnet werden: No such file or directory");
#endif
}

TEST(PackLock, HoldsTheLastStoredPack) {
  // copy returns nothing until a pack is stored; replace overwrites, so only the last pack stored
  // is returned.
  PackLock lock;
  EXPECT_EQ(lock.copy(), std::nullopt);
  lock.replace({"Talven III", "1.0", "1.21.1", "21.1.77"});
  lock.replace({"Talven III", "1.1", "1.21.1", "21.1.80"});
  EXPECT_EQ(lock.copy(), (PackMeta{"Talven III", "1.1", "1.21.1", "21.1.80"}));
}

TEST(AppState, ItsClientSendsTheLaunchersUserAgent) {
  auto client = net::HttpClient::create(net::launcher_user_agent());
  ASSERT_TRUE(client) << client.error();
  AppState state(*client);
  EXPECT_EQ(state.pack.copy(), std::nullopt);

  testing::TestServer server;
  server.serve("/pack.toml", "name = 'x'");
  // The request goes through the state's own client to a loopback server, which records the
  // headers it received.
  auto body = runtime::block_on(net::fetch_bytes(*state.client, server.http_url("/pack.toml")));
  ASSERT_TRUE(body) << body.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The agent is built from the same product and version that the Context test below checks.
  EXPECT_EQ(requests[0].header("User-Agent"), "TalvenLauncher/0.1.0");
}

TEST(Context, HoldsTheApplicationConfiguration) {
  const auto ctx = make_context();
  EXPECT_EQ(ctx.identity.product_name, "Talven");
  EXPECT_EQ(ctx.identity.version, "0.1.0");
  EXPECT_EQ(ctx.identity.package_name, "talven-launcher");
  EXPECT_EQ(std::count(ctx.identity.identifier.begin(), ctx.identity.identifier.end(), '.'), 2);
  EXPECT_TRUE(ctx.identity.identifier.ends_with(".launcher"));

  const auto& w = ctx.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Talven");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(980, 640, 860, 600));
  // All five window flags must be on; one false flag fails the whole check.
  EXPECT_TRUE(w.resizable && w.decorations && w.dark && w.visible && w.focus);
  EXPECT_EQ(std::tie(w.background.r, w.background.g, w.background.b, w.background.a),
            std::make_tuple(0x1F, 0x1D, 0x24, 255));

  EXPECT_EQ(ctx.csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "connect-src ipc: http://ipc.localhost");
  // The length is checked on its own as well as the exact text.
  EXPECT_EQ(ctx.csp.size(), 130u);

  ASSERT_EQ(ctx.grants.size(), 1u);
  EXPECT_EQ(ctx.grants[0].window, "main");
  const auto& calls = ctx.grants[0].calls;
  // Every core default call is granted exactly once, window.start_drag once, and no updater call
  // at all, so the page cannot reach the updater directly.
  for (const auto& call : shell::core_default_calls()) EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "window.start_drag"), 1);
  for (const auto& call : shell::updater_calls()) EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 0);

  EXPECT_EQ(ctx.updater.endpoints, std::vector<std::string>{"https://pack.talven.net/launcher/latest.json"});
  // Only the key's length is checked here, not its content.
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
  EXPECT_EQ(ctx.updater.windows_install_mode, "passive");

  // Comparing data pointers shows the context refers to the embedded asset table itself rather
  // than to a copy.
  EXPECT_EQ(ctx.assets.entries.data(), shell::embedded::page_assets().entries.data());
  EXPECT_EQ(ctx.icons.size(), 3u);
}

}  // namespace
}  // namespace talven::app

// The WebView2 adapter (src/shell/win32/webview2_view.cpp) in the Win32 window under Wine. Wine
// has no WebView2 runtime, so the runtime is a stand-in at its COM boundary: this program's
// WebView2Loader.dll is webview2_standin_runtime.cpp, which the adapter loads as it loads the real
// one and which records every call and raises the runtime's events. Run by win32_display.sh.
#include <WebView2.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "platform/files.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"
#include "shell/win32/host.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/view.hpp"
#include "temp_dir.hpp"
#include "webview2_standin_runtime.hpp"

namespace talven::shell::win32 {
namespace {

namespace runtime = talven::testing::webview2;
using json = nlohmann::json;
using talven::testing::ScopedEnv;
using talven::testing::TempDir;

bool pump_until(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

const std::vector<std::string>& calls() {
  return runtime::record().calls;
}

// Where `text` first occurs among the calls (or the number of calls when nowhere).
std::size_t first_call(const std::string& text) {
  const auto& all = calls();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == text) return i;
  }
  return all.size();
}

std::vector<std::string> calls_starting(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : calls()) {
    if (c.starts_with(prefix)) out.push_back(c);
  }
  return out;
}

std::string bounds_of(HWND hwnd) {
  RECT rect;
  GetClientRect(hwnd, &rect);
  return "Controller.put_Bounds " + std::to_string(rect.left) + " " + std::to_string(rect.top) +
         " " + std::to_string(rect.right) + " " + std::to_string(rect.bottom);
}

// The header block's value of `name`, or "<none>".
std::string header(const std::string& block, const std::string& name) {
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t end = std::min(block.find("\r\n", at), block.size());
    const std::string line = block.substr(at, end - at);
    if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
    at = end + 2;
  }
  return "<none>";
}

constexpr bool developer_build =
#ifdef TALVEN_DEVELOPER_TOOLS
    true;
#else
    false;
#endif

// The window with the program's configuration on the adapter and the stand-in runtime, its
// first document loaded; a handler that answers each command with its name.
class WebView2Adapter : public ::testing::Test {
 protected:
  void SetUp() override { runtime::reset(); }

  Status open() {
    InvokeHandler handler = [this](Call& call) {
      commands.push_back(call.command);
      call.reply.resolve(json(call.command).dump());
      return true;
    };
    host = std::make_shared<Win32Host>(app::make_context(), handler,
                                       std::make_shared<ManagedState>(), make_webview2_view());
    if (auto opened = host->open(GetModuleHandleW(nullptr)); !opened) return opened;
    return host->wait_for_view();
  }

  void open_and_load() {
    ASSERT_TRUE(open());
    ASSERT_TRUE(settle([] { return !runtime::record().document_answers.empty(); }));
  }

  // Pumps until `done` and the runtime's queued work is through.
  static bool settle(const std::function<bool()>& done = [] { return true; }) {
    return pump_until([&] { return done() && !runtime::busy(); });
  }

  // The page's call from the document at `source`; the reply posted back, or null.
  json call(const std::string& name, const std::string& source, const std::string& args = "{}") {
    const long long id = next_id++;
    runtime::page_posts(to_wide(source), to_wide(json::array({id, name, args}).dump()), true);
    json reply;
    pump_until(
        [&] {
          for (const auto& text : runtime::record().posted) {
            const json message = json::parse(to_utf8(text));
            if (message[0] == "r" && message[1] == id) {
              reply = message;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(120));
    return reply;
  }

  void close_window() {
    if (host && host->hwnd() != nullptr) DestroyWindow(host->hwnd());
    host.reset();
    settle();
  }

  void TearDown() override { close_window(); }

  std::shared_ptr<Win32Host> host;
  std::vector<std::string> commands;
  long long next_id = 1;
};

TEST_F(WebView2Adapter, MakesTheViewInTheWindowWithTheProfileColourBridgeAndPage) {
  TempDir home;
  ScopedEnv local("LOCALAPPDATA", platform::path_to_utf8(home.path()));
  open_and_load();
  const auto& r = runtime::record();

  // The environment: the runtime the system has, the profile in the identifier's folder.
  EXPECT_TRUE(r.environment_asked);
  EXPECT_FALSE(r.browser_folder_given);
  EXPECT_FALSE(r.options_given);
  EXPECT_EQ(std::filesystem::path(r.user_data_folder), home.path() / "net.talven.launcher");
  EXPECT_EQ(r.parent, host->hwnd());
  // The colour before the controller exists (the runtime reads it from the environment), and
  // the controller's own, opaque.
  wchar_t colour[16] = {};
  GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour, 16);
  EXPECT_EQ(std::wstring(colour), L"FF1F1D24");
  EXPECT_LT(first_call("Controller2.put_DefaultBackgroundColor 255 31 29 36"), calls().size());
  EXPECT_LT(first_call("Controller.put_IsVisible 1"), calls().size());

  // Every request of every kind goes to the window.
  EXPECT_LT(first_call("CoreWebView2.AddWebResourceRequestedFilter * " +
                       std::to_string(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)),
            calls().size());

  // The bridge is registered before the first navigation, and the first document has it.
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_NE(to_utf8(r.scripts[0]).find("window.__talven"), std::string::npos);
  const std::size_t navigate =
      first_call("CoreWebView2.Navigate http://talven.localhost/index.html");
  ASSERT_LT(navigate, calls().size());
  EXPECT_LT(first_call("CoreWebView2.AddScriptToExecuteOnDocumentCreated"), navigate);
  for (const char* handler :
       {"add_WebResourceRequested", "add_WebMessageReceived", "add_NavigationStarting",
        "add_NavigationCompleted", "add_NewWindowRequested", "add_ProcessFailed"}) {
    EXPECT_LT(first_call(std::string("CoreWebView2.") + handler), navigate) << handler;
  }
  ASSERT_EQ(r.documents.size(), 1u);
  EXPECT_EQ(r.documents[0].uri, L"http://talven.localhost/index.html");
  EXPECT_EQ(r.documents[0].scripts, 1u);
  EXPECT_EQ(r.document_answers[0].status, 200);

  // It fills the window and has the focus.
  EXPECT_EQ(calls_starting("Controller.put_Bounds ").back(), bounds_of(host->hwnd()));
  EXPECT_LT(first_call("Controller.MoveFocus " +
                       std::to_string(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC)),
            calls().size());
  SetFocus(nullptr);
  const std::size_t focused = calls_starting("Controller.MoveFocus").size();
  SetFocus(host->hwnd());
  EXPECT_EQ(calls_starting("Controller.MoveFocus").size(), focused + 1)
      << "the window's focus goes on to the view";

  EXPECT_TRUE(calls_starting("unexpected").empty()) << calls_starting("unexpected")[0];
}

// A shipped program's view: no developer tools and none of a browser's own keys, bars and
// helpers; a debug build keeps the developer tools and their keys.
TEST_F(WebView2Adapter, SetsTheReleaseDefaults) {
  open_and_load();
  const std::string tools = developer_build ? "1" : "0";
  const std::vector<std::string> expected = {
      "Settings.put_AreDevToolsEnabled " + tools,
      "Settings.put_IsStatusBarEnabled 0",
      "Settings.put_IsZoomControlEnabled 0",
      "Settings.put_AreBrowserAcceleratorKeysEnabled " + tools,
      "Settings.put_IsGeneralAutofillEnabled 0",
      "Settings.put_IsPasswordAutosaveEnabled 0",
      "Settings.put_IsSwipeNavigationEnabled 0",
  };
  EXPECT_EQ(calls_starting("Settings.put_"), expected);
  // Before the page is asked for.
  EXPECT_LT(first_call(expected.back()),
            first_call("CoreWebView2.Navigate http://talven.localhost/index.html"));
}

// What the view reports, for the adapter on a window of the test's own.
struct Reports final : ViewEvents {
  bool done = false;
  Status created;
  void view_created(Status status) override {
    done = true;
    created = std::move(status);
  }
  Response answer(std::string_view) override { return {}; }
  void page_message(std::string_view, std::string) override {}
  bool may_navigate(std::string_view) override { return true; }
  void navigation_started(std::string_view) override {}
  void navigation_finished(std::string_view, bool) override {}
  void view_failed(Status) override {}
};

// Asked to (a debug build asks), the view keeps the developer tools and their keys.
TEST_F(WebView2Adapter, KeepsTheDeveloperToolsWhereAsked) {
  const HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  auto view = make_webview2_view();
  Reports reports;
  ViewSettings settings;
  settings.developer_tools = true;
  view->create(parent, settings, reports);
  ASSERT_TRUE(settle([&] { return reports.done; }));
  ASSERT_TRUE(reports.created);
  const auto set = calls_starting("Settings.put_");
  for (const char* wanted :
       {"Settings.put_AreDevToolsEnabled 1", "Settings.put_AreBrowserAcceleratorKeysEnabled 1",
        "Settings.put_IsStatusBarEnabled 0"}) {
    EXPECT_NE(std::find(set.begin(), set.end(), wanted), set.end()) << wanted;
  }
  view->close();
  view.reset();
  DestroyWindow(parent);
  settle();
  EXPECT_EQ(runtime::record().live_objects, 0);
}

// The view's bounds follow the window's client area through resizing and a change of DPI, and
// the view hears when the window moves (it places its pop-ups from there).
TEST_F(WebView2Adapter, FollowsTheWindowsSizeDpiAndPosition) {
  open_and_load();
  const HWND hwnd = host->hwnd();
  SetWindowPos(hwnd, nullptr, 0, 0, 1400, 900, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(calls_starting("Controller.put_Bounds ").back(), bounds_of(hwnd));
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_GT(client.right, 1000);

  const UINT dpi = GetDpiForWindow(hwnd);
  const UINT other = dpi == 96 ? 144 : 96;
  const SIZE there =
      outer_size(980, 640, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), 0, other);
  RECT suggested{60, 50, 60 + there.cx, 50 + there.cy};
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&suggested));
  const LONG before = client.right;
  GetClientRect(hwnd, &client);
  EXPECT_NE(client.right, before);
  EXPECT_EQ(calls_starting("Controller.put_Bounds ").back(), bounds_of(hwnd));

  const std::size_t notified =
      calls_starting("Controller.NotifyParentWindowPositionChanged").size();
  SetWindowPos(hwnd, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(calls_starting("Controller.NotifyParentWindowPositionChanged").size(), notified + 1);
}

// Every asset as the adapter hands it to the runtime: status, reason, header block with type and
// (for the page) policy, the decompressed bytes; every other host refused.
TEST_F(WebView2Adapter, AnswersEveryRequestWithTheResponseItBuilds) {
  open_and_load();
  const Context context = app::make_context();
  const auto& first = runtime::record().document_answers[0];
  const auto index = serve_asset(context.assets, "/index.html", context.csp);
  ASSERT_TRUE(index);
  EXPECT_EQ(first.body, index->bytes);

  for (const auto& asset : context.assets.entries) {
    SCOPED_TRACE(std::string(asset.key));
    const bool page = asset.key == "/index.html";
    const auto answer = runtime::page_requests(
        to_wide("http://talven.localhost" + std::string(asset.key) + (page ? "" : "?v=1")),
        page ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT
             : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER);
    const auto bytes = decompress(asset);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.reason, "OK");
    EXPECT_EQ(answer.body, *bytes);
    EXPECT_EQ(header(answer.headers, "Content-Type"), content_type_of(*bytes, asset.key));
    EXPECT_EQ(header(answer.headers, "Content-Security-Policy"),
              page ? page_policy(context.csp, context.assets.script_hashes) : "<none>");
    // Exactly the headers named, one per line.
    EXPECT_EQ(std::count(answer.headers.begin(), answer.headers.end(), '\n'), page ? 1 : 0);
  }
  // The page's policy admits the bridge's channel only.
  const auto policy = header(runtime::page_requests(L"http://talven.localhost/",
                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)
                                 .headers,
                             "Content-Security-Policy");
  EXPECT_NE(policy.find("connect-src ipc: http://ipc.localhost"), std::string::npos) << policy;

  for (const wchar_t* uri :
       {L"https://example.com/app.js", L"http://talven.localhost.evil/",
        L"https://talven.localhost/index.html", L"file:///C:/windows/win.ini"}) {
    SCOPED_TRACE(to_utf8(uri));
    const auto answer = runtime::page_requests(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
    ASSERT_TRUE(answer.answered) << "left to the runtime, which would fetch it";
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.reason, "Forbidden");
    EXPECT_EQ(answer.headers, "");
    EXPECT_EQ(answer.body, "");
  }
  EXPECT_TRUE(calls_starting("unexpected").empty()) << calls_starting("unexpected")[0];
}

// Calls come in as string messages from the page's document (the source the runtime names) and
// their replies go out as strings; anything else is dropped.
TEST_F(WebView2Adapter, CarriesWebMessagesBothWays) {
  open_and_load();
  const std::string page = "http://talven.localhost/index.html";
  EXPECT_EQ(call("shell:app.version", page), json::parse(R"(["r",1,true,"0.1.0"])"));
  EXPECT_EQ(call("get_settings", page), json::parse(R"(["r",2,true,"get_settings"])"));
  EXPECT_EQ(commands, std::vector<std::string>{"get_settings"});

  // The origin is the runtime's word for the sender: another one may call no command.
  EXPECT_EQ(call("get_settings", "https://example.com/"),
            json::parse(R"(["r",3,false,"get_settings not allowed"])"));
  EXPECT_EQ(commands.size(), 1u);

  // Only strings: the same envelope as JSON (not a string) is not the bridge's.
  const std::size_t posted = runtime::record().posted.size();
  runtime::page_posts(L"http://talven.localhost/index.html", LR"([9,"get_settings","{}"])", false);
  settle();
  EXPECT_EQ(runtime::record().posted.size(), posted);
  EXPECT_EQ(commands.size(), 1u);
  EXPECT_EQ(calls_starting("WebMessageReceivedEventArgs.get_WebMessageAsJson").size(), 0u);
  // An event waits for the page to listen, then goes out the same way.
  host->emit("status", R"("Prüfe Modpack")");
  EXPECT_EQ(call("shell:event.listen", page, R"({"event":"status"})")[2], true);
  ASSERT_TRUE(settle([] { return runtime::record().posted.size() == 5; }));
  EXPECT_EQ(json::parse(to_utf8(runtime::record().posted.back())),
            json::parse(R"(["e","status","Prüfe Modpack"])"));
  // All of it as strings, never as JSON.
  EXPECT_EQ(calls_starting("CoreWebView2.PostWebMessageAsString").size(), 5u);
  EXPECT_TRUE(calls_starting("CoreWebView2.PostWebMessageAsJson").empty());
}

// The view goes nowhere but the page: links elsewhere and files dropped on it are cancelled, and
// no new window opens.
TEST_F(WebView2Adapter, CancelsNavigationElsewhereDroppedFilesAndNewWindows) {
  open_and_load();
  for (const wchar_t* uri : {L"https://example.com/", L"file:///C:/users/player/Downloads/mod.jar",
                             L"http://talven.localhost.evil/index.html", L"about:blank"}) {
    SCOPED_TRACE(to_utf8(uri));
    EXPECT_FALSE(runtime::page_navigates(uri));
    EXPECT_TRUE(runtime::page_opens_window(uri));
  }
  EXPECT_EQ(calls_starting("NavigationStartingEventArgs.put_Cancel 1").size(), 4u);
  EXPECT_EQ(runtime::record().documents.size(), 1u);
  // The page itself may load again, and a window it asks for is refused too.
  EXPECT_TRUE(runtime::page_navigates(L"http://talven.localhost/index.html"));
  EXPECT_TRUE(runtime::page_opens_window(L"http://talven.localhost/index.html"));
  EXPECT_EQ(runtime::record().documents.size(), 2u);
  EXPECT_EQ(runtime::record().documents[1].scripts, 1u);
}

// A page whose process fails is loaded again; a runtime that ended, or a page that keeps
// failing, ends the window with the failure for the start-up's line.
TEST_F(WebView2Adapter, ReloadsAFailedPageAndEndsWhenTheRuntimeEnds) {
  open_and_load();
  // Helper processes the runtime starts again itself.
  runtime::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  settle();
  EXPECT_TRUE(calls_starting("CoreWebView2.Reload").empty());
  EXPECT_EQ(runtime::record().documents.size(), 1u);

  for (int reload = 1; reload <= 3; ++reload) {
    runtime::process_fails(reload == 2
                               ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                               : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    ASSERT_TRUE(settle([&] { return runtime::record().documents.size() == 1u + reload; }));
    EXPECT_EQ(runtime::record().documents.back().uri, L"http://talven.localhost/index.html");
    EXPECT_EQ(runtime::record().document_answers.back().status, 200);
  }
  EXPECT_EQ(calls_starting("CoreWebView2.Reload").size(), 3u);
  // The page still works after its reloads.
  EXPECT_EQ(call("shell:app.version", "http://talven.localhost/index.html")[3], "0.1.0");

  runtime::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_TRUE(pump_until([&] { return host->hwnd() == nullptr; }));
  ASSERT_FALSE(host->ended_by());
  EXPECT_EQ(host->ended_by().error(), "the page's process of the WebView2 runtime failed 4 times");
  EXPECT_EQ(calls_starting("CoreWebView2.Reload").size(), 3u);
}

TEST_F(WebView2Adapter, EndsTheWindowWhenTheRuntimeEnds) {
  open_and_load();
  runtime::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(pump_until([&] { return host->hwnd() == nullptr; }));
  ASSERT_FALSE(host->ended_by());
  EXPECT_EQ(host->ended_by().error(), "the WebView2 runtime ended unexpectedly");
  EXPECT_NE(host->view().player_notice().find(L"WebView2 Runtime"), std::wstring::npos);
  EXPECT_TRUE(runtime::record().closed);
}

// Closing the window closes the view and gives back every reference: the runtime's objects are
// all gone and it holds none of the adapter's callbacks, none of which lives on.
TEST_F(WebView2Adapter, ReleasesEveryReferenceAtClose) {
  open_and_load();
  const auto& r = runtime::record();
  // Some traffic first: requests, messages, navigations, a reload.
  runtime::page_requests(L"http://talven.localhost/index.html",
                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  runtime::page_requests(L"https://example.com/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
  call("shell:app.version", "http://talven.localhost/index.html");
  runtime::page_posts(L"http://talven.localhost/index.html", L"{}", false);
  runtime::page_navigates(L"https://example.com/");
  runtime::page_opens_window(L"https://example.com/");
  runtime::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_TRUE(settle([&] { return r.documents.size() == 2; }));
  EXPECT_GT(r.live_objects, 0);
  EXPECT_EQ(r.handlers_held, 6) << "one handler for each of the six events";

  close_window();
  EXPECT_EQ(calls_starting("Controller.Close").size(), 1u);
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.live_objects, 0) << "the runtime's objects still referenced";
  EXPECT_EQ(r.handlers_held, 0);
  EXPECT_EQ(r.handlers_kept, 0) << "callbacks the adapter kept a reference to";
  // Nothing is asked of a closed view.
  EXPECT_TRUE(calls_starting("").back() == "Controller.Close") << calls().back();
  EXPECT_TRUE(calls_starting("unexpected").empty()) << calls_starting("unexpected")[0];
}

// Where the runtime cannot be had, the window says why, and the player reads in German what to
// install.
TEST_F(WebView2Adapter, ReportsAMissingOrBrokenRuntime) {
  struct Case {
    HRESULT result;
    std::string line;
    std::wstring notice;
  };
  const Case cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       "the Microsoft Edge WebView2 Runtime is not installed: ",
       L"Talven braucht die Microsoft Edge WebView2 Runtime, die auf diesem Computer fehlt. "
       L"Bitte installiere sie (kostenlos, von Microsoft: die \u201EEvergreen\u201C-Runtime unter "
       L"https://developer.microsoft.com/microsoft-edge/webview2/) und starte Talven danach."},
      {E_FAIL, "cannot start the WebView2 runtime: ",
       L"Die Microsoft Edge WebView2 Runtime auf diesem Computer l\u00E4sst sich nicht starten. "
       L"Bitte installiere sie neu (kostenlos, von Microsoft: die \u201EEvergreen\u201C-Runtime "
       L"unter https://developer.microsoft.com/microsoft-edge/webview2/) und starte Talven "
       L"danach."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    runtime::reset(c.result);
    const Status status = open();
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with(c.line)) << status.error();
    EXPECT_NE(status.error().find(hresult_message(c.result)), std::string::npos) << status.error();
    EXPECT_EQ(host->view().player_notice(), c.notice);
    EXPECT_TRUE(runtime::record().documents.empty());
    host->discard();
    close_window();
  }
}

}  // namespace
}  // namespace talven::shell::win32

int main(int argc, char** argv) {
  talven::shell::prepare_process();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

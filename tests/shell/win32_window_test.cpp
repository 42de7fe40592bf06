// The Win32 window under Wine, on the stand-in web view: what the window sets up, serves, admits,
// sends and does, with the program's own configuration. The WebView2 runtime cannot run here; the
// stand-in takes its place and records what the window hands to it. Run by win32_display.sh,
// which gives Wine an X display and sets the DPI the tests expect (TALVEN_TEST_DPI).
#include <dwmapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "platform/files.hpp"
#include "shell/admission.hpp"
#include "shell/assets.hpp"
#include "shell/embedded.hpp"
#include "shell/shell.hpp"
#include "shell/win32/host.hpp"
#include "shell/win32/standin_view.hpp"
#include "shell/win32/text.hpp"
#include "temp_dir.hpp"

namespace talven::shell::win32 {
namespace {

using json = nlohmann::json;
using talven::testing::ScopedEnv;
using talven::testing::TempDir;

bool saw_quit = false;

// Runs the window's messages until `done` holds, for at most a generous bound.
bool pump_until(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        saw_quit = true;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

UINT expected_dpi() {
  const char* text = std::getenv("TALVEN_TEST_DPI");
  return text != nullptr ? static_cast<UINT>(std::strtoul(text, nullptr, 10))
                         : USER_DEFAULT_SCREEN_DPI;
}

SIZE client_size(HWND hwnd) {
  RECT rect;
  GetClientRect(hwnd, &rect);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// What DWM was asked: DWM does not exist under Wine, so the program's import of
// DwmSetWindowAttribute is pointed at this recorder for the test's length (a stand-in for the
// system, as the web view's is).
struct DwmRequest {
  HWND hwnd;
  DWORD attribute;
  BOOL value;
};
std::vector<DwmRequest> dwm_requests;

HRESULT WINAPI record_dwm(HWND hwnd, DWORD attribute, LPCVOID value, DWORD size) {
  BOOL flag = FALSE;
  if (size == sizeof(BOOL)) flag = *static_cast<const BOOL*>(value);
  dwm_requests.push_back({hwnd, attribute, flag});
  return S_OK;
}

// Points this program's import of `function` from `dll` at `replacement`; returns the old entry.
void* patch_import(const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       imp->Name != 0; ++imp) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (lstrcmpA(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD old_protect = 0;
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old_protect);
      void* old = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(void*), old_protect, &old_protect);
      return old;
    }
  }
  return nullptr;
}

// One open window on the stand-in view, with the program's configuration and a handler that
// records the commands it is given and answers each with its name.
class Win32Window : public ::testing::Test {
 protected:
  void open(HINSTANCE resources = GetModuleHandleW(nullptr),
            Context context = app::make_context()) {
    auto view = std::make_unique<StandinView>();
    standin = view.get();
    InvokeHandler handler = [this](Call& call) {
      if (call.command == "unknown_to_the_program") return false;
      commands.push_back(call.command);
      call.reply.resolve(json(call.command).dump());
      return true;
    };
    host = std::make_shared<Win32Host>(std::move(context), handler,
                                       std::make_shared<ManagedState>(), std::move(view));
    ASSERT_TRUE(host->open(resources));
    ASSERT_TRUE(host->wait_for_view());
    ASSERT_TRUE(pump_until([&] { return standin->loaded(); }));
  }

  void TearDown() override {
    if (host && host->hwnd() != nullptr) DestroyWindow(host->hwnd());
    host.reset();
    // The window's WM_DESTROY posted a quit message: it must not end the next test's pumping.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // The page's call from the document at `source`; the reply the page gets, or null when none.
  json call(const std::string& name, const std::string& args = "{}",
            const std::string& source = page_uri()) {
    const long long id = next_id++;
    const std::size_t before = standin->posted().size();
    standin->send_from_page(source, json::array({id, name, args}).dump());
    json reply;
    pump_until(
        [&] {
          for (std::size_t i = before; i < standin->posted().size(); ++i) {
            const json message = json::parse(standin->posted()[i]);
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

  // The events the page got, in order: [name, payload].
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& text : standin->posted()) {
      const json message = json::parse(text);
      if (message[0] == "e") out.push_back(json::array({message[1], message[2]}));
    }
    return out;
  }

  static std::string page_uri() { return std::string(page_origin) + "/index.html"; }

  std::shared_ptr<Win32Host> host;
  StandinView* standin = nullptr;
  std::vector<std::string> commands;
  long long next_id = 1;
};

TEST_F(Win32Window, OpensAtItsLogicalSizeAndStopsAtItsMinimumAtThisDpi) {
  open();
  const HWND hwnd = host->hwnd();
  const UINT dpi = expected_dpi();
  ASSERT_EQ(GetDpiForWindow(hwnd), dpi)
      << "win32_display.sh sets the DPI in the test's Wine prefix";

  const SIZE start = client_size(hwnd);
  EXPECT_EQ(start.cx, MulDiv(980, dpi, 96));
  EXPECT_EQ(start.cy, MulDiv(640, dpi, 96));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  EXPECT_FALSE(IsZoomed(hwnd));
  wchar_t title[32] = {};
  GetWindowTextW(hwnd, title, 32);
  EXPECT_EQ(std::wstring(title), L"Talven");
  const auto style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_CAPTION);

  // Sizing below the minimum stops at 860 × 600 logical pixels; there is no maximum.
  SetWindowPos(hwnd, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
  const SIZE smallest = client_size(hwnd);
  EXPECT_EQ(smallest.cx, MulDiv(860, dpi, 96));
  EXPECT_EQ(smallest.cy, MulDiv(600, dpi, 96));
  MINMAXINFO info{};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const SIZE min_outer = outer_size(860, 600, static_cast<DWORD>(style), 0, dpi);
  EXPECT_EQ(info.ptMinTrackSize.x, min_outer.cx);
  EXPECT_EQ(info.ptMinTrackSize.y, min_outer.cy);
  // No maximum of its own: as large as the screen, beyond its logical size at any DPI.
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  SetWindowPos(hwnd, nullptr, 0, 0, screen_w, screen_h, SWP_NOZORDER);
  RECT outer;
  GetWindowRect(hwnd, &outer);
  EXPECT_EQ(outer.right - outer.left, screen_w);
  EXPECT_EQ(outer.bottom - outer.top, screen_h);
  const SIZE large = client_size(hwnd);

  // The web view fills the window.
  RECT view;
  GetWindowRect(standin->child(), &view);
  EXPECT_EQ(view.right - view.left, large.cx);
  EXPECT_EQ(view.bottom - view.top, large.cy);
}

TEST_F(Win32Window, AsksForTheDarkFrameAndPaintsTheBackgroundColour) {
  dwm_requests.clear();
  void* real =
      patch_import("dwmapi.dll", "DwmSetWindowAttribute", reinterpret_cast<void*>(&record_dwm));
  ASSERT_NE(real, nullptr) << "the program imports DwmSetWindowAttribute";
  open();
  patch_import("dwmapi.dll", "DwmSetWindowAttribute", real);
  ASSERT_EQ(dwm_requests.size(), 1u);
  EXPECT_EQ(dwm_requests[0].hwnd, host->hwnd());
  EXPECT_EQ(dwm_requests[0].attribute, 20u);  // DWMWA_USE_IMMERSIVE_DARK_MODE
  EXPECT_EQ(dwm_requests[0].value, TRUE);

  // Wherever the page has not painted: the window itself, and the web view's own background.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageW(host->hwnd(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  EXPECT_EQ(GetPixel(dc, 4, 4), RGB(0x1F, 0x1D, 0x24));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  const Rgba bg = standin->settings().background;
  EXPECT_EQ(std::vector<int>({bg.r, bg.g, bg.b, bg.a}), std::vector<int>({0x1F, 0x1D, 0x24, 255}));
}

// Moved to a monitor of another DPI, the window takes the size the system suggests for it (its
// logical size there) and an icon for that DPI.
TEST_F(Win32Window, FollowsAChangeOfDpi) {
  open();
  const HWND hwnd = host->hwnd();
  const UINT other = expected_dpi() == 96 ? 144 : 96;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const SIZE there = outer_size(980, 640, style, 0, other);
  RECT suggested{40, 30, 40 + there.cx, 30 + there.cy};
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&suggested));
  RECT now;
  GetWindowRect(hwnd, &now);
  EXPECT_EQ(now.left, suggested.left);
  EXPECT_EQ(now.top, suggested.top);
  EXPECT_EQ(now.right - now.left, there.cx);
  EXPECT_EQ(now.bottom - now.top, there.cy);
  const auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetricsForDpi(SM_CXICON, other));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

TEST_F(Win32Window, TakesItsIconFromTheResourceAtTheLargeIconSize) {
  open();
  const UINT dpi = expected_dpi();
  const auto icon = reinterpret_cast<HICON>(SendMessageW(host->hwnd(), WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetricsForDpi(SM_CXICON, dpi));
  EXPECT_EQ(bitmap.bmHeight, GetSystemMetricsForDpi(SM_CYICON, dpi));
  EXPECT_EQ(bitmap.bmBitsPixel, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

TEST_F(Win32Window, WithoutTheIconResourceHasNoIconAndOpensAllTheSame) {
  open(GetModuleHandleW(L"kernel32.dll"));
  EXPECT_EQ(SendMessageW(host->hwnd(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_TRUE(IsWindowVisible(host->hwnd()));
  EXPECT_TRUE(standin->loaded());
}

TEST_F(Win32Window, KeepsTheWebViewProfileInTheLocalFolderNamedByTheIdentifier) {
  TempDir home;
  ScopedEnv local("LOCALAPPDATA", platform::path_to_utf8(home.path()));
  open();
  EXPECT_EQ(std::filesystem::path(standin->settings().data_folder),
            home.path() / "net.talven.launcher");
  EXPECT_NE(standin->settings().bridge_script.find("window.__talven"), std::string::npos);
}

TEST_F(Win32Window, ServesThePageFromTheAssetTableWithTypeAndPolicy) {
  open();
  const Context context = app::make_context();
  // The first request is the page itself, on the page host.
  ASSERT_FALSE(standin->served().empty());
  EXPECT_EQ(standin->served()[0].uri, "http://talven.localhost/index.html");

  const auto header = [](const Response& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v;
    }
    return std::string("<none>");
  };
  const auto index = serve_asset(context.assets, "/index.html", context.csp);
  ASSERT_TRUE(index);
  for (const std::string uri : {"http://talven.localhost/", "http://talven.localhost/index.html",
                                "http://talven.localhost/nothing/here?x=1#top"}) {
    SCOPED_TRACE(uri);
    const Response r = standin->request(uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.body, index->bytes);
    const std::string policy = header(r, "Content-Security-Policy");
    EXPECT_EQ(policy, page_policy(context.csp, context.assets.script_hashes));
    EXPECT_TRUE(policy.starts_with("default-src 'self'; img-src 'self' data:;")) << policy;
    EXPECT_NE(policy.find("connect-src ipc: http://ipc.localhost"), std::string::npos) << policy;
  }

  // Every other entry: decompressed, with its type, without a policy.
  for (const auto& asset : context.assets.entries) {
    if (asset.key == "/index.html") continue;
    SCOPED_TRACE(std::string(asset.key));
    const Response r = standin->request("http://talven.localhost" + std::string(asset.key));
    const auto bytes = decompress(asset);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, *bytes);
    EXPECT_EQ(header(r, "Content-Type"), content_type_of(*bytes, asset.key));
    EXPECT_EQ(header(r, "Content-Security-Policy"), "<none>");
  }

  // Nothing else is reachable: another host gets no bytes, and the view goes nowhere else.
  for (const std::string uri : {"https://example.com/", "http://ipc.localhost/x",
                                "http://talven.localhost.evil/", "http://127.0.0.1/index.html"}) {
    SCOPED_TRACE(uri);
    const Response r = standin->request(uri);
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(standin->page_navigates(uri));
  }
  EXPECT_TRUE(standin->page_navigates("http://talven.localhost/index.html"));
}

// The page channel's rules are tested once for both windows (page_channel_test.cpp); here, what
// this window's transport carries: the origin of the address the view gives as the sender's, and
// the replies, each to its call's id.
TEST_F(Win32Window, CarriesPageCallsWithTheOriginTheViewGives) {
  open();
  struct Case {
    std::string name, source;
    bool ok;
    json value;
  };
  const std::string page = page_uri();
  const std::vector<Case> cases = {
      {"shell:app.version", page, true, "0.1.0"},
      {"check_update", page, true, "check_update"},
      {"install_update", page, true, "install_update"},
      {"unknown_to_the_program", page, false, "command unknown_to_the_program not found"},
      {"shell:app.version", "https://example.com/index.html", false,
       "shell:app.version not allowed"},
      {"check_update", "http://talven.localhost.evil/", false, "check_update not allowed"},
      {"check_update", "about:blank", false, "check_update not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.source);
    const json reply = call(c.name, "{}", c.source);
    ASSERT_FALSE(reply.is_null()) << "no reply";
    EXPECT_EQ(reply[2], c.ok);
    EXPECT_EQ(reply[3], c.value);
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"check_update", "install_update"}));

  // A message that is not the bridge's gets no answer and reaches nobody.
  const std::size_t before = standin->posted().size();
  for (const std::string text : {"hello", "[1,2,3]", "[1,\"check_update\"]", "{\"id\":1}"}) {
    standin->send_from_page(page, text);
  }
  call("shell:app.version");  // what was sent before has been handled by now
  EXPECT_EQ(standin->posted().size(), before + 1);
  EXPECT_EQ(commands.size(), 2u);
}

TEST_F(Win32Window, SendsEventsInOrderOnceThePageListens) {
  open();
  host->emit("status", R"("Prüfe Modpack")");
  host->emit("progress", R"({"done":1,"total":2})");
  host->emit("status", R"("Lade Dateien")");
  pump_until([] { return false; }, std::chrono::seconds(0));
  EXPECT_TRUE(events().empty()) << "nobody listens yet";

  const json reply = call("shell:event.listen", R"({"event":"status"})");
  ASSERT_EQ(reply[2], true);
  ASSERT_TRUE(pump_until([&] { return events().size() == 2; }));
  // The listen call's reply comes before the events that waited for it.
  std::size_t reply_at = 0, first_event_at = 0;
  for (std::size_t i = 0; i < standin->posted().size(); ++i) {
    const json m = json::parse(standin->posted()[i]);
    if (m[0] == "r" && m[1] == reply[1]) reply_at = i;
    if (m[0] == "e" && first_event_at == 0) first_event_at = i;
  }
  EXPECT_LT(reply_at, first_event_at);

  // From other threads, many at once: all of them, in the order each thread sent them.
  call("shell:event.listen", R"({"event":"progress"})");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) host->emit("progress", json{{"thread", t}, {"i", i}}.dump());
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(pump_until([&] { return events().size() == 2 + 1 + 200; }));
  const auto got = events();
  EXPECT_EQ(got[0], json::array({"status", "Prüfe Modpack"}));
  EXPECT_EQ(got[1], json::array({"status", "Lade Dateien"}));
  EXPECT_EQ(got[2], json::array({"progress", {{"done", 1}, {"total", 2}}}));
  int last[4] = {-1, -1, -1, -1};
  for (std::size_t i = 3; i < got.size(); ++i) {
    const int t = got[i][1]["thread"], n = got[i][1]["i"];
    EXPECT_EQ(n, last[t] + 1);
    last[t] = n;
  }

  // A new document listens afresh: until it does, its events wait.
  ASSERT_TRUE(standin->page_navigates(page_uri()));
  ASSERT_TRUE(pump_until([&] { return standin->navigations().size() == 2 && standin->loaded(); }));
  host->emit("status", R"("Bereit")");
  pump_until([] { return false; }, std::chrono::seconds(0));
  EXPECT_EQ(events().size(), got.size());
  call("shell:event.listen", R"({"event":"status"})");
  ASSERT_TRUE(pump_until([&] { return events().size() == got.size() + 1; }));
  EXPECT_EQ(events().back(), json::array({"status", "Bereit"}));

  // Listening needs the event's name.
  const json missing = call("shell:event.listen", "{}");
  EXPECT_EQ(missing[2], false);
  EXPECT_NE(missing[3].get<std::string>().find("missing required key event"), std::string::npos);
}

// Notes when the system's move loop starts and ends.
WNDPROC window_proc_before = nullptr;
std::atomic<int> move_loops_entered{0}, move_loops_left{0};
LRESULT CALLBACK note_moves(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ENTERSIZEMOVE) ++move_loops_entered;
  if (message == WM_EXITSIZEMOVE) ++move_loops_left;
  return CallWindowProcW(window_proc_before, hwnd, message, wparam, lparam);
}

void send_mouse(DWORD flags, POINT at = {}) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  }
  SendInput(1, &input, sizeof input);
}

TEST_F(Win32Window, TogglesMaximisedAndDragsWithThePressedButton) {
  open();
  const HWND hwnd = host->hwnd();
  const SIZE normal = client_size(hwnd);

  EXPECT_EQ(call("shell:window.toggle_maximize")[2], true);
  EXPECT_TRUE(IsZoomed(hwnd));
  EXPECT_EQ(call("shell:window.is_maximized")[3], true);
  EXPECT_EQ(call("shell:window.toggle_maximize")[2], true);
  EXPECT_FALSE(IsZoomed(hwnd));
  EXPECT_EQ(call("shell:window.is_maximized")[3], false);
  EXPECT_EQ(client_size(hwnd).cx, normal.cx);
  EXPECT_EQ(client_size(hwnd).cy, normal.cy);

  // The player presses the button on a drag region of the page; the page asks for the drag, the
  // window follows the mouse until the button is released.
  SetWindowPos(hwnd, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RECT before;
  GetWindowRect(hwnd, &before);
  RECT client;
  GetClientRect(hwnd, &client);
  POINT press{client.right / 2, 40};
  ClientToScreen(hwnd, &press);
  send_mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, press);
  send_mouse(MOUSEEVENTF_LEFTDOWN);
  move_loops_entered = 0;
  move_loops_left = 0;
  window_proc_before = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&note_moves)));
  // The hand on the mouse, once the loop runs: moves, lets go; Escape if the loop never ends.
  std::thread hand([press] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (move_loops_entered == 0 && std::chrono::steady_clock::now() < end) Sleep(10);
    for (int step = 1; step <= 5; ++step) {
      send_mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE,
                 POINT{press.x + 30 * step, press.y + 20 * step});
      Sleep(20);
    }
    send_mouse(MOUSEEVENTF_LEFTUP);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (move_loops_left == 0 && std::chrono::steady_clock::now() < give_up) Sleep(10);
    if (move_loops_left == 0) {
      INPUT escape{};
      escape.type = INPUT_KEYBOARD;
      escape.ki.wVk = VK_ESCAPE;
      SendInput(1, &escape, sizeof escape);
    }
  });
  const json reply = call("shell:window.start_drag");
  EXPECT_EQ(reply[2], true);
  EXPECT_TRUE(pump_until([] { return move_loops_left > 0; }, std::chrono::seconds(240)));
  hand.join();
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_proc_before));
  EXPECT_EQ(move_loops_entered, 1);
  RECT after;
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(after.left - before.left, 150);
  EXPECT_EQ(after.top - before.top, 100);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
}

TEST_F(Win32Window, ClosingTheWindowEndsItsLoopAndReleasesTheView) {
  open();
  const HWND hwnd = host->hwnd();
  saw_quit = false;
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(pump_until([] { return saw_quit; }));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(standin->closed());
  // Replies and events for a window that is gone are dropped, not sent to a closed view.
  const std::size_t before = standin->posted().size();
  host->emit("status", "\"x\"");
  pump_until([] { return false; }, std::chrono::seconds(0));
  EXPECT_EQ(standin->posted().size(), before);
}

// The program's resources as Windows reads them from the file.
// The window's texts go to and come from the page: a lone surrogate there is U+FFFD here.
TEST(Win32Text, ConvertsBothWaysAndReplacesLoneSurrogates) {
  EXPECT_EQ(to_wide(""), L"");
  EXPECT_EQ(to_wide("Talven \xC3\xA4\xF0\x9F\x98\x80"), L"Talven \u00E4\U0001F600");
  EXPECT_EQ(to_utf8(L"Talven \u00E4\U0001F600"), "Talven \xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ(to_utf8(L"a\xD800z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(to_utf8(L"\xDC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8(L"\xDE00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Win32Resources, ProgramCarriesItsVersionIconGroupAndManifest) {
  for (const std::filesystem::path program : {TALVEN_LAUNCHER, TALVEN_LAUNCHER_STANDIN}) {
    SCOPED_TRACE(platform::path_to_utf8(program));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);              // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const auto text = [&](const wchar_t* name) {
      wchar_t* value = nullptr;
      UINT length = 0;
      const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
      if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        return std::string("<none>");
      return platform::path_to_utf8(std::filesystem::path(std::wstring(value)));
    };
    EXPECT_EQ(text(L"ProductName"), "Talven");
    EXPECT_EQ(text(L"FileDescription"), "Talven");
    EXPECT_EQ(text(L"FileVersion"), "0.1.0");
    EXPECT_EQ(text(L"ProductVersion"), "0.1.0");
    EXPECT_EQ(text(L"CompanyName"), "talven");  // net.talven.launcher's middle label

    HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // Icon group 32512: six images, 16 to 256 pixels, 32-bit, each stored as PNG.
#pragma pack(push, 2)
    struct GroupEntry {
      BYTE width, height, colors, reserved;
      WORD planes, bits;
      DWORD bytes;
      WORD id;
    };
    struct GroupHeader {
      WORD reserved, type, count;
    };
#pragma pack(pop)
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(icon_resource), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* header = static_cast<const GroupHeader*>(LockResource(LoadResource(module, group)));
    ASSERT_EQ(header->count, 6);
    const auto* entries = reinterpret_cast<const GroupEntry*>(header + 1);
    std::vector<int> sizes;
    for (int i = 0; i < header->count; ++i) {
      sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
      EXPECT_EQ(entries[i].bits, 32);
      HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entries[i].id), RT_ICON);
      ASSERT_NE(image, nullptr);
      const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, image)));
      EXPECT_EQ(std::string_view(bytes, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

    HRSRC manifest_resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest_resource, nullptr);
    const std::string manifest(
        static_cast<const char*>(LockResource(LoadResource(module, manifest_resource))),
        SizeofResource(module, manifest_resource));
    for (const char* wanted :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "<dpiAwareness "
          "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
      EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
    }
    FreeLibrary(module);
  }
}

// ---------------------------------------------------------------------------------------------
// The launcher program itself, on the stand-in view, as a child process.

struct Started {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  DWORD pid = 0;
  ~Started() {
    if (process != nullptr) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
    if (job != nullptr) CloseHandle(job);
  }
  // The exit status, once the process has ended within the bound; -1 if it has not.
  long exit_status(DWORD limit_ms = 60000) const {
    if (WaitForSingleObject(process, limit_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<long>(code);
  }
  // How many processes of the job still run (the program and anything it started).
  DWORD running() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                              nullptr);
    return info.ActiveProcesses;
  }
};

// Starts a launcher program (the stand-in one unless told) in a job of its own, its standard error
// into `stderr_file`.
void start_launcher(Started& started, const std::filesystem::path& stderr_file,
                    const std::filesystem::path& program = TALVEN_LAUNCHER_STANDIN) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err = CreateFileW(stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nullptr;
  start.hStdOutput = err;
  start.hStdError = err;
  std::wstring line = L"\"" + program.wstring() + L"\"";
  PROCESS_INFORMATION info{};
  started.job = CreateJobObjectW(nullptr, nullptr);
  const BOOL ok = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED, nullptr, nullptr, &start, &info);
  CloseHandle(err);
  ASSERT_TRUE(ok) << GetLastError();
  AssignProcessToJobObject(started.job, info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  started.process = info.hProcess;
  started.pid = info.dwProcessId;
}

// The first top-level window of `pid` of this class, waited for within the bound.
HWND find_window_of(DWORD pid, const wchar_t* class_name) {
  struct Search {
    DWORD pid;
    const wchar_t* class_name;
    HWND found;
  } search{pid, class_name, nullptr};
  pump_until(
      [&] {
        EnumWindows(
            [](HWND hwnd, LPARAM param) -> BOOL {
              auto* s = reinterpret_cast<Search*>(param);
              DWORD owner = 0;
              GetWindowThreadProcessId(hwnd, &owner);
              wchar_t name[64] = {};
              GetClassNameW(hwnd, name, 64);
              if (owner != s->pid || std::wstring_view(name) != s->class_name) return TRUE;
              s->found = hwnd;
              return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      std::chrono::seconds(60));
  return search.found;
}

std::vector<json> log_lines(const std::filesystem::path& path) {
  std::vector<json> out;
  std::istringstream in(talven::testing::read_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

class Win32Program : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv roaming{"APPDATA", platform::path_to_utf8(dir / "roaming")};
  ScopedEnv local{"LOCALAPPDATA", platform::path_to_utf8(dir / "local")};
  ScopedEnv pack{"TALVEN_PACK_URL", std::string("http://127.0.0.1:9/pack.toml")};
};

TEST_F(Win32Program, PlaysScriptedCallsAndEndsWhenItsWindowIsClosed) {
  // Closed from outside (the frame's close button sends the same message), and by the script.
  for (const bool scripted_close : {false, true}) {
    SCOPED_TRACE(scripted_close ? "closed by the script" : "closed from outside");
    const auto calls = dir / "calls.txt";
    const auto log = dir / (scripted_close ? "scripted.log" : "outside.log");
    talven::testing::write_file(calls,
                                std::string("# the page's first calls\nshell:app.version\n") +
                                    "get_settings {\"ignored\": 1}\nnot_a_command\n" +
                                    (scripted_close ? "close\n" : ""));
    ScopedEnv calls_env("TALVEN_TEST_CALLS", platform::path_to_utf8(calls));
    ScopedEnv log_env("TALVEN_TEST_LOG", platform::path_to_utf8(log));
    Started launcher;
    start_launcher(launcher, dir / "stderr.txt");
    if (!scripted_close) {
      const HWND window = find_window_of(launcher.pid, window_class);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(pump_until([&] {
        return talven::testing::read_file(log).find("not_a_command\",\"kind\":\"reply") !=
                   std::string::npos ||
               log_lines(log).size() >= 7;
      }));
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(launcher.exit_status(), 0);
    EXPECT_EQ(launcher.running(), 0u) << "nothing of the launcher is left running";

    const auto lines = log_lines(log);
    ASSERT_GE(lines.size(), 7u) << talven::testing::read_file(log);
    EXPECT_EQ(lines[0]["kind"], "loaded");
    EXPECT_EQ(lines[0]["uri"], "http://talven.localhost/index.html");
    EXPECT_EQ(lines[0]["status"], 200);
    EXPECT_EQ(
        lines[2],
        json({{"kind", "reply"}, {"call", "shell:app.version"}, {"ok", true}, {"value", "0.1.0"}}));
    EXPECT_EQ(lines[3]["args"], json({{"ignored", 1}}));
    EXPECT_EQ(lines[4]["value"], json({{"ram_gb", 4}, {"optional", json::object()}}));
    EXPECT_EQ(lines[6]["value"], "command not_a_command not found");
    if (scripted_close) {
      EXPECT_EQ(lines.back()["kind"], "close");
    }
  }
}

// Starts `program`, expects `line` on standard error and in a message box that keeps the process
// until it is answered, then exit status 101. With a `notice`, the box says that in German first
// and gives the line after it.
// `line` ending in ": " stands for itself followed by the system's words.
void expect_failure_box(const std::filesystem::path& program, const std::filesystem::path& dir,
                        const std::string& line, const std::wstring& notice = {}) {
  const bool prefix = line.ends_with(": ");
  const auto matches = [&](const std::string& text) {
    return prefix ? text.starts_with(line) && text.size() > line.size() : text == line;
  };
  Started launcher;
  start_launcher(launcher, dir / "stderr.txt", program);
  const HWND box = find_window_of(launcher.pid, L"#32770");
  ASSERT_NE(box, nullptr) << "a message box";
  wchar_t text[1024] = {};
  // The message box's text, once the box has filled it in.
  pump_until([&] { return GetDlgItemTextW(box, 0xFFFF, text, 1024) > 0; },
             std::chrono::seconds(120));
  std::wstring shown_wide = text;
  if (!notice.empty()) {
    const std::wstring lead = notice + L"\n\nFehlermeldung: ";
    ASSERT_TRUE(shown_wide.starts_with(lead)) << platform::path_to_utf8(shown_wide);
    shown_wide.erase(0, lead.size());
  }
  const std::string shown = platform::path_to_utf8(std::filesystem::path(shown_wide));
  EXPECT_TRUE(matches(shown)) << shown;
  wchar_t title[64] = {};
  GetWindowTextW(box, title, 64);
  EXPECT_EQ(std::wstring(title), L"Talven");
  // Until the player has read it, the process waits.
  EXPECT_EQ(launcher.exit_status(500), -1);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(launcher.exit_status(), 101);
  // Standard error is a text stream: its line ends as Windows ends lines.
  EXPECT_EQ(talven::testing::read_file(dir / "stderr.txt"), shown + "\r\n");
}

// What the player reads where the runtime, or the runtime's loader, cannot be had.
const std::wstring runtime_missing_notice =
    L"Talven braucht die Microsoft Edge WebView2 Runtime, die auf diesem Computer fehlt. Bitte "
    L"installiere sie (kostenlos, von Microsoft: die \u201EEvergreen\u201C-Runtime unter "
    L"https://developer.microsoft.com/microsoft-edge/webview2/) und starte Talven danach.";
const std::wstring runtime_ended_notice =
    L"Die Microsoft Edge WebView2 Runtime, in der Talven seine Seite zeigt, wurde unerwartet "
    L"beendet. Bitte starte Talven neu; geschieht das wieder, installiere die Runtime neu "
    L"(kostenlos, von Microsoft: die \u201EEvergreen\u201C-Runtime unter "
    L"https://developer.microsoft.com/microsoft-edge/webview2/).";
const std::wstring loader_missing_notice =
    L"Talven ist nicht vollst\u00E4ndig installiert: die Datei WebView2Loader.dll fehlt im Ordner "
    L"des Programms. Bitte installiere Talven neu.";

// A copy of the WebView2 launcher in a folder of its own, with `loader` beside it (none: none).
std::filesystem::path launcher_copy(const std::filesystem::path& dir,
                                    const std::filesystem::path& loader = {}) {
  std::filesystem::create_directories(dir);
  const auto program = dir / "talven-launcher.exe";
  std::filesystem::copy_file(TALVEN_LAUNCHER, program,
                             std::filesystem::copy_options::overwrite_existing);
  if (!loader.empty()) {
    std::filesystem::copy_file(loader, dir / "WebView2Loader.dll",
                               std::filesystem::copy_options::overwrite_existing);
  }
  return program;
}

TEST_F(Win32Program, ShowsEachStartupFailureInAMessageBoxAndEndsWith101) {
  const std::pair<const char*, std::string> cases[] = {
      {"client", "HTTP client needs a working TLS backend: no TLS backend in this test"},
      {"thread", "unable to create thread with 8MiB stack: "},
      {"context",
       "failed to create the generated application context: context construction failed in this "
       "test"},
  };
  for (const auto& [step, line] : cases) {
    SCOPED_TRACE(step);
    ScopedEnv failure("TALVEN_TEST_STARTUP_FAILURE", std::string(step));
    expect_failure_box(TALVEN_LAUNCHER_STANDIN, dir.path(), line);
  }
}

// The real web view where its runtime is missing, as on a machine without it (and under Wine):
// the player is told, in German, what to install.
TEST_F(Win32Program, WithoutTheWebView2RuntimeSaysSoInAMessageBox) {
  if (std::string_view(TALVEN_LAUNCHER_VIEW) != "webview2")
    GTEST_SKIP() << "this build's launcher is on the stand-in";
  expect_failure_box(
      TALVEN_LAUNCHER, dir.path(),
      "Talven launcher failed to start: the Microsoft Edge WebView2 Runtime is not installed: " +
          platform::path_to_utf8(std::filesystem::path(L"File not found")) + " (0x80070002)",
      runtime_missing_notice);
}

// Without the loader beside it the program still starts and fails as any start does, instead of
// the system refusing to start it.
TEST_F(Win32Program, WithoutTheWebView2LoaderSaysSoInAMessageBox) {
  if (std::string_view(TALVEN_LAUNCHER_VIEW) != "webview2")
    GTEST_SKIP() << "this build's launcher is on the stand-in";
  expect_failure_box(
      launcher_copy(dir / "alone"), dir.path(),
      "Talven launcher failed to start: cannot load WebView2Loader.dll: ", loader_missing_notice);
  const std::string line = talven::testing::read_file(dir / "stderr.txt");
  EXPECT_TRUE(line.ends_with("(0x8007007E)\r\n")) << line;
}

// The program on the runtime stand-in: its page loads, then the runtime ends; the launcher ends as
// a failed start does.
TEST_F(Win32Program, EndsAsAFailedStartWhenTheWebView2RuntimeEnds) {
  if (std::string_view(TALVEN_LAUNCHER_VIEW) != "webview2")
    GTEST_SKIP() << "this build's launcher is on the stand-in";
  ScopedEnv fails("TALVEN_STANDIN_PROCESS_FAILS", std::string("0"));  // the browser process exited
  expect_failure_box(launcher_copy(dir / "standin-runtime", TALVEN_STANDIN_RUNTIME), dir.path(),
                     "Talven launcher failed to start: the WebView2 runtime ended unexpectedly",
                     runtime_ended_notice);
}

}  // namespace
}  // namespace talven::shell::win32

int main(int argc, char** argv) {
  talven::shell::prepare_process();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

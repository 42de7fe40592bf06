#include "shell/win32/host.hpp"

#include <dwmapi.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/admission.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/win32/text.hpp"

namespace talven::shell::win32 {
namespace {

using nlohmann::json;

// Runs what other threads queued for the window.
constexpr UINT run_posted_message = WM_APP + 1;
// Starts a drag once the page's call has been answered.
constexpr UINT start_drag_message = WM_APP + 2;

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;

// The path of an address on the page host, without query or fragment.
std::string path_of(std::string_view uri) {
  const auto sep = uri.find("://");
  if (sep == std::string_view::npos) return "/";
  const auto start = uri.find('/', sep + 3);
  if (start == std::string_view::npos) return "/";
  auto path = uri.substr(start);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

UINT dpi_of(HWND hwnd) {
  const UINT dpi = hwnd != nullptr ? GetDpiForWindow(hwnd) : GetDpiForSystem();
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

int scale(int logical, UINT dpi) {
  return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  RECT rect{0, 0, scale(width, dpi), scale(height, dpi)};
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

Win32Host::Win32Host(Context context, InvokeHandler handler,
                     std::shared_ptr<const ManagedState> state, std::unique_ptr<View> view)
    : context_(std::move(context)),
      view_(std::move(view)),
      channel_(context_, std::string(page_origin), std::move(handler), std::move(state), *this) {}

Win32Host::~Win32Host() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
  if (background_ != nullptr) DeleteObject(background_);
}

Status Win32Host::open(HINSTANCE resources) {
  const auto& cfg = context_.window;
  resources_ = resources;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  background_ = CreateSolidBrush(RGB(cfg.background.r, cfg.background.g, cfg.background.b));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &Win32Host::window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = nullptr;  // WM_ERASEBKGND paints the configured colour
  wc.lpszClassName = window_class;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("cannot register the window class: " + system_message(GetLastError()));
  }

  DWORD style = cfg.decorations ? window_style : WS_POPUP;
  if (!cfg.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  // Made at its logical size for the system's DPI; WM_DPICHANGED corrects it on another monitor.
  const SIZE size = outer_size(cfg.width, cfg.height, style, window_ex_style, dpi_of(nullptr));
  hwnd_ = CreateWindowExW(window_ex_style, window_class, to_wide(cfg.title).c_str(), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                          instance, this);
  if (hwnd_ == nullptr) return fail("cannot create the window: " + system_message(GetLastError()));
  {
    std::lock_guard lock(posted_->mutex);
    posted_->hwnd = hwnd_;
  }
  // The window's own DPI may differ from the system's (per-monitor awareness).
  const UINT dpi = dpi_ = dpi_of(hwnd_);
  const SIZE own = outer_size(cfg.width, cfg.height, style, window_ex_style, dpi);
  if (own.cx != size.cx || own.cy != size.cy) {
    SetWindowPos(hwnd_, nullptr, 0, 0, own.cx, own.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  if (cfg.dark) {
    const BOOL dark = TRUE;
    if (FAILED(DwmSetWindowAttribute(hwnd_, dark_frame_attribute, &dark, sizeof dark))) {
      DwmSetWindowAttribute(hwnd_, dark_frame_attribute_before_20h1, &dark, sizeof dark);
    }
  }
  load_icons(resources, dpi);

  ViewSettings settings;
  // The web view keeps its profile in a folder named by the app's identifier.
  if (auto local = platform::local_app_data(); local && !context_.identity.identifier.empty()) {
    settings.data_folder =
        (*local / platform::path_from_utf8(context_.identity.identifier)).wstring();
  }
  settings.background = cfg.background;
  settings.bridge_script = std::string(webview2_bridge_script);
#ifdef TALVEN_DEVELOPER_TOOLS
  settings.developer_tools = true;
#endif
  view_->create(hwnd_, settings, *this);

  if (cfg.visible) {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    if (cfg.focus) SetForegroundWindow(hwnd_);
  }
  return {};
}

Status Win32Host::wait_for_view() {
  MSG msg;
  while (!view_done_) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      closed_ = true;  // closed by the player before the page could show
      return {};
    }
    if (got < 0) return fail("the message loop failed: " + system_message(GetLastError()));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return view_status_;
}

void Win32Host::discard() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

void Win32Host::load_icons(HINSTANCE resources, UINT dpi) {
  // The system's large-icon size at this DPI; 32 × 32 when it reports none.
  int big = GetSystemMetricsForDpi(SM_CXICON, dpi);
  if (big <= 0) big = 32;
  int small = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  if (small <= 0) small = 16;
  const auto load = [&](int px) {
    return static_cast<HICON>(
        LoadImageW(resources, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON, px, px, 0));
  };
  // Without the resource the window keeps no icon of its own.
  HICON new_big = load(big);
  HICON new_small = load(small);
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(new_big));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(new_small));
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
  big_icon_ = new_big;
  small_icon_ = new_small;
}

LRESULT CALLBACK Win32Host::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (host == nullptr || (host->hwnd_ != nullptr && host->hwnd_ != hwnd)) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return host->handle(hwnd, message, wparam, lparam);
}

LRESULT Win32Host::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT rect;
      GetClientRect(hwnd, &rect);
      FillRect(reinterpret_cast<HDC>(wparam), &rect, background_);
      return 1;
    }
    case WM_SIZE: {
      RECT rect;
      GetClientRect(hwnd, &rect);
      if (view_done_ && view_status_) view_->set_bounds(rect);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      const auto& cfg = context_.window;
      if (cfg.min_width > 0 || cfg.min_height > 0) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        const SIZE min = outer_size(cfg.min_width, cfg.min_height, style, ex_style,
                                    dpi_ != 0 ? dpi_ : dpi_of(hwnd));
        info->ptMinTrackSize = POINT{min.cx, min.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      dpi_ = LOWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      load_icons(resources_, dpi_);
      return 0;
    }
    case WM_MOVE:
      if (view_done_ && view_status_) view_->parent_moved();
      return 0;
    case WM_SETFOCUS:
      if (view_done_ && view_status_) view_->focus();
      return 0;
    case run_posted_message:
      run_posted();
      return 0;
    case start_drag_message:
      // The move loop that a press on the title bar starts, for the button that is down now.
      ReleaseCapture();
      SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return 0;
    case WM_DESTROY: {
      {
        std::lock_guard lock(posted_->mutex);
        posted_->hwnd = nullptr;
        posted_->queue.clear();
      }
      view_->close();
      hwnd_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Host::post_to_window(std::function<void()> fn) {
  queue([self = shared_from_this(), fn = std::move(fn)] { fn(); });
}

void Win32Host::queue(std::function<void()> fn) {
  std::lock_guard lock(posted_->mutex);
  if (posted_->hwnd == nullptr) return;
  const bool was_empty = posted_->queue.empty();
  posted_->queue.push_back(std::move(fn));
  if (was_empty) PostMessageW(posted_->hwnd, run_posted_message, 0, 0);
}

void Win32Host::run_posted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(posted_->mutex);
      if (posted_->queue.empty()) return;
      fn = std::move(posted_->queue.front());
      posted_->queue.pop_front();
    }
    fn();
  }
}

void Win32Host::view_created(Status status) {
  view_done_ = true;
  view_status_ = status;
  if (!status) return;
  RECT rect;
  GetClientRect(hwnd_, &rect);
  view_->set_bounds(rect);
  view_->navigate(std::string(page_origin) + "/" + context_.window.url);
  if (context_.window.focus) view_->focus();
}

Response Win32Host::answer(std::string_view uri) {
  Response response;
  if (origin_of(uri) != page_origin) {
    // The page host is the only place the view may reach.
    response.status = 403;
    response.reason = "Forbidden";
    return response;
  }
  auto served = serve_asset(context_.assets, path_of(uri), context_.csp);
  if (!served) {
    response.status = 404;
    response.reason = "Not Found";
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = served.error();
    return response;
  }
  response.headers.emplace_back("Content-Type", served->content_type);
  if (!served->csp.empty()) response.headers.emplace_back("Content-Security-Policy", served->csp);
  response.body = std::move(served->bytes);
  return response;
}

void Win32Host::page_message(std::string_view source, std::string text) {
  const json message = json::parse(text, nullptr, false);
  // [id, name, args as JSON text]
  if (!message.is_array() || message.size() != 3 || !message[0].is_number_integer() ||
      !message[1].is_string() || !message[2].is_string()) {
    return;  // not the bridge's: nothing to answer
  }
  const auto id = message[0].get<long long>();
  const auto name = message[1].get<std::string>();
  auto args = message[2].get<std::string>();

  Reply reply([self = weak_from_this(), id](bool ok, std::string body) {
    auto host = self.lock();
    if (!host) return;
    host->queue([weak = std::weak_ptr<Win32Host>(host), id, ok, body = std::move(body)] {
      auto h = weak.lock();
      if (!h) return;
      const std::string value = ok ? body : json_string(body);
      h->view_->post("[\"r\"," + std::to_string(id) + "," + (ok ? "true" : "false") + "," + value +
                     "]");
    });
  });

  channel_.call(origin_of(source), name, std::move(args), reply, AppHandle(shared_from_this()));
}

bool Win32Host::is_maximized() {
  return IsZoomed(hwnd_);
}

void Win32Host::toggle_maximize() {
  ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
}

void Win32Host::start_drag() {
  // After the reply, so the page's promise is settled before the move loop takes over.
  queue([self = shared_from_this()] {
    if (self->hwnd_ != nullptr) PostMessageW(self->hwnd_, start_drag_message, 0, 0);
  });
}

void Win32Host::emit(std::string event, std::string payload_json) {
  channel_.emit(std::move(event), std::move(payload_json));
}

void Win32Host::deliver_event(const std::string& event, const std::string& payload) {
  view_->post("[\"e\"," + json_string(event) + "," + payload + "]");
}

bool Win32Host::may_navigate(std::string_view uri) {
  return origin_of(uri) == page_origin;
}

void Win32Host::navigation_started(std::string_view) {
  // A new document has no listeners yet; events wait for it to subscribe again.
  channel_.new_document();
}

void Win32Host::navigation_finished(std::string_view, bool) {}

void Win32Host::view_failed(Status status) {
  if (!ended_by_) return;
  ended_by_ = std::move(status);
  // Closed from the queue, not from inside the view's own call.
  if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void run_message_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace talven::shell::win32

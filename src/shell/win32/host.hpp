#pragma once
// The shell's Win32 window: one top-level window that holds the web view, answers the page's
// requests from the asset table, admits and routes the page's calls, and sends events to the page.
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/page_channel.hpp"
#include "shell/shell.hpp"
#include "shell/win32/view.hpp"

namespace talven::shell::win32 {

// The window class; tests and the installer find the launcher's window by it.
inline constexpr wchar_t window_class[] = L"TalvenLauncherWindow";
// The icon group the window's icon comes from.
inline constexpr int icon_resource = 32512;
// DWM's attribute for the dark form of the frame (Windows 10 20H1 and later; 19 before that).
inline constexpr DWORD dark_frame_attribute = 20;
inline constexpr DWORD dark_frame_attribute_before_20h1 = 19;

// Physical pixels of `logical` device-independent pixels at `dpi`.
int scale(int logical, UINT dpi);

// The outer size of a window of this style whose inner size is `width` × `height` logical pixels.
SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, UINT dpi);

class Win32Host final : public Host,
                        public ViewEvents,
                        public PageWindow,
                        public std::enable_shared_from_this<Win32Host> {
 public:
  Win32Host(Context context, InvokeHandler handler, std::shared_ptr<const ManagedState> state,
            std::unique_ptr<View> view);
  ~Win32Host() override;

  // Creates the window (icon from `resources`' icon group) and starts the web view; the page is
  // requested once the view exists. Call on the thread that will run the message loop.
  Status open(HINSTANCE resources);
  // Runs messages until the view reports whether it could be made: its status. When the window
  // is closed before that, closed() holds and the status is success.
  Status wait_for_view();
  bool closed() const { return closed_; }
  // Why the window ended other than by the player: the view ended for good (success otherwise).
  const Status& ended_by() const { return ended_by_; }
  // Destroys the window, and forgets the request to end the message loop that this makes, so a
  // message box shown afterwards stays until it is answered.
  void discard();

  HWND hwnd() const { return hwnd_; }
  View& view() { return *view_; }

  // Host
  void emit(std::string event, std::string payload_json) override;
  const Context& context() const override { return context_; }

  // PageWindow. post_to_window runs `fn` on the window's thread, after what is already queued;
  // any thread; dropped once the window is gone.
  bool is_maximized() override;
  void toggle_maximize() override;
  void start_drag() override;
  void deliver_event(const std::string& event, const std::string& payload) override;
  void post_to_window(std::function<void()> fn) override;

  // ViewEvents
  void view_created(Status status) override;
  Response answer(std::string_view uri) override;
  void page_message(std::string_view source, std::string text) override;
  bool may_navigate(std::string_view uri) override;
  void navigation_started(std::string_view uri) override;
  void navigation_finished(std::string_view uri, bool ok) override;
  void view_failed(Status status) override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted();
  void load_icons(HINSTANCE resources, UINT dpi);
  void queue(std::function<void()> fn);

  Context context_;
  std::unique_ptr<View> view_;
  HWND hwnd_ = nullptr;
  HBRUSH background_ = nullptr;
  HICON big_icon_ = nullptr, small_icon_ = nullptr;
  HINSTANCE resources_ = nullptr;
  UINT dpi_ = 0;  // the window's DPI, as WM_DPICHANGED last gave it
  bool view_done_ = false;
  bool closed_ = false;
  Status view_status_;
  Status ended_by_;

  // Calls handed to the window's thread.
  struct Posted {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    HWND hwnd = nullptr;  // null once the window is gone
  };
  std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();

  PageChannel channel_;
};

// Runs the window's messages until it is closed.
void run_message_loop();

}  // namespace talven::shell::win32

#pragma once
// The web view as the Win32 window sees it: a child of the window that loads the app's page,
// asks the window for every request on the app's host, and carries text messages both ways.
// Two implementations: the WebView2 control, and a stand-in that renders nothing and records
// what it is given (for the tests, which run where WebView2 cannot).
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace talven::shell::win32 {

// The host that the page's own pages come from; its origin is the page's origin.
inline constexpr std::string_view page_host = "talven.localhost";
inline constexpr std::string_view page_origin = "http://talven.localhost";

// One answer to a request on the page host.
struct Response {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What the view reports to the window. Every call comes on the window's thread.
class ViewEvents {
 public:
  virtual ~ViewEvents() = default;
  // The view exists (or could not be made); nothing else is called before this.
  virtual void view_created(Status status) = 0;
  // A request for an address on the page host.
  virtual Response answer(std::string_view uri) = 0;
  // A message from the page; `source` is the address of the document that sent it, as the view
  // knows it (never the page's own word).
  virtual void page_message(std::string_view source, std::string text) = 0;
  // Whether the view may go to `uri` (top-level navigation or a new window).
  virtual bool may_navigate(std::string_view uri) = 0;
  // A document started or finished loading.
  virtual void navigation_started(std::string_view uri) = 0;
  virtual void navigation_finished(std::string_view uri, bool ok) = 0;
  // The view, once made, is gone for good (its engine ended and cannot come back).
  virtual void view_failed(Status status) = 0;
};

struct ViewSettings {
  std::wstring data_folder;      // the profile's folder; empty: the view's own default
  Rgba background;               // painted wherever the page has not
  std::string bridge_script;     // runs in every document before the page's own scripts
  bool developer_tools = false;  // the engine's developer tools and its browser keys
};

class View {
 public:
  virtual ~View() = default;
  // Starts making the view inside `parent`; view_created reports how it went (possibly later).
  virtual void create(HWND parent, const ViewSettings& settings, ViewEvents& events) = 0;
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void navigate(const std::string& uri) = 0;
  // Posts a message to the page (the bridge's envelope, JSON text). Messages arrive in order.
  virtual void post(const std::string& json) = 0;
  virtual void focus() = 0;
  // The window moved: the view places its pop-ups from it.
  virtual void parent_moved() = 0;
  // Releases the view before its window goes.
  virtual void close() = 0;
  // When the view could not be made or ended: what the player should read and do, in German
  // (empty: nothing beyond the failure's line).
  virtual std::wstring player_notice() const { return {}; }
};

// The two implementations.
std::unique_ptr<View> make_webview2_view();
std::unique_ptr<View> make_standin_view();

// The one the program was built with (TALVEN_WINDOWS_VIEW): defined in view_choice.cpp, which each
// executable compiles for itself.
std::unique_ptr<View> make_view();

}  // namespace talven::shell::win32

#pragma once
// The page's side of the shell, apart from any web engine: a call from the page is admitted,
// routed to the shell's own calls or to the command handler, and answered; events from the
// program wait until the page listens. Each window carries the calls and events over its web
// view (its transport) and implements the few window operations below.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/page_events.hpp"
#include "shell/shell.hpp"

namespace talven::shell {

// What the channel asks of the window.
class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // On the window's thread:
  virtual bool is_maximized() = 0;
  virtual void toggle_maximize() = 0;
  // Called after the call's reply has been handed to its transport.
  virtual void start_drag() = 0;
  // Hands one event to the page.
  virtual void deliver_event(const std::string& event, const std::string& payload) = 0;
  // Any thread: runs `fn` on the window's thread after what is already queued there (when called
  // on that thread with nothing queued, it may run at once). Keeps the window alive until then.
  virtual void post_to_window(std::function<void()> fn) = 0;
};

class PageChannel {
 public:
  // `own_origin`: where the window serves the app's pages. The window outlives the channel.
  PageChannel(const Context& context, std::string own_origin, InvokeHandler handler,
              std::shared_ptr<const ManagedState> state, PageWindow& window);

  // A call from the page, on the window's thread. `origin` is the sender's origin as the web view
  // vouches for it; `app` is the handle the command receives.
  void call(std::string_view origin, const std::string& name, std::string args, const Reply& reply,
            const AppHandle& app);
  // An event from the program, from any thread; to the page once it listens.
  void emit(std::string event, std::string payload_json);
  // A new document is loading: it listens to nothing yet (window's thread).
  void new_document() { events_.new_document(); }

 private:
  void shell_call(const std::string& call, const std::string& args, const Reply& reply);

  const Context& context_;
  std::string own_origin_;
  InvokeHandler handler_;
  std::shared_ptr<const ManagedState> state_;
  PageWindow& window_;
  PageEvents events_;
};

}  // namespace talven::shell

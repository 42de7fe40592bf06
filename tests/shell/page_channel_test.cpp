// The page channel that both windows use: admitting a call, routing it to the shell's own calls or
// to the command handler, the reply, and the events on their way to the page. The window is a
// recorder of the operations the channel asks of it (a real window's own operations are tested
// with that window, tests/shell/window_test.cpp and win32_window_test.cpp).
#include "shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/admission.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace talven::shell {
namespace {

using Log = std::vector<std::string>;

// What the channel did to the window, in order, with the replies in between.
class RecordingWindow final : public PageWindow {
 public:
  bool is_maximized() override { return maximized; }
  void toggle_maximize() override {
    maximized = !maximized;
    log.push_back("toggle_maximize");
  }
  void start_drag() override { log.push_back("start_drag"); }
  void deliver_event(const std::string& event, const std::string& payload) override {
    log.push_back("event " + event + " " + payload);
  }
  void post_to_window(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  // The window's thread comes round to what was posted.
  void run_posted() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
  }
  Reply reply() {
    return Reply([this](bool ok, std::string text) {
      log.push_back(std::string(ok ? "resolve " : "reject ") + text);
    });
  }

  bool maximized = false;
  Log log;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

Context sample_context() {
  Context c;
  c.identity.product_name = "Talven";
  c.identity.version = "0.1.0";
  Grant grant{"main", core_default_calls()};
  grant.calls.emplace_back(start_drag_call);
  grant.calls.emplace_back("window.center");  // granted, but not one the shell has
  c.grants.push_back(grant);
  return c;
}

struct Channel {
  explicit Channel(Context c = sample_context())
      : context(std::move(c)),
        channel(
            context, std::string(app_origin), [this](Call& call) { return handle(call); },
            std::make_shared<ManagedState>(), window) {}

  // The command handler: knows "get_settings" and answers with what it was given.
  bool handle(Call& call) {
    if (call.command != "get_settings") return false;
    handled.push_back(call.command + " " + call.args);
    call.reply.resolve(R"({"ram_gb":4})");
    return true;
  }
  void call(const std::string& name, std::string args = "{}",
            std::string_view origin = app_origin) {
    channel.call(origin, name, std::move(args), window.reply(), AppHandle());
  }

  Context context;
  RecordingWindow window;
  std::vector<std::string> handled;
  PageChannel channel;
};

TEST(PageChannel, AdmitsRoutesAndAnswersEachCall) {
  const std::string other = "https://example.com";
  struct Case {
    std::string name, args, origin;
    std::string answer;
    bool to_handler;
  };
  const Case cases[] = {
      {"get_settings", "{\"x\":1}", std::string(app_origin), R"(resolve {"ram_gb":4})", true},
      {"no_such_command", "{}", std::string(app_origin), "reject command no_such_command not found",
       false},
      {"shell:app.version", "{}", std::string(app_origin), "resolve \"0.1.0\"", false},
      {"shell:app.name", "{}", std::string(app_origin), "resolve \"Talven\"", false},
      {"shell:window.is_maximized", "{}", std::string(app_origin), "resolve false", false},
      {"shell:window.center", "{}", std::string(app_origin),
       "reject command shell:window.center not found", false},
      {"shell:updater.check", "{}", std::string(app_origin),
       "reject shell:updater.check not allowed", false},
      {"get_settings", "{}", other, "reject get_settings not allowed", false},
      {"shell:app.version", "{}", "null", "reject shell:app.version not allowed", false},
      {"shell:event.listen", "{}", std::string(app_origin),
       "reject invalid args `event` for command `shell:event.listen`: command shell:event.listen "
       "missing required key event",
       false},
      {"shell:event.unlisten", R"({"event":1})", std::string(app_origin),
       "reject invalid args `event` for command `shell:event.unlisten`: expected a string", false},
  };
  for (const auto& c : cases) {
    Channel t;
    t.call(c.name, c.args, c.origin);
    EXPECT_EQ(t.window.log, Log{c.answer}) << c.name << " from " << c.origin;
    EXPECT_EQ(t.handled, c.to_handler ? std::vector<std::string>{c.name + " " + c.args}
                                      : std::vector<std::string>{})
        << c.name << " from " << c.origin;
  }
}

TEST(PageChannel, MaximisesAndDragsThroughTheWindowAndDragsOnlyAfterTheReply) {
  Channel t;
  t.call("shell:window.toggle_maximize");
  t.call("shell:window.is_maximized");
  t.call("shell:window.toggle_maximize");
  t.call("shell:window.start_drag");
  EXPECT_EQ(t.window.log, (Log{"toggle_maximize", "resolve null", "resolve true", "toggle_maximize",
                               "resolve null", "resolve null", "start_drag"}));
}

TEST(PageChannel, EventsFromAnyThreadWaitForTheListenAndGoOutAfterItsReply) {
  Channel t;
  std::thread program([&] {
    t.channel.emit("status", "\"Prüfe Modpack\"");
    t.channel.emit("progress", "{\"done\":1}");
    t.channel.emit("status", "\"Bereit\"");
  });
  program.join();
  t.window.run_posted();
  EXPECT_TRUE(t.window.log.empty()) << "nobody listens yet";

  t.call("shell:event.listen", R"({"event":"status"})");
  EXPECT_EQ(t.window.log, Log{"resolve null"}) << "the listen's reply goes out first";
  t.window.run_posted();
  EXPECT_EQ(t.window.log,
            (Log{"resolve null", "event status \"Prüfe Modpack\"", "event status \"Bereit\""}));

  // Listening on goes out as it comes; unlisten only answers (the page drops its own handler).
  t.window.log.clear();
  t.call("shell:event.unlisten", R"({"event":"status"})");
  t.channel.emit("status", "\"weiter\"");
  t.window.run_posted();
  EXPECT_EQ(t.window.log, (Log{"resolve null", "event status \"weiter\""}));

  // A new document listens to nothing: events wait for it again.
  t.window.log.clear();
  t.channel.new_document();
  t.channel.emit("status", "\"neu\"");
  t.window.run_posted();
  EXPECT_TRUE(t.window.log.empty());
  t.call("shell:event.listen", R"({"event":"progress"})");
  t.call("shell:event.listen", R"({"event":"status"})");
  t.window.run_posted();
  EXPECT_EQ(t.window.log, (Log{"resolve null", "resolve null", "event progress {\"done\":1}",
                               "event status \"neu\""}));
}

}  // namespace
}  // namespace talven::shell

// Test-only driving of the real window (compiled only with TALVEN_TEST_HOOKS). A test names a
// script file in TALVEN_TEST_SCRIPT; after the first page load it runs as the body of an async
// function with a `test` helper in scope, and every report is printed on standard output as
// "TALVEN-TEST <label> <json>". When the script's promise settles the launcher quits.
// test.pause(label) prints "TALVEN-TEST pause <label>" and waits until the launcher gets SIGUSR1,
// so the test can look at the window from outside in between.
#include "shell/gtk/test_hooks.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>
#include <glib-unix.h>

#include <csignal>
#include <string>
#include <thread>
#include <utility>

namespace talven::shell::test_hooks {
namespace {

using json = nlohmann::ordered_json;

// Null until window_opened or the first page load sets it; every op that touches the window checks
// it, and window_size reports 0 by 0 meanwhile.
GtkWindow* the_window = nullptr;
// The host's emit, handed over by window_opened; the "emit" op calls it with the event name and
// the payload already serialized as JSON.
std::function<void(std::string, std::string)> emit_event;
// Set at the first finished load, so a reload or a later navigation never starts the script a
// second time.
bool script_started = false;
// A pending test.pause() reply with the JS context it needs to build its answer; each holds a
// reference on both until SIGUSR1 releases them.
struct Paused {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};
std::vector<Paused> paused;

// An unset or empty TALVEN_TEST_SCRIPT gives null, which leaves every hook below inactive.
const char* script_path() {
  const char* path = std::getenv("TALVEN_TEST_SCRIPT");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// Flushed at once, so a test reading a pipe sees each line as it happens and not when the buffer
// fills.
void print_line(const std::string& label, const std::string& value) {
  std::printf("TALVEN-TEST %s %s\n", label.c_str(), value.c_str());
  std::fflush(stdout);
}

json window_size() {
  gint width = 0, height = 0;
  if (the_window != nullptr) gtk_window_get_size(the_window, &width, &height);
  return json{{"width", width}, {"height", height}};
}

// Put before the script file's text; WebKit runs the whole as one async function body, so the
// script can await and sees `test` as a local. Each helper posts `{op, ...data}` as a JSON string
// and parses the JSON string that comes back.
constexpr const char* prelude = R"JS(
const test = {
  send(op, data = {}) {
    return window.webkit.messageHandlers.talven_test.postMessage(JSON.stringify({ op, ...data }))
      .then((reply) => JSON.parse(reply));
  },
  report(label, value = null) { return this.send('report', { label, value }); },
  resize(width, height) { return this.send('resize', { width, height }); },
  size() { return this.send('size'); },
  wait(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); },
  // Resolves once ready() holds; a generous bound keeps a test that will never see it from
  // hanging.
  async until(ready, limit = 60000) {
    const end = Date.now() + limit;
    while (!ready()) {
      if (Date.now() > end) throw new Error('test.until: still waiting after ' + limit + ' ms: ' + ready);
      await this.wait(20);
    }
  },
  quit() { return this.send('quit'); },
  pause(label) { return this.send('pause', { label }); },
  window(op) { return this.send(op); },
  emit(event, payload, fromThread = false) { return this.send('emit', { event, payload, fromThread }); },
};
)JS";

// Dispatches on the message's "op". Ops answered at once use `answer`; "resize" and "pause" take
// references on the reply and the JS context and answer later from the main loop.
gboolean on_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* raw = jsc_value_to_string(value);
  const json message = json::parse(raw, nullptr, false);
  g_free(raw);
  JSCContext* js = jsc_value_get_context(value);
  // Used only before this handler returns, so it needs no references of its own.
  const auto answer = [&](const json& result) {
    JSCValue* out = jsc_value_new_string(js, result.dump().c_str());
    webkit_script_message_reply_return_value(reply, out);
    g_object_unref(out);
  };
  const auto op = message.value("op", std::string());
  if (op == "report") {
    print_line(message.value("label", std::string("report")), message.contains("value") ? message["value"].dump() : "null");
    answer(nullptr);
  } else if (op == "size") {
    answer(window_size());
  } else if (op == "resize") {
    if (the_window != nullptr)
      gtk_window_resize(the_window, message.value("width", 1), message.value("height", 1));
    // Answer once the window has taken a new size and kept it for a few polls (a loaded
    // machine may take a while), or after 20 s with whatever size it has.
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
      json before, last;
      int steady = 0, polls = 0;
    };
    // The reply and context must outlive this handler; the timer below drops both references when
    // it answers.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    const json before = window_size();
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          const json now = window_size();
          p->steady = now == p->last ? p->steady + 1 : 0;
          p->last = now;
          // Polled every 50 ms: keep waiting while the size is still the old one or has held for
          // fewer than 4 polls, for at most 400 polls (20 s). A change seen at poll 3 that holds
          // reaches steady 4 at poll 7, about 350 ms. A resize to the current size is answered
          // only at the bound.
          if ((now == p->before || p->steady < 4) && ++p->polls < 400) return G_SOURCE_CONTINUE;
          JSCValue* out = jsc_value_new_string(p->js, now.dump().c_str());
          webkit_script_message_reply_return_value(p->reply, out);
          g_object_unref(out);
          webkit_script_message_reply_unref(p->reply);
          g_object_unref(p->js);
          delete p;
          return G_SOURCE_REMOVE;
        },
        new Pending{reply, js, before, before});
  } else if (op == "pause") {
    // Answered only by the SIGUSR1 handler in prepare_content, which resolves the page's promise
    // with null.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    paused.push_back({reply, js});
    // The label is printed as JSON, so a string label appears in quotes.
    print_line("pause", message.value("label", json("")).dump());
  } else if (op == "emit") {
    auto event = message.value("event", std::string());
    auto payload = message.contains("payload") ? message["payload"].dump() : "null";
    // Calls the host's emit from a second thread and joins it, so the page gets its answer only
    // after the emit call has returned.
    if (message.value("fromThread", false)) {
      std::thread([event, payload] { emit_event(event, payload); }).join();
    } else {
      emit_event(event, payload);
    }
    answer(nullptr);
  } else if (op == "iconify" || op == "deiconify" || op == "hide" || op == "show") {
    // Window state changes as a player's desktop makes them; iconifying needs a window manager.
    if (the_window != nullptr) {
      if (op == "iconify") gtk_window_iconify(the_window);
      if (op == "deiconify") gtk_window_deiconify(the_window);
      if (op == "hide") gtk_widget_hide(GTK_WIDGET(the_window));
      if (op == "show") gtk_widget_show(GTK_WIDGET(the_window));
    }
    answer(nullptr);
  } else if (op == "window_state") {
    // Before the window is realized there is no GdkWindow, so both state flags read false.
    GdkWindow* gdk = the_window ? gtk_widget_get_window(GTK_WIDGET(the_window)) : nullptr;
    const auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    answer(
        json{{"iconified", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
             {"withdrawn", (state & GDK_WINDOW_STATE_WITHDRAWN) != 0},
             {"mapped", the_window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(the_window))}});
  } else if (op == "quit") {
    // Answered before quitting; the loop stops only after this handler returns.
    answer(nullptr);
    gtk_main_quit();
  } else {
    // Rejects the page's promise instead of leaving it pending.
    webkit_script_message_reply_return_error_message(reply, "unknown test op");
  }
  return TRUE;
}

// Runs when the script's promise settles: a rejection prints an "error" line, a value prints as
// JSON ("null" for undefined), and either way the launcher quits.
void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    print_line("error", json(error ? std::string(error->message) : std::string("unknown")).dump());
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    print_line("result", text ? text : "null");
    g_free(text);
    g_object_unref(value);
  }
  gtk_main_quit();
}

}  // namespace

// Empty when unset; graphics_root in the shell then uses "/".
std::string graphics_root() {
  const char* root = std::getenv("TALVEN_TEST_GRAPHICS_ROOT");
  return root != nullptr ? root : "";
}

// An unset variable or text that strtoul cannot read gives 0, which means no delay.
unsigned page_delay_ms() {
  const char* text = std::getenv("TALVEN_TEST_PAGE_DELAY_MS");
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
}

void prepare_content(WebKitUserContentManager* content) {
  if (script_path() == nullptr) return;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "talven_test", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::talven_test", G_CALLBACK(&on_test_message),
                   nullptr);
  // Stays installed (G_SOURCE_CONTINUE): each SIGUSR1 answers every pause waiting so far, and one
  // with none waiting does nothing.
  g_unix_signal_add(SIGUSR1, [](gpointer) -> gboolean {
    for (auto& p : paused) {
      JSCValue* out = jsc_value_new_string(p.js, "null");
      webkit_script_message_reply_return_value(p.reply, out);
      g_object_unref(out);
      webkit_script_message_reply_unref(p.reply);
      g_object_unref(p.js);
    }
    paused.clear();
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

// Called once the window is open; a test can only emit events after this.
void window_opened(GtkWindow* window, std::function<void(std::string, std::string)> emit) {
  the_window = window;
  emit_event = std::move(emit);
}

// Called at each finished load and keeps the_window current, but starts the script only at the
// first.
void page_loaded(WebKitWebView* view, GtkWindow* window) {
  the_window = window;
  const char* path = script_path();
  if (path == nullptr || script_started) return;
  script_started = true;
  std::ifstream in(path, std::ios::binary);
  std::stringstream body;
  body << prelude << in.rdbuf();
  const std::string text = body.str();
  // Page console output goes to standard output next to the TALVEN-TEST lines.
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  webkit_web_view_call_async_javascript_function(view, text.c_str(), static_cast<gssize>(text.size()), nullptr,
                                                 nullptr, nullptr, nullptr, &on_script_done, nullptr);
}

}  // namespace talven::shell::test_hooks

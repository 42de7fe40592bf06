// The shell's GTK 3 + WebKitGTK backend: the window, the app's scheme, the page's calls and events.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/platform.hpp"
#include "shell/admission.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/test_hooks.hpp"
#include "shell/page_channel.hpp"
#include "shell/shell.hpp"

namespace talven::shell {
namespace {

using nlohmann::json;

// The bridge's transport (bridge/webkit.js): the script message handler that carries page calls,
// and the hidden function through which events reach the page.
constexpr std::string_view message_handler = "talven";
constexpr std::string_view event_entry = "__talven_event";

// How the web view draws, decided once from the machine at start.
enum class Drawing {
  gpu,       // a GPU the engine can use: GL compositing, the engine's defaults
  software,  // no GPU, or none it can reach: no GL at all (see prepare_process)
};
Drawing drawing = Drawing::software;

// Runs `fn` on the main loop's thread: at once when called there, else from the loop.
void run_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkHost final : public Host, public PageWindow, public std::enable_shared_from_this<GtkHost> {
 public:
  GtkHost(Context context, InvokeHandler handler, std::shared_ptr<const ManagedState> state)
      : context_(std::move(context)),
        channel_(context_, std::string(app_origin), std::move(handler), std::move(state), *this) {}

  ~GtkHost() override {
    if (view_ != nullptr) g_object_unref(view_);
  }

  const Context& context() const override { return context_; }

  void emit(std::string event, std::string payload_json) override {
    channel_.emit(std::move(event), std::move(payload_json));
  }

  // PageWindow
  bool is_maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  void toggle_maximize() override;
  void start_drag() override;
  void deliver_event(const std::string& event, const std::string& payload) override;
  void post_to_window(std::function<void()> fn) override {
    run_on_main([self = shared_from_this(), fn = std::move(fn)] { fn(); });
  }

  Status open();

  GtkWidget* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  void answer_request(WebKitURISchemeRequest* request);
  void handle_message(const std::string& text, const Reply& reply);

  Context context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PageChannel channel_;
};

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  const auto delay = test_hooks::page_delay_ms();
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bool is_page = path == nullptr || std::string_view(path).empty() || std::string_view(path) == "/" ||
                       std::string_view(path).ends_with(".html");
  if (delay > 0 && is_page) {
    g_object_ref(request);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay,
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<GtkHost*, WebKitURISchemeRequest*>*>(data);
          pair->first->answer_request(pair->second);
          g_object_unref(pair->second);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<GtkHost*, WebKitURISchemeRequest*>(host, request), nullptr);
    return;
  }
  host->answer_request(request);
}

void GtkHost::answer_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(context_.assets, path ? path : "", context_.csp);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(served->bytes.size());
  auto* owned = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (!served->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean GtkHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text(raw);
  g_free(raw);

  // The reply may come from any thread and any time later: keep the reply and a JS context.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  Reply answer([reply, js](bool ok, std::string body) {
    run_on_main([reply, js, ok, body = std::move(body)] {
      const std::string envelope = ok ? "[true," + body + "]" : "[false," + json_string(body) + "]";
      JSCValue* result = jsc_value_new_string(js, envelope.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  host->handle_message(text, answer);
  return TRUE;
}

void GtkHost::handle_message(const std::string& text, const Reply& reply) {
  const json message = json::parse(text, nullptr, false);
  if (!message.is_array() || message.size() != 3 || !message[0].is_string() || !message[1].is_string() ||
      !message[2].is_string()) {
    reply.reject("malformed call");
    return;
  }
  const auto name = message[0].get<std::string>();
  const auto claimed_origin = message[1].get<std::string>();
  auto args = message[2].get<std::string>();

  // The sender's own word for its origin must agree with the page the view shows.
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string view_origin = origin_of(uri ? uri : "");
  const std::string origin = claimed_origin == view_origin ? view_origin : "null";

  channel_.call(origin, name, std::move(args), reply, AppHandle(shared_from_this()));
}

void GtkHost::toggle_maximize() {
  auto* window = GTK_WINDOW(window_);
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

void GtkHost::start_drag() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void GtkHost::deliver_event(const std::string& event, const std::string& payload) {
  const std::string script =
      "window." + std::string(event_entry) + "(" + json_string(event) + "," + payload + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr && origin_of(uri) == app_origin) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // The window shows the app's own pages only: no other address, no new windows.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    // A new document has no listeners yet; events wait for it to subscribe again.
    host->channel_.new_document();
  }
  if (event == WEBKIT_LOAD_FINISHED) test_hooks::page_loaded(host->view_, GTK_WINDOW(host->window_));
}

GdkPixbuf* pixbuf_from_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* result = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    result = gdk_pixbuf_loader_get_pixbuf(loader);
    if (result) g_object_ref(result);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return result;
}

Status GtkHost::open() {
  const auto& cfg = context_.window;

  // The web view keeps its profile in a folder named by the app's identifier.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto local = platform::local_app_data(); local && !context_.identity.identifier.empty()) {
    const auto base = *local / context_.identity.identifier;
    const auto data_dir = base.string();
    const auto cache_dir = (base / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
  }
  WebKitWebContext* web = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  if (web == nullptr) return fail("cannot create the web context");
  // The page shows its eight pictures in turn, a few seconds each. With the web browser's cache
  // sizes the engine keeps every picture it has decoded (some 35 MiB more once all have been
  // shown); the document browser's keep only a few that are out of use, and unlike the document
  // viewer's model (no memory cache) they still let the font preloads serve the stylesheet's
  // fonts instead of fetching each a second time.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), &GtkHost::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge(webkit_bridge_script);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler_name(message_handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler_name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkHost::on_message), this);
  test_hooks::prepare_content(content);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                       nullptr));
  g_object_unref(web);
  g_object_unref(content);
  if (view_ == nullptr) return fail("cannot create the web view");
  g_object_ref_sink(view_);

  // Without a GPU, compositing through GL (software GL) costs this page about 110 MiB and several
  // cores; the page is plain 2D, so the web view then paints without it.
  if (drawing == Drawing::software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  const GdkRGBA background{cfg.background.r / 255.0, cfg.background.g / 255.0, cfg.background.b / 255.0,
                           cfg.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), cfg.min_width, cfg.min_height);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), this);

  // The web process starts with the view and the page waits for it, so the request goes in now,
  // and the rest of the window is built while that process starts.
  const std::string start = std::string(app_origin) + "/" + cfg.url;
  webkit_web_view_load_uri(view_, start.c_str());

  // Switching GTK to its dark theme parses the theme again (about 20 ms): done here, while the web
  // process starts, and still before the window exists.
  if (cfg.dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) return fail("cannot create the window");
  auto* window = GTK_WINDOW(window_);
  gtk_widget_set_name(window_, cfg.label.c_str());
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  gtk_window_set_resizable(window, cfg.resizable);
  gtk_window_set_decorated(window, cfg.decorations);

  // The frame's own background, before the web view has drawn anything.
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", cfg.background.r,
                cfg.background.g, cfg.background.b, cfg.background.a / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  GList* icons = nullptr;
  for (const auto& icon : context_.icons) {
    if (GdkPixbuf* pixbuf = pixbuf_from_png(icon.png)) icons = g_list_append(icons, pixbuf);
  }
  if (icons != nullptr) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  if (cfg.visible) {
    gtk_widget_show_all(window_);
    if (cfg.focus) gtk_window_present(window);
  }
  return {};
}

// Where the machine's graphics devices are looked for; tests point it at a made-up machine.
std::filesystem::path graphics_root() {
  const auto root = test_hooks::graphics_root();
  return root.empty() ? std::filesystem::path("/") : std::filesystem::path(root);
}

// A GPU render node that this user may open; its DRM name ("renderD128"), or empty.
std::string usable_render_node(const std::filesystem::path& root) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root / "dev/dri", ec)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return name;
  }
  return {};
}

// A display that GL can draw to from this machine: Wayland, or an X server reached through a
// local socket. A remote X display (forwarded over SSH) gets no direct rendering.
bool local_display() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') return true;
  const char* x = std::getenv("DISPLAY");
  if (x == nullptr) return false;
  const std::string_view display(x);
  return display.starts_with(":") || display.starts_with("unix:") || display.starts_with("/");
}

bool is_nvidia(const std::filesystem::path& root, const std::string& node) {
  std::ifstream vendor(root / "sys/class/drm" / node / "device/vendor");
  std::string id;
  vendor >> id;
  return id == "0x10de";
}

}  // namespace

// The web engine, its script engine and GTK read these switches from the environment, once per
// process; the web and network processes inherit them from this one. Values already in the
// environment win, so a player (or a test) can still turn each one back.
//
// Without a GPU, GL means Mesa's software rasteriser (llvmpipe): compositing through it costs this
// page about 110 MiB and several cores, so the web view paints without it (see GtkHost::open).
// GTK and the engine's side in this process would still load the GL driver at start, only to
// probe it: GTK for GL areas, the engine for its DMA-BUF renderer and for the GPU's device node;
// with llvmpipe that brings LLVM along, about 25 MiB and 60 ms. The first three switches skip
// those probes. (The web process needs an EGL display of its own and loads the driver in any case.)
// With a GPU all of that is cheap, and GL compositing takes the pictures' pan and fade off the
// processor, so GL stays on; only on NVIDIA's driver the DMA-BUF renderer is left out, as it
// leaves the window blank there on a number of desktops.
// The script engine runs without its JIT compilers on every machine: the page's scripts are small
// (one rift frame, script and canvas, takes 1 to 2 ms in the interpreter, at most a dozen frames
// a second; the compilers save a fraction of that) and the compilers' code and data cost the web
// process about 15 MiB.
void prepare_process() {
  // Programs the launcher starts get the environment it was started with, not these switches.
  platform::keep_start_environment();
  // After an update the same process runs the new program; the old window's web processes are
  // still its children.
  platform::end_inherited_children();

  const auto root = graphics_root();
  const auto node = usable_render_node(root);
  drawing = !node.empty() && local_display() ? Drawing::gpu : Drawing::software;
  if (drawing == Drawing::software) {
    setenv("GDK_GL", "disable", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);  // no device node to look for
  } else if (is_nvidia(root, node)) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  setenv("JSC_useJIT", "0", 0);
}

// Started from a terminal or a desktop entry, standard error is where the line belongs.
void show_startup_failure(std::string_view) {}

Status Builder::run(Context context) && {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the display") + (display ? std::string(" ") + display : ""));
  }
  auto host = std::make_shared<GtkHost>(std::move(context), std::move(handler_), state_);
  if (auto opened = host->open(); !opened) return opened;

  const AppHandle app(host);
  for (const auto& plugin : plugins_) plugin->setup(app);

  // A polite request to stop closes the window like its close button does.
  auto quit = +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);

  test_hooks::window_opened(GTK_WINDOW(host->window()),
                            [host](std::string event, std::string payload) { host->emit(event, payload); });
  gtk_main();
  return {};
}

}  // namespace talven::shell

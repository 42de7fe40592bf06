#pragma once
// The application shell: one window hosting a web view, pages served from assets compiled into
// the program, named calls from the page routed to one handler, events from the program to the
// page. It knows nothing of what the application does; the application hands it a context (what
// to show and what the page may call) and a handler for the page's commands.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace talven::shell {

// ---------------------------------------------------------------------------------------------
// The application context: everything the shell needs to know, fixed at build time.

struct Identity {
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string identifier;  // reverse-domain; names the web view's data folder
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // relative to the app's own origin
  std::string title;
  int width = 800, height = 600;          // initial inner size, logical pixels
  int min_width = 0, min_height = 0;      // 0: no minimum
  bool resizable = true;
  bool decorations = true;                 // the system's frame and title bar
  bool dark = false;                       // ask for the dark form of the frame
  Rgba background;                         // shown wherever the page has not painted
  bool visible = true;
  bool focus = true;
};

// One embedded page file: Brotli-compressed bytes under the path the page requests.
struct Asset {
  std::string_view key;  // "/index.html", "/assets/..."
  std::span<const unsigned char> stored;
  std::size_t served_size = 0;  // size after decompression
};

struct AssetTable {
  std::span<const Asset> entries;                  // sorted by key
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", added to the HTML's policy
};

// A picture for the window's icon list (PNG bytes).
struct IconImage {
  std::span<const unsigned char> png;
};

// Shell calls granted to one window. Program commands need no entry: the app's own page may
// call every command of the handler.
struct Grant {
  std::string window;
  std::vector<std::string> calls;  // names without the "shell:" prefix
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;               // Base64 of a minisign public-key file
  std::string windows_install_mode; // "passive"
};

struct Context {
  Identity identity;
  WindowConfig window;
  std::string csp;  // the page's content security policy before the shell extends it
  std::vector<Grant> grants;
  UpdaterSettings updater;
  AssetTable assets;
  std::vector<IconImage> icons;
};

// ---------------------------------------------------------------------------------------------
// Shell calls: the page reaches the shell itself with names that begin with "shell:".

inline constexpr std::string_view shell_call_prefix = "shell:";

// The shell's default set for its core areas (application facts, events, window queries).
std::vector<std::string> core_default_calls();
// Starting a window drag; granted on its own, for the page's drag regions.
inline constexpr std::string_view start_drag_call = "window.start_drag";
// The self-update facility's calls: part of the shell's tables, never granted to a page.
std::vector<std::string> updater_calls();

// The shell's own words for refusals and argument errors.
std::string command_not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view call);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause);

// ---------------------------------------------------------------------------------------------
// Calls from the page.

// The one answer to one page call: resolve with JSON text or reject with a message. Copies share
// the channel; only the first answer counts. Safe to answer from any thread.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string text)>;
  explicit Reply(Sink sink);

  void resolve(std::string json) const { send(true, std::move(json)); }
  void reject(std::string message) const { send(false, std::move(message)); }
  bool answered() const { return channel_->used.load(); }

 private:
  struct Channel {
    Sink sink;
    std::atomic<bool> used{false};
    ~Channel();  // a call dropped unanswered is rejected rather than left hanging
  };
  void send(bool ok, std::string text) const;
  std::shared_ptr<Channel> channel_;
};

// What a running shell offers to the application's commands.
class Host {
 public:
  virtual ~Host() = default;
  // Sends an event to the page; payload is JSON text. Any thread. Queued until the page listens.
  virtual void emit(std::string event, std::string payload_json) = 0;
  virtual const Context& context() const = 0;
};

// The application handle that commands receive: events to the page, the shell's facilities.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<Host> host) : host_(std::move(host)) {}
  void emit(std::string event, std::string payload_json) const {
    if (host_) host_->emit(std::move(event), std::move(payload_json));
  }
  const Context* context() const { return host_ ? &host_->context() : nullptr; }
  const std::shared_ptr<Host>& host() const { return host_; }

 private:
  std::shared_ptr<Host> host_;
};

// State that the application registers once and every command may ask for by type.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

struct Call {
  std::string command;  // the name the page called
  std::string args;     // the page's arguments as JSON text ("{}" when it passed none)
  AppHandle app;
  std::shared_ptr<const ManagedState> state;
  Reply reply;
};

// Returns whether it knows the command; then it owns the reply (and may move the call away).
// For an unknown name it leaves the call alone and the shell answers "not found".
using InvokeHandler = std::function<bool(Call&)>;

// A facility added to the shell (the self-update facility is one).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual void setup(const AppHandle& app) { (void)app; }
};

// ---------------------------------------------------------------------------------------------
// Running the shell.

// Keeps the environment as the launcher got it for the programs it starts, then decides from the
// machine (a GPU it can use or not) how the web view draws and sets the web engine's process-wide
// switches, which live in the environment and which its helper processes inherit from this one.
// Call it first thing in main, before any thread starts: changing the environment is not safe
// while other threads may read it.
void prepare_process();

// Shows a start-up failure's line to the player where standard error is not seen (a Windows
// program without a console: a message box); elsewhere nothing. Returns when it has been read.
void show_startup_failure(std::string_view line);

class Builder {
 public:
  Builder& plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }

  // Opens the window and runs the event loop on the calling thread until the window closes.
  // Fails, without running anything, when the window, the web view or the loop cannot start.
  Status run(Context context) &&;

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::shared_ptr<ManagedState> state_ = std::make_shared<ManagedState>();
  InvokeHandler handler_;
};

}  // namespace talven::shell

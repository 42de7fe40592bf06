#pragma once
// The launcher's application layer: the shared state, the page's eight commands and the one
// handler the shell routes them through, and the compiled-in application context.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/state.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"
#include "updater/updater.hpp"

namespace talven::app {

// The "pack lock": the pack of the last successful or offline prepare run. Held only for one
// replacement or one copy; nothing that waits or can fail runs under it.
class PackLock {
 public:
  void replace(PackMeta pack);
  // A copy of the stored pack (none before the first prepare run). A lock that a holder left
  // in the middle of a change stops the process with "pack lock".
  std::optional<PackMeta> copy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<PackMeta> value_;
  bool abandoned_ = false;
};

// The one piece of state that outlives a command.
struct AppState {
  explicit AppState(std::shared_ptr<net::HttpClient> c) : client(std::move(c)) {}
  std::shared_ptr<net::HttpClient> client;  // the launcher's one HTTP client
  PackLock pack;
};

// Command bodies that run on the event-loop thread.
Result<Settings> get_settings();
Status save_settings(Settings settings);  // clamps ram_gb to 2..16, writes settings.json
Status open_game_dir();

// Self-update bodies, given the facility (or why it could not be set up).
// check_update: the newer version, or none; it never fails.
runtime::Task<std::optional<std::string>> check_update(const Result<updater::Updater>& facility);
// install_update: the command's message on failure; on success the caller restarts.
runtime::Task<Status> install_update(const Result<updater::Updater>& facility);

// The one page argument of save_settings; failures are the shell's invalid-argument text.
Result<Settings> settings_arg(const shell::Call& call);

// Routes a page call to its command: four run here on the event-loop thread, four as tasks on
// the run time. Returns false for any name that is not one of the eight.
bool invoke_handler(shell::Call& call);

// The compiled-in application context: identity, window, policy, grants, updater settings,
// embedded page and icons.
shell::Context make_context();

}  // namespace talven::app

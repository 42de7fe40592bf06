// The page's eight commands: name matching, argument gathering, threads and replies.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

#include "app/app.hpp"
#include "app/prepare.hpp"
#include "build_settings.hpp"
#include "core/files.hpp"
#include "core/json_tree.hpp"
#include "game/play.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "runtime/runtime.hpp"
#include "status/status.hpp"

namespace talven::app {
namespace {

constexpr std::string_view save_settings_name = "save_settings";
constexpr std::string_view settings_key = "settings";

void reply_status(const shell::Reply& reply, const Status& result) {
  if (result) {
    reply.resolve("null");
  } else {
    reply.reject(result.error());
  }
}

void respond_settings(const shell::Reply& reply, const Result<Settings>& result) {
  if (result) {
    reply.resolve(result->to_json());
  } else {
    reply.reject(result.error());
  }
}

runtime::Task<void> server_status_command(shell::Call call) {
  const auto status = co_await status::server_status();
  call.reply.resolve(status.to_json());
}

runtime::Task<void> check_update_command(shell::Call call) {
  const auto facility = updater::updater_for(call.app);
  const auto version = co_await check_update(facility);
  call.reply.resolve(version ? nlohmann::json(*version).dump() : "null");
}

runtime::Task<void> install_update_command(shell::Call call) {
  const auto facility = updater::updater_for(call.app);
  const auto installed = co_await install_update(facility);
  if (!installed) {
    call.reply.reject(installed.error());
    co_return;
  }
  // The page's call stays unanswered: the process is replaced by the new version.
  updater::restart(updater::current_executable());
}

// Its events go to the page through the application handle.
runtime::Task<void> prepare_command(shell::Call call) {
  const auto state = call.state ? call.state->get<AppState>() : nullptr;
  if (!state) {
    call.reply.reject("internal error: no application state");
    co_return;
  }
  const shell::AppHandle app = call.app;
  PrepareEvents events;
  events.status = [app](std::string_view text) { app.emit("status", nlohmann::json(text).dump()); };
  events.progress = [app](const sync::ProgressPayload& payload) {
    app.emit("progress", payload.to_json());
  };
  PrepareServices services;  // named: see the note on temporaries in runtime.hpp
  auto result = co_await prepare(*state, std::move(events), services);
  if (!result) {
    call.reply.reject(result.error());
    co_return;
  }
  call.reply.resolve(std::move(*result).to_json());
}

void get_settings_command(shell::Call& call) {
  respond_settings(call.reply, get_settings());
}

void save_settings_command(shell::Call& call) {
  auto settings = settings_arg(call);
  if (!settings) {
    call.reply.reject(settings.error());
    return;
  }
  reply_status(call.reply, save_settings(std::move(*settings)));
}

void open_game_dir_command(shell::Call& call) {
  reply_status(call.reply, open_game_dir());
}

void play_command(shell::Call& call) {
  const auto state = call.state ? call.state->get<AppState>() : nullptr;
  const std::optional<PackMeta> pack = state ? state->pack.copy() : std::nullopt;
  reply_status(call.reply, game::play(pack, build::server_host));
}

// Where a command runs. On the event-loop thread it answers before the handler returns. Commands
// that wait on the network or the update facility run as a task of their own that nobody awaits;
// the call is taken by value so that it lives in the task's frame.
struct OnEventLoop {
  void (*body)(shell::Call&);
};
struct AsTask {
  runtime::Task<void> (*body)(shell::Call);
};

struct Command {
  std::string_view name;
  std::variant<OnEventLoop, AsTask> runs;
};

// The eight commands; a name not in this table reaches none of them.
constexpr Command commands[] = {
    {"get_settings", OnEventLoop{get_settings_command}},
    {"save_settings", OnEventLoop{save_settings_command}},
    {"open_game_dir", OnEventLoop{open_game_dir_command}},
    {"play", OnEventLoop{play_command}},
    {"prepare", AsTask{prepare_command}},
    {"server_status", AsTask{server_status_command}},
    {"check_update", AsTask{check_update_command}},
    {"install_update", AsTask{install_update_command}},
};

// A holder that left the value half changed broke an invariant: neither writer nor reader
// may go on with it or repair it.
[[noreturn]] void stop_on_abandoned_pack_lock() {
  std::fputs("pack lock\n", stderr);
  std::abort();
}

}  // namespace

void PackLock::replace(PackMeta pack) {
  std::lock_guard lock(mutex_);
  if (abandoned_) stop_on_abandoned_pack_lock();
  abandoned_ = true;  // stays set only if the assignment below never finishes
  value_ = std::move(pack);
  abandoned_ = false;
}

std::optional<PackMeta> PackLock::copy() const {
  std::lock_guard lock(mutex_);
  if (abandoned_) stop_on_abandoned_pack_lock();
  return value_;
}

Result<Settings> get_settings() {
  auto paths = data_paths();
  if (!paths) return fail(paths.error());
  return read_json<Settings>(paths->settings_file());
}

Status save_settings(Settings settings) {
  if (settings.ram_gb < 2) settings.ram_gb = 2;
  if (settings.ram_gb > 16) settings.ram_gb = 16;
  auto paths = data_paths();
  if (!paths) return fail(paths.error());
  return write_json(paths->settings_file(), settings);
}

Status open_game_dir() {
  auto paths = data_paths();
  if (!paths) return fail(paths.error());
  if (auto ec = platform::create_folders(paths->game_dir)) return fail(ec.message());
  if (auto started = platform::spawn_detached(platform::file_manager_program(),
                                              {platform::path_to_utf8(paths->game_dir)})) {
    return fail("Ordner konnte nicht geöffnet werden: " + started.message());
  }
  return {};
}

runtime::Task<std::optional<std::string>> check_update(const Result<updater::Updater>& facility) {
  if (!facility) co_return std::nullopt;
  auto update = co_await facility->check();
  if (!update || !*update) co_return std::nullopt;  // a failed check is dropped
  co_return (*update)->version;
}

runtime::Task<Status> install_update(const Result<updater::Updater>& facility) {
  if (!facility) co_return fail(facility.error());
  auto update = co_await facility->check();
  if (!update) co_return fail("Update-Prüfung fehlgeschlagen: " + update.error());
  if (!*update) co_return fail("Kein Update verfügbar.");
  const updater::UpdateRecord record = std::move(**update);
  auto installed = co_await facility->download_and_install(record);
  if (!installed) co_return fail("Update fehlgeschlagen: " + installed.error());
  co_return Status{};
}

Result<Settings> settings_arg(const shell::Call& call) {
  const auto invalid = [](std::string_view cause) {
    return fail(shell::invalid_args_text(save_settings_name, settings_key, cause));
  };
  auto args = parse_json_tree(call.args);
  if (!args) return invalid(args.error());
  const JsonNode* value = nullptr;
  if (args->kind == JsonNode::Kind::object) {
    for (const auto& [key, member] : args->members) {
      if (key == settings_key) value = &member;  // a repeated key: the later one counts
    }
  }
  if (value == nullptr) return invalid(shell::missing_key_text(save_settings_name, settings_key));
  auto settings = Settings::from_json(*value);
  if (!settings) return invalid(settings.error());
  return settings;
}

bool invoke_handler(shell::Call& call) {
  const auto command = std::find_if(std::begin(commands), std::end(commands),
                                    [&call](const Command& c) { return c.name == call.command; });
  if (command == std::end(commands)) return false;
  if (const auto* on_loop = std::get_if<OnEventLoop>(&command->runs)) {
    on_loop->body(call);
  } else {
    runtime::spawn_detached(std::get<AsTask>(command->runs).body(std::move(call)));
  }
  return true;
}

}  // namespace talven::app

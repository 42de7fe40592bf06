#include "app/prepare.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/app.hpp"
#include "core/file_lock.hpp"
#include "pack/address.hpp"
#include "pack/plan.hpp"
#include "platform/files.hpp"
#include "sync/disk_check.hpp"
#include "sync/sync_files.hpp"

namespace talven::app {
namespace {

void send_status(const PrepareEvents& events, std::string_view text) {
  try {
    if (events.status) events.status(text);
  } catch (...) {
    // A page that cannot be told does not stop the run.
  }
}

// Waits until this run holds the game folder's lock, polling so that no thread waits meanwhile,
// and fails with another_run_message once `limit` has passed. A lock file that cannot be opened
// or locked at all leaves the run unguarded rather than stopping it: it then behaves as if it
// were the only one.
runtime::Task<Result<std::optional<FileLock>>> lock_game_folder(
    std::filesystem::path lock_path, std::chrono::steady_clock::duration limit) {
  auto lock = FileLock::open(lock_path);
  if (!lock) co_return std::optional<FileLock>();
  const auto give_up = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    auto held = lock->try_lock();
    if (!held) co_return std::optional<FileLock>();
    if (*held) co_return std::optional<FileLock>(std::move(*lock));
    if (std::chrono::steady_clock::now() >= give_up)
      co_return fail(std::string(another_run_message));
    co_await runtime::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

}  // namespace

runtime::Task<Result<PrepareResult>> run_prepare(std::shared_ptr<net::HttpClient> client,
                                                 PrepareEvents events, DataPaths paths,
                                                 PrepareServices services) {
  if (auto ec = platform::create_folders(paths.game_dir)) {
    co_return fail("Spielordner konnte nicht angelegt werden: " + ec.message());
  }
  // The page hears from the run before it may have to wait for another window's.
  send_status(events, "Prüfe Modpack");
  // One run per game folder, across windows and processes: a second one waits for the first
  // and then finds its work done. Held until this run ends.
  const auto lock = co_await lock_game_folder(paths.prepare_lock_file(), services.lock_wait);
  if (!lock) co_return fail(lock.error());

  const auto settings = read_json<Settings>(paths.settings_file());
  const auto installed_path = paths.installed_file();
  Installed installed = read_json<Installed>(installed_path);

  auto address = pack::pack_url();
  if (!address) co_return fail(address.error());

  auto planned = co_await pack::plan_pack(client, *address);
  if (!planned) {
    if (!installed.pack) co_return fail(planned.error());
    // The pack cannot be read now: offer the recorded one and touch nothing.
    log_line(paths, planned.error());
    PrepareResult offline;
    offline.pack = *installed.pack;
    offline.offline = true;
    co_return offline;
  }

  std::vector<OptionalMod> options;
  for (const auto& file : planned->files) {
    if (auto option = sync::optional_mod_of(file, settings)) options.push_back(std::move(*option));
  }
  auto check = co_await sync::check_game_folder(std::move(planned->files), paths.game_dir,
                                                installed.files, sync::option_switches(options));
  if (!check) co_return fail(check.error());

  // Every path that may appear is recorded before its file can: a run that is stopped during its
  // downloads has then left nothing that a later run would not know to remove. The record at the
  // end lists only what arrived.
  // Copied only when a path is new: an up-to-date run of a big pack needs no second record.
  const bool new_paths = std::any_of(
      check->to_download.begin(), check->to_download.end(),
      [&](const pack::PlannedFile& file) { return !installed.files.contains(file.path); });
  if (new_paths) {
    std::set<std::string> ahead = installed.files;
    for (const auto& file : check->to_download) ahead.insert(file.path);
    const Installed early{installed.pack, std::move(ahead)};
    if (auto written = write_json(installed_path, early); !written) co_return fail(written.error());
  }

  const Status synced = co_await sync::sync_files(client, events.progress, paths.game_dir,
                                                  std::move(*check), installed.files);
  if (synced) installed.pack = planned->pack;
  // The record is written either way; its own failure takes the place of a download's.
  if (auto written = write_json(installed_path, installed); !written)
    co_return fail(written.error());
  if (!synced) co_return fail(synced.error());

  if (!game::neoforge_installed(paths.minecraft_dir, planned->pack.neoforge)) {
    const Status neoforge = co_await game::ensure_neoforge(
        *client, events.status, paths, planned->pack, services.java, services.neoforge);
    if (!neoforge) co_return fail(neoforge.error());
  }

  PrepareResult result;
  result.pack = planned->pack;
  result.options = std::move(options);
  co_return result;
}

runtime::Task<Result<PrepareResult>> prepare(AppState& state, PrepareEvents events,
                                             PrepareServices services) {
  auto paths = data_paths();
  if (!paths) co_return fail(paths.error());  // no folder, so no log line either
  auto result = co_await run_prepare(state.client, std::move(events), *paths, std::move(services));
  if (!result) {
    log_line(*paths, result.error());
    co_return fail(result.error());
  }
  PackMeta copy = result->pack;
  state.pack.replace(std::move(copy));
  co_return result;
}

}  // namespace talven::app

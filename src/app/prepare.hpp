#pragma once
// The prepare run and the prepare command around it: make the game folder match the pack, record
// what is installed, install NeoForge when it is missing, and answer with the pack and its
// optional mods; when the pack cannot be read, answer with the recorded pack, offline.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "game/java.hpp"
#include "game/neoforge.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "sync/download.hpp"

namespace talven::app {

struct AppState;

// Where a run's events go: "status" texts and "progress" payloads.
struct PrepareEvents {
  std::function<void(std::string_view)> status;
  sync::ProgressSink progress;
};

// How long a run waits for another launcher's run on the same game folder before it gives up
// with another_run_message. A run that finds the pack in place takes seconds; this is reached
// only behind a long first install in the other window, or behind one that is stopped or hangs,
// and the player is told so instead of waiting without end.
inline constexpr std::chrono::minutes default_lock_wait{3};

inline constexpr std::string_view another_run_message =
    "Ein anderes Talven-Fenster bereitet das Modpack noch vor. Warte, bis es fertig ist, oder "
    "schließe es, dann Erneut versuchen.";

// What a run takes from outside: the services of the NeoForge step, and how long it waits for
// another launcher's run.
struct PrepareServices {
  game::JavaServices java = game::default_java_services();
  game::NeoForgeServices neoforge = game::default_neoforge_services();
  std::chrono::steady_clock::duration lock_wait = default_lock_wait;
};

// Waits for the game folder's lock first (see DataPaths::prepare_lock_file), after its first
// "status", and holds it to the end.
runtime::Task<Result<PrepareResult>> run_prepare(std::shared_ptr<net::HttpClient> client,
                                                 PrepareEvents events, DataPaths paths,
                                                 PrepareServices services);

// The command's body: finds the folders, runs, logs a failure, stores the pack on success.
runtime::Task<Result<PrepareResult>> prepare(AppState& state, PrepareEvents events,
                                             PrepareServices services);

}  // namespace talven::app

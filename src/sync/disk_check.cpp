#include "sync/disk_check.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "platform/files.hpp"

namespace talven::sync {

namespace {

// Each checking thread streams its files through one buffer of this size: the check's memory
// does not depend on the size of the pack's files.
constexpr std::size_t read_buffer_bytes = 1 << 20;
// Files whose sizes are looked up together (on Windows a folder is listed once per slice).
constexpr std::size_t size_hint_slice = 1024;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool switched_on(const pack::PlannedOption& option, const std::map<std::string, bool>& switches) {
  const auto it = switches.find(option.id);
  // The map is built from the same plan, so this holds every id; the default is a safe guess.
  return it == switches.end() ? option.default_ : it->second;
}

// Whether the preserved file's entry can be looked at at all; its content does not matter.
bool entry_examinable(const std::filesystem::path& target) {
  return platform::file_info(target).has_value();
}

// Runs job(i, worker) for every i in [0, count): on the calling thread and on up to `helpers`
// more threads of the blocking pool, each taking the next index as it becomes free. `worker` is
// the running thread's number below helpers + 1. The caller does all the work itself when no
// helper gets a thread, and it waits only for helpers that have started: those never wait for
// anything, so blocking work waiting here cannot deadlock the fixed-size pool.
void run_in_parallel(std::size_t count, std::size_t helpers,
                     const std::function<void(std::size_t, std::size_t)>& job) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t active = 0;
    std::size_t joined = 0;  // worker numbers handed out to helpers
    bool closed = false;
    std::exception_ptr error;
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    const std::function<void(std::size_t, std::size_t)>* job = nullptr;

    void work(std::size_t worker) {
      try {
        for (std::size_t i = next++; i < count; i = next++) (*job)(i, worker);
      } catch (...) {
        next = count;  // the others stop after their current item
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
      }
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->count = count;
  shared->job = &job;
  helpers = std::min(helpers, count > 0 ? count - 1 : 0);
  for (std::size_t h = 0; h < helpers; ++h) {
    boost::asio::post(runtime::blocking_executor(), [shared] {
      std::size_t worker;
      {
        std::lock_guard lock(shared->mutex);
        if (shared->closed) return;  // the caller is done; `job` may be gone
        ++shared->active;
        worker = ++shared->joined;
      }
      shared->work(worker);
      std::lock_guard lock(shared->mutex);
      if (--shared->active == 0) shared->idle.notify_all();
    });
  }
  shared->work(0);
  std::unique_lock lock(shared->mutex);
  shared->closed = true;
  shared->idle.wait(lock, [&] { return shared->active == 0; });
  if (shared->error) std::rethrow_exception(shared->error);
}

// Threads that check files at once: hashing is bound by the processor, so one per core.
std::size_t checking_threads() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, runtime::blocking_thread_count());
}

enum class Verdict : unsigned char { in_place, fetch, failed };

struct Examined {
  std::size_t plan_index = 0;
  std::uint64_t size = 0;  // only orders the work; the content decides
  Verdict verdict = Verdict::in_place;
  std::string error;  // the system's text when reading failed
};

}  // namespace

std::optional<OptionalMod> optional_mod_of(const pack::PlannedFile& file,
                                           const Settings& settings) {
  if (!file.option) return std::nullopt;
  const pack::PlannedOption& option = *file.option;
  const auto stored = settings.optional.find(option.id);
  const bool enabled = stored != settings.optional.end() ? stored->second : option.default_;
  return OptionalMod{option.id, option.name, option.description, enabled};
}

std::map<std::string, bool> option_switches(const std::vector<OptionalMod>& options) {
  std::map<std::string, bool> switches;
  for (const auto& mod : options) switches.insert_or_assign(mod.id, mod.enabled);
  return switches;
}

Result<DiskCheck> find_stale_files(std::vector<pack::PlannedFile> plan,
                                   const std::filesystem::path& game_dir,
                                   std::set<std::string> recorded,
                                   std::map<std::string, bool> switches, platform::NameCase names) {
  DiskCheck check;
  check.names = names;
  // Of paths that name one file the last in plan order wins, as its download would.
  std::map<std::string, std::size_t> last_of_key;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& file = plan[i];
    if (file.option && !switched_on(*file.option, switches)) continue;
    last_of_key.insert_or_assign(platform::name_key(file.path, names), i);
  }
  std::vector<Examined> examined;
  for (const auto& [key, i] : last_of_key) {
    check.wanted.insert(plan[i].path);
    examined.emplace_back().plan_index = i;
  }
  // Plan order decides which failure is reported and the order of the downloads.
  std::ranges::sort(examined, {}, &Examined::plan_index);

  const std::size_t helpers = checking_threads() - 1;
  // First pass: preserved files only need to exist.
  std::vector<Examined*> order;
  for (auto& item : examined) {
    if (!plan[item.plan_index].preserve) order.push_back(&item);
  }
  run_in_parallel(examined.size(), helpers, [&](std::size_t k, std::size_t) {
    Examined& item = examined[k];
    const auto& file = plan[item.plan_index];
    if (!file.preserve) return;
    const bool there = entry_examinable(game_dir / platform::path_from_utf8(file.path));
    item.verdict = there ? Verdict::in_place : Verdict::fetch;
  });

  // Second pass: read and hash, largest files first so that no core is left with a big file
  // at the end while the others idle. Each file is opened only here, once.
  // The sizes are asked for a slice of the files at a time: a path holds a list of its
  // components, and 20,000 of them at once were the largest part of a check's memory.
  for (std::size_t from = 0; from < order.size(); from += size_hint_slice) {
    const std::size_t to = std::min(order.size(), from + size_hint_slice);
    std::vector<std::filesystem::path> targets;
    targets.reserve(to - from);
    for (std::size_t k = from; k < to; ++k) {
      targets.push_back(game_dir / platform::path_from_utf8(plan[order[k]->plan_index].path));
    }
    const auto sizes = platform::file_size_hints(targets);
    for (std::size_t k = from; k < to; ++k) order[k]->size = sizes[k - from];
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Examined* a, const Examined* b) { return a->size > b->size; });
  // Only the first failure in plan order counts: files after it need not be read any more.
  std::atomic<std::size_t> first_failure{std::numeric_limits<std::size_t>::max()};
  std::vector<std::unique_ptr<ReadBuffer>> buffers(helpers + 1);
  run_in_parallel(order.size(), helpers, [&](std::size_t k, std::size_t worker) {
    Examined& item = *order[k];
    if (item.plan_index > first_failure.load(std::memory_order_relaxed)) return;
    const auto& file = plan[item.plan_index];
    if (!buffers[worker]) buffers[worker] = std::make_unique<ReadBuffer>(read_buffer_bytes);
    auto digest = hash_file(game_dir / platform::path_from_utf8(file.path), file.hash.format,
                            buffers[worker]->bytes());
    if (digest) {
      item.verdict = *digest == lower(file.hash.hash) ? Verdict::in_place : Verdict::fetch;
      return;
    }
    if (digest.error() == std::errc::no_such_file_or_directory) {
      item.verdict = Verdict::fetch;
      return;
    }
    item.verdict = Verdict::failed;
    item.error = digest.error().message();
    std::size_t seen = first_failure.load();
    while (item.plan_index < seen && !first_failure.compare_exchange_weak(seen, item.plan_index)) {
    }
  });
  buffers.clear();

  for (const auto& item : examined) {
    auto& file = plan[item.plan_index];
    if (item.verdict == Verdict::failed) {
      return fail(file.path + " konnte nicht gelesen werden: " + item.error);
    }
    // The plan was handed over: its records move on whole.
    if (item.verdict == Verdict::fetch) check.to_download.push_back(std::move(file));
  }
  // The keys of last_of_key are those of the wanted paths.
  for (const auto& path : recorded) {
    if (!last_of_key.contains(platform::name_key(path, names))) check.stale.push_back(path);
  }
  return check;
}

runtime::Task<Result<DiskCheck>> check_game_folder(std::vector<pack::PlannedFile> plan,
                                                   std::filesystem::path game_dir,
                                                   std::set<std::string> recorded,
                                                   std::map<std::string, bool> switches,
                                                   platform::NameCase names) {
  auto job = [&] {
    return find_stale_files(std::move(plan), game_dir, std::move(recorded), std::move(switches),
                            names);
  };
  try {
    co_return co_await runtime::spawn_blocking(job);
  } catch (const std::exception& error) {
    co_return fail(error.what());
  }
}

}  // namespace talven::sync

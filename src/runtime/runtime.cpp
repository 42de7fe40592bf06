#include "runtime/runtime.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace talven::runtime {
namespace {

namespace asio = boost::asio;

enum class PoolKind { none, worker, blocking };

thread_local PoolKind current_pool = PoolKind::none;

// A fixed set of threads running one io_context until process exit.
class Pool {
 public:
  Pool(std::size_t threads, PoolKind kind)
      : context_(*new asio::io_context), guard_(asio::make_work_guard(context_)) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this, kind] {
          current_pool = kind;
          run();
        });
      } catch (const std::system_error&) {
        break;  // fewer threads still work; none do not
      }
    }
    if (threads_.empty()) {
      std::fputs("talven: cannot start the run time's threads\n", stderr);
      std::abort();
    }
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Stops the threads and leaves the context alone. Handlers are short
  // (blocking jobs finish first). The context is never destroyed: a task
  // parked outside it (on a semaphore, a task set, a transfer in flight)
  // keeps its work count up for good, and Asio's Windows context waits at
  // destruction until that count drops. What is still queued simply ends
  // with the process.
  ~Pool() {
    guard_.reset();
    context_.stop();
    for (auto& thread : threads_) {
      // exit() may be called from one of our own threads.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  asio::io_context& context() { return context_; }
  std::size_t size() const { return threads_.size(); }

 private:
  void run() {
    for (;;) {
      try {
        context_.run();
        return;
      } catch (const std::exception& error) {
        // A handler outside any task threw; keep the thread serving.
        detail::report_detached_failure(error.what());
      } catch (...) {
        detail::report_detached_failure(detail::unknown_failure_text);
      }
    }
  }

  asio::io_context& context_;  // reachable until the end, so no leak is reported
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

std::size_t logical_processors() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

Pool& workers() {
  static Pool pool(logical_processors(), PoolKind::worker);
  return pool;
}

// Blocking jobs mostly wait for the disk, so more threads than cores pay off.
// One prepare run has up to 4 downloads doing file work next to the on-disk
// check, and a long job (archive extraction, waiting for a child process)
// must not starve those: hence a floor of 8. The bound keeps a burst of jobs
// from creating threads without limit; jobs beyond it queue in order.
std::size_t blocking_threads() {
  return std::max<std::size_t>(8, 2 * logical_processors());
}

Pool& blocking() {
  // The blocking pool resumes tasks on the worker pool, so the worker pool
  // must be created first and thus be destroyed last.
  workers();
  static Pool pool(blocking_threads(), PoolKind::blocking);
  return pool;
}

}  // namespace

asio::any_io_executor executor() {
  return workers().context().get_executor();
}

std::size_t worker_count() {
  return workers().size();
}

asio::any_io_executor new_strand() {
  return asio::make_strand(workers().context().get_executor());
}

asio::any_io_executor blocking_executor() {
  return blocking().context().get_executor();
}

std::size_t blocking_thread_count() {
  return blocking().size();
}

bool on_worker_thread() noexcept {
  return current_pool == PoolKind::worker;
}

bool on_blocking_thread() noexcept {
  return current_pool == PoolKind::blocking;
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

const char* const unknown_failure_text = "Unbekannter Fehler";

void report_detached_failure(const char* what) noexcept {
  std::fprintf(stderr, "talven: task failed: %s\n", what);
}

void ensure_blocking_allowed(const char* caller) noexcept {
  if (on_worker_thread()) {
    std::fprintf(stderr, "talven: %s called on a worker thread\n", caller);
    std::abort();
  }
}

void request_cancel(std::shared_ptr<TaskEntry> entry) {
  auto strand = entry->strand;
  asio::post(strand, [entry = std::move(entry)] {
    if (entry->started && !entry->done) entry->signal.emit(asio::cancellation_type::terminal);
  });
}

}  // namespace detail
}  // namespace talven::runtime

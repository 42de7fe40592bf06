#pragma once
// The launcher's run time: a worker pool that runs the tasks, a pool for
// blocking file work, and the tools a prepare run coordinates its tasks with
// (an async semaphore, a task set that yields in completion order, timers and
// one deadline around a whole operation).
//
// Rules the pieces rely on:
// - Every task runs on a strand of its own: spawn_detached, block_on and
//   TaskSet start each task on a fresh strand of the worker pool. A task's
//   handlers therefore never run at the same time, and cancellation is always
//   emitted from the task's own strand. Asio's per-operation cancellation is
//   not thread-safe by itself; this is what makes it sound on a pool with
//   many threads. Code that starts coroutines by other means must do the same
//   (co_spawn onto new_strand()).
// - Cancellation reaches a task as boost::system::system_error with
//   operation_aborted, thrown from the co_await it is suspended in or from its
//   next one. TaskSet and with_deadline turn it back into results; it does not
//   leave the run time.
// - Blocking calls go through spawn_blocking. They cannot be interrupted: a
//   cancelled task first waits for its blocking call to return. Blocking work
//   must never wait for other blocking work (the pool has a fixed size).
// - g++ 12 destroys a temporary of aggregate or closure type whose members
//   have destructors (`Options{name}`, `[path] {...}`) twice when it is
//   created in a full-expression that contains co_await, on either side of
//   the co_await. Name such objects first or give the type a constructor;
//   objects built by constructors and plain values are fine.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace talven::runtime {

template <class T>
using Task = boost::asio::awaitable<T>;

// The worker pool: one thread per logical processor (at least one), started
// on first use, stopped and joined at process exit.
boost::asio::any_io_executor executor();
std::size_t worker_count();

// A fresh strand of the worker pool: the executor one task runs on.
boost::asio::any_io_executor new_strand();

// The pool for blocking work (file operations, archive extraction).
boost::asio::any_io_executor blocking_executor();
std::size_t blocking_thread_count();

bool on_worker_thread() noexcept;
bool on_blocking_thread() noexcept;

// Suspends the calling task; cancellation ends the wait early (by throwing).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

namespace detail {

// The error text of a task that threw something other than a std::exception.
extern const char* const unknown_failure_text;

void report_detached_failure(const char* what) noexcept;
void ensure_blocking_allowed(const char* caller) noexcept;

template <class Handler, class... Values>
void post_completion(const boost::asio::any_io_executor& resume_on, Handler handler,
                     Values... values) {
  boost::asio::post(resume_on,
                    [handler = std::move(handler), ... values = std::move(values)]() mutable {
                      std::move(handler)(std::move(values)...);
                    });
}

template <class Handler>
boost::asio::any_io_executor resume_executor(const Handler& handler) {
  return boost::asio::get_associated_executor(handler, executor());
}

// Suspended coroutines waiting for a state change, in arrival order. The
// owner's mutex guards the list; a waiter is always resumed by a post to its
// own executor, never inline from whoever made the change.
template <class... Args>
class WaitList {
 public:
  struct Waiter {
    std::move_only_function<void(boost::system::error_code, Args...) &&> handler;
    boost::asio::any_io_executor resume_on;
    typename std::list<std::shared_ptr<Waiter>>::iterator position;
    bool queued = false;

    void resume(boost::system::error_code error, Args... values) {
      post_completion(resume_on, std::move(handler), error, std::move(values)...);
    }
  };
  using WaiterPtr = std::shared_ptr<Waiter>;

  explicit WaitList(std::mutex& owner_mutex) : mutex_(owner_mutex) {}

  bool empty() const noexcept { return queue_.empty(); }
  std::size_t size() const noexcept { return queue_.size(); }

  // Call with the owner's mutex held. If the handler has a cancellation slot,
  // a cancellation through it takes the waiter out again and resumes it with
  // operation_aborted. `owner` keeps the mutex and this list alive for that.
  template <class Handler>
  void park(Handler handler, std::weak_ptr<void> owner) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<Waiter>();
    waiter->resume_on = resume_executor(handler);
    waiter->handler = std::move(handler);
    waiter->position = queue_.insert(queue_.end(), waiter);
    waiter->queued = true;
    // The slot belongs to the waiting task, whose strand we are on: nothing
    // can emit on it before we return.
    if (slot.is_connected()) slot.template emplace<CancelWait>(std::move(owner), this, waiter);
  }

  // Call with the owner's mutex held.
  WaiterPtr pop() {
    if (queue_.empty()) return nullptr;
    WaiterPtr waiter = std::move(queue_.front());
    queue_.pop_front();
    waiter->queued = false;
    return waiter;
  }

  // Call with the owner's mutex held.
  std::vector<WaiterPtr> take_all() {
    std::vector<WaiterPtr> all;
    while (auto waiter = pop()) all.push_back(std::move(waiter));
    return all;
  }

 private:
  struct CancelWait {
    std::weak_ptr<void> owner;
    WaitList* list;
    std::weak_ptr<Waiter> waiter;

    CancelWait(std::weak_ptr<void> o, WaitList* l, std::weak_ptr<Waiter> w)
        : owner(std::move(o)), list(l), waiter(std::move(w)) {}

    void operator()(boost::asio::cancellation_type_t) {
      auto keep_owner = owner.lock();
      auto parked = waiter.lock();
      if (!keep_owner || !parked) return;
      {
        std::lock_guard lock(list->mutex_);
        if (!parked->queued) return;  // already handed what it waited for
        list->queue_.erase(parked->position);
        parked->queued = false;
      }
      parked->resume(boost::asio::error::operation_aborted, Args{}...);
    }
  };

  std::mutex& mutex_;
  std::list<WaiterPtr> queue_;
};

struct SemaphoreState;

template <class F>
Task<std::invoke_result_t<F>> run_blocking(F f) {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_reference_v<R>, "spawn_blocking returns values, not references");
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
  // The frame stays suspended (its handler lives in the posted job) until the
  // job resumes it, so the job may write into these locals.
  auto initiate = [&](auto handler) {
    auto resume_on = resume_executor(handler);
    boost::asio::post(blocking_executor(), [&, handler = std::move(handler),
                                            resume_on = std::move(resume_on)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          value.emplace();
        } else {
          value.emplace(f());
        }
      } catch (...) {
        error = std::current_exception();
      }
      post_completion(resume_on, std::move(handler));
    });
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
      std::move(initiate), boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace detail

// Runs f on the blocking pool and resumes the awaiting task on its own
// executor with f's result; an exception from f is rethrown to the awaiter.
// Not interruptible: a cancelled awaiter still waits for f to return.
// f is copied before anything runs. A temporary lambda that owns something
// (captures by value with a destructor) is refused, see the g++ 12 note at
// the top: name it first (`auto job = [path] {...}; co_await
// spawn_blocking(job);`) or capture by reference.
template <class F>
Task<std::invoke_result_t<std::decay_t<F>>> spawn_blocking(F&& f) {
  static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>,
                "pass a named callable: g++ 12 destroys owning temporaries in a co_await twice");
  return detail::run_blocking(std::decay_t<F>(std::forward<F>(f)));
}

namespace detail {

template <class T>
Task<void> run_detached(Task<T> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    report_detached_failure(error.what());
  } catch (...) {
    report_detached_failure(unknown_failure_text);
  }
}

// Where block_on's caller waits for the task. The task hands over its result
// and keeps no reference to it (nor to an exception) once it has signalled,
// so the caller alone owns and frees what it gets.
template <class T>
struct Handover {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
};

template <class T>
Task<void> fulfil(Task<T> task, Handover<T>* handover) {
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace();
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(handover->mutex);
  handover->error = std::move(error);
  handover->value = std::move(value);
  handover->done = true;
  handover->done_signal.notify_one();
}

}  // namespace detail

// Starts a task on its own strand of the worker pool and forgets it (how the
// GUI thread hands over a command). Its result is dropped; an escaping
// exception is reported on standard error, never terminates the process.
// Pass the task by calling a coroutine function with arguments by value: a
// coroutine lambda's captures do not live in the task's frame.
template <class T>
void spawn_detached(Task<T> task) {
  boost::asio::co_spawn(new_strand(), detail::run_detached(std::move(task)), boost::asio::detached);
}

// Runs a task on the worker pool and waits for it; its exception is rethrown.
// For tests and synchronous callers: calling it on a worker thread aborts the
// process, since it could wait for itself.
template <class T>
T block_on(Task<T> task) {
  detail::ensure_blocking_allowed("block_on");
  detail::Handover<T> handover;
  boost::asio::co_spawn(new_strand(), detail::fulfil(std::move(task), &handover),
                        boost::asio::detached);
  std::unique_lock lock(handover.mutex);
  handover.done_signal.wait(lock, [&] { return handover.done; });
  if (handover.error) std::rethrow_exception(std::move(handover.error));
  if constexpr (!std::is_void_v<T>) return std::move(*handover.value);
}

namespace detail {

template <class T>
Task<std::optional<Result<T>>> settle(Task<Result<T>> op) {
  std::optional<Result<T>> outcome;
  try {
    outcome.emplace(co_await std::move(op));
  } catch (const std::exception& error) {
    outcome.emplace(fail(error.what()));
  } catch (...) {
    outcome.emplace(fail(unknown_failure_text));
  }
  // See run_one in TaskSet: keeps Asio 1.81's co_spawn from throwing out of
  // io_context::run after a cancellation.
  co_await boost::asio::this_coro::reset_cancellation_state();
  co_return outcome;
}

}  // namespace detail

// One deadline on the monotonic clock around a whole operation. When it
// expires first, the operation is cancelled (its pending async operations
// are aborted), awaited until it has unwound, and the timeout message is the
// result. An exception from the operation becomes its error text. If the
// caller itself is cancelled meanwhile, that cancellation propagates.
template <class T>
Task<Result<T>> with_deadline(std::chrono::steady_clock::duration limit, Task<Result<T>> op,
                              std::string timeout_message) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto race = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, detail::settle(std::move(op)), asio::deferred),
      timer.async_wait(asio::deferred));
  auto finished = co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
  if (outer.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted, "with_deadline");
  }
  if (std::get<0>(finished)[0] == 0) {
    if (auto& outcome = std::get<2>(finished)) co_return std::move(*outcome);
    if (auto& error = std::get<1>(finished)) std::rethrow_exception(error);
  }
  co_return fail(std::move(timeout_message));
}

// One permit of an AsyncSemaphore; gives it back when destroyed, whatever
// way the holder ends.
class Permit {
 public:
  Permit() noexcept = default;
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  explicit operator bool() const noexcept { return state_ != nullptr; }
  // Gives the permit back early; afterwards this Permit holds nothing.
  void release() noexcept;

 private:
  friend struct detail::SemaphoreState;
  explicit Permit(std::shared_ptr<detail::SemaphoreState> state) noexcept
      : state_(std::move(state)) {}
  std::shared_ptr<detail::SemaphoreState> state_;
};

namespace detail {

struct SemaphoreState : std::enable_shared_from_this<SemaphoreState> {
  explicit SemaphoreState(std::size_t permits) : available(permits) {}

  mutable std::mutex mutex;
  std::size_t available;
  WaitList<Permit> waiters{mutex};

  Permit make_permit() { return Permit(shared_from_this()); }

  void release() noexcept {
    WaitList<Permit>::WaiterPtr next;
    {
      std::lock_guard lock(mutex);
      next = waiters.pop();
      if (!next) ++available;
    }
    // Handed straight to the longest waiter: nobody can overtake it.
    if (next) next->resume({}, make_permit());
  }

  struct Initiate {
    explicit Initiate(std::shared_ptr<SemaphoreState> s) : state(std::move(s)) {}
    std::shared_ptr<SemaphoreState> state;

    template <class Handler>
    void operator()(Handler handler) const {
      std::unique_lock lock(state->mutex);
      if (state->available > 0 && state->waiters.empty()) {
        --state->available;
        lock.unlock();
        auto resume_on = resume_executor(handler);
        post_completion(resume_on, std::move(handler), boost::system::error_code{},
                        state->make_permit());
        return;
      }
      state->waiters.park(std::move(handler), state);
    }
  };
};

}  // namespace detail

inline void Permit::release() noexcept {
  if (auto state = std::move(state_)) state->release();
}

// A counting semaphore for tasks. Permits go to waiters in arrival order;
// a waiter whose wait is cancelled takes no permit and costs none. Safe to
// use from any thread; permits and waiters may outlive the semaphore object.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits)
      : state_(std::make_shared<detail::SemaphoreState>(permits)) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  Task<Permit> acquire() {
    if (auto permit = try_acquire()) co_return std::move(*permit);
    // Named, not a temporary: see the g++ 12 note at the top.
    detail::SemaphoreState::Initiate initiate(state_);
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                   void(boost::system::error_code, Permit)>(
        std::move(initiate), boost::asio::use_awaitable);
  }

  // A permit now if one is free and nobody is waiting.
  std::optional<Permit> try_acquire() {
    std::lock_guard lock(state_->mutex);
    if (state_->available == 0 || !state_->waiters.empty()) return std::nullopt;
    --state_->available;
    return state_->make_permit();
  }

  std::size_t available() const {
    std::lock_guard lock(state_->mutex);
    return state_->available;
  }

  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
  }

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

namespace detail {

struct TaskEntry {
  explicit TaskEntry(boost::asio::any_io_executor s) : strand(std::move(s)) {}
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal signal;
  std::uint64_t id = 0;
  bool cancelled = false;  // guarded by the set's mutex
  bool started = false;    // only touched on the task's strand
  bool done = false;       // only touched on the task's strand
};

// Emits the cancellation on the task's own strand, and only while the task
// runs: before it starts it sees `cancelled` and skips its body, after it is
// done nothing may touch its cancellation slot any more.
void request_cancel(std::shared_ptr<TaskEntry> entry);

}  // namespace detail

// Tasks running side by side, each on its own strand of the worker pool,
// whose results come back in completion order. A task that throws yields its
// exception's text as an error. Destroying the set cancels what is unfinished;
// the tasks unwind on their own and may outlive the set (so they must own or
// share what they use, or the owner awaits shutdown() first).
template <class T>
class TaskSet {
 public:
  TaskSet() : state_(std::make_shared<State>()) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { cancel_all(); }

  void spawn(Task<Result<T>> task) {
    auto entry = std::make_shared<detail::TaskEntry>(new_strand());
    {
      std::lock_guard lock(state_->mutex);
      entry->id = state_->next_id++;
      state_->running.emplace(entry->id, entry);
      ++state_->active;
    }
    auto strand = entry->strand;
    auto slot = entry->signal.slot();
    // The completion handler keeps the entry, and with it the signal that
    // co_spawn's cancellation plumbing lives in, until co_spawn is done.
    boost::asio::co_spawn(
        strand, run_one(state_, entry, std::move(task)),
        boost::asio::bind_cancellation_slot(
            slot, boost::asio::bind_executor(strand, [entry](std::exception_ptr) {})));
  }

  // A task with a plain value; it fails only by throwing.
  void spawn(Task<T> task) { spawn(lift(std::move(task))); }

  // The next finished result; std::nullopt when nothing is left to yield.
  Task<std::optional<Result<T>>> next() {
    if (auto now = state_->try_next()) co_return std::move(*now);
    typename State::InitiateNext initiate(state_);
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                   void(boost::system::error_code,
                                                        std::optional<Result<T>>)>(
        std::move(initiate), boost::asio::use_awaitable);
  }

  // Cancels every unfinished task and drops every result not yet yielded;
  // next() then yields nothing until new tasks are spawned. The tasks unwind
  // asynchronously (their permits come back as they do).
  void cancel_all() {
    std::vector<std::shared_ptr<detail::TaskEntry>> victims;
    std::vector<typename NextWaiters::WaiterPtr> consumers;
    std::deque<Result<T>> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      for (auto& [id, entry] : state_->running) {
        if (!entry->cancelled) {
          entry->cancelled = true;
          victims.push_back(entry);
        }
      }
      state_->active = 0;
      dropped.swap(state_->ready);
      consumers = state_->next_waiters.take_all();
    }
    for (auto& consumer : consumers) consumer->resume({}, std::nullopt);
    for (auto& entry : victims) detail::request_cancel(std::move(entry));
  }

  // cancel_all(), then waits until every task this set started has ended.
  Task<void> shutdown() {
    cancel_all();
    if (state_->idle()) co_return;
    typename State::InitiateIdle initiate(state_);
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                         void(boost::system::error_code)>(
        std::move(initiate), boost::asio::use_awaitable);
  }

  // Tasks whose results have not been yielded (and are not cancelled).
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->active + state_->ready.size();
  }

 private:
  using NextWaiters = detail::WaitList<std::optional<Result<T>>>;
  using IdleWaiters = detail::WaitList<>;

  struct State {
    std::mutex mutex;
    std::deque<Result<T>> ready;
    std::unordered_map<std::uint64_t, std::shared_ptr<detail::TaskEntry>> running;
    std::size_t active = 0;  // running and not cancelled
    std::uint64_t next_id = 0;
    NextWaiters next_waiters{mutex};
    IdleWaiters idle_waiters{mutex};

    // Engaged when next() can answer without waiting.
    std::optional<std::optional<Result<T>>> try_next() {
      std::lock_guard lock(mutex);
      return try_next_locked();
    }

    std::optional<std::optional<Result<T>>> try_next_locked() {
      if (!ready.empty()) {
        std::optional<Result<T>> result(std::move(ready.front()));
        ready.pop_front();
        return result;
      }
      if (active == 0) return std::optional<Result<T>>{};
      return std::nullopt;
    }

    bool idle() {
      std::lock_guard lock(mutex);
      return running.empty();
    }

    void finish(const detail::TaskEntry& entry, std::optional<Result<T>> outcome) {
      typename NextWaiters::WaiterPtr consumer;
      std::vector<typename IdleWaiters::WaiterPtr> idlers;
      {
        std::lock_guard lock(mutex);
        running.erase(entry.id);
        if (!entry.cancelled) {
          --active;
          consumer = next_waiters.pop();
          if (!consumer) ready.push_back(std::move(*outcome));
        }
        if (running.empty()) idlers = idle_waiters.take_all();
      }
      if (consumer) consumer->resume({}, std::move(outcome));
      for (auto& idler : idlers) idler->resume({});
    }

    struct InitiateNext {
      explicit InitiateNext(std::shared_ptr<State> s) : state(std::move(s)) {}
      std::shared_ptr<State> state;
      template <class Handler>
      void operator()(Handler handler) const {
        std::unique_lock lock(state->mutex);
        if (auto now = state->try_next_locked()) {
          lock.unlock();
          auto resume_on = detail::resume_executor(handler);
          detail::post_completion(resume_on, std::move(handler), boost::system::error_code{},
                                  std::move(*now));
          return;
        }
        state->next_waiters.park(std::move(handler), state);
      }
    };

    struct InitiateIdle {
      explicit InitiateIdle(std::shared_ptr<State> s) : state(std::move(s)) {}
      std::shared_ptr<State> state;
      template <class Handler>
      void operator()(Handler handler) const {
        std::unique_lock lock(state->mutex);
        if (state->running.empty()) {
          lock.unlock();
          auto resume_on = detail::resume_executor(handler);
          detail::post_completion(resume_on, std::move(handler), boost::system::error_code{});
          return;
        }
        state->idle_waiters.park(std::move(handler), state);
      }
    };
  };

  static Task<void> run_one(std::shared_ptr<State> state, std::shared_ptr<detail::TaskEntry> entry,
                            Task<Result<T>> task) {
    entry->started = true;
    bool skip;
    {
      std::lock_guard lock(state->mutex);
      skip = entry->cancelled;
    }
    std::optional<Result<T>> outcome;
    if (!skip) {
      try {
        outcome.emplace(co_await std::move(task));
      } catch (const std::exception& error) {
        outcome.emplace(fail(error.what()));
      } catch (...) {
        outcome.emplace(fail(detail::unknown_failure_text));
      }
    }
    entry->done = true;
    // Asio 1.81's co_spawn awaits once more after a coroutine that did not
    // suspend since it was cancelled; that await throws out of io_context::run.
    co_await boost::asio::this_coro::reset_cancellation_state();
    state->finish(*entry, std::move(outcome));
  }

  static Task<Result<T>> lift(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return Result<T>{};
    } else {
      co_return Result<T>(co_await std::move(task));
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace talven::runtime

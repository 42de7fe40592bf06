#pragma once
// Shared bits of the run-time tests: waiting for conditions other threads
// bring about, yielding inside a task, measuring concurrency.
#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "test_helpers.hpp"

namespace talven::runtime::testing {

using namespace std::chrono_literals;
using talven::testing::eventually;

// Long enough that no test ever waits it out: only cancellation ends it.
inline constexpr std::chrono::steady_clock::duration kForever = std::chrono::hours(1);

// Polls until pred holds; false after a generous limit, so a bug fails the
// test instead of hanging it.
// Lets other handlers on the pool run before the task continues.
inline Task<void> yield_now() {
  auto ex = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

// Every result a set yields, in the order it yields them.
template <class T>
Task<std::vector<Result<T>>> drain(TaskSet<T>* set) {
  std::vector<Result<T>> all;
  while (auto result = co_await set->next()) all.push_back(std::move(*result));
  co_return all;
}

// Counts how many holders are inside at once and remembers the peak.
class Gauge {
 public:
  class Inside {
   public:
    explicit Inside(Gauge& gauge) : gauge_(&gauge) {}
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    ~Inside() { gauge_->now_.fetch_sub(1); }

   private:
    Gauge* gauge_;
  };

  [[nodiscard]] std::unique_ptr<Inside> enter() {
    int now = now_.fetch_add(1) + 1;
    int peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    return std::make_unique<Inside>(*this);
  }

  int peak() const { return peak_.load(); }
  int now() const { return now_.load(); }

 private:
  std::atomic<int> now_{0};
  std::atomic<int> peak_{0};
};

// A closed door for tasks: a one-permit semaphore whose permit the test holds.
class Gate {
 public:
  Gate() : semaphore_(1), held_(*semaphore_.try_acquire()) {}
  Task<void> pass() { auto permit = co_await semaphore_.acquire(); }
  void open() { held_.release(); }
  const AsyncSemaphore& semaphore() const { return semaphore_; }

 private:
  AsyncSemaphore semaphore_;
  Permit held_;
};

}  // namespace talven::runtime::testing

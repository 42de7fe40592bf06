// AsyncSemaphore and Permit: bounded concurrency, order, and no permit lost
// on any outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "runtime/runtime.hpp"

namespace talven::runtime {
namespace {

using namespace testing;

// How a worker ends while it holds its permit.
enum class Ending { value, error, exception, after_more_waiting };

Task<Result<int>> hold_and_end(AsyncSemaphore* semaphore, Gauge* gauge, int i) {
  Permit permit = co_await semaphore->acquire();
  auto inside = gauge->enter();
  co_await yield_now();
  switch (static_cast<Ending>(i % 4)) {
    case Ending::value:
      co_return i;
    case Ending::error:
      co_return fail("Fehler " + std::to_string(i));
    case Ending::exception:
      throw std::runtime_error("Ausnahme");
    case Ending::after_more_waiting:
      co_await sleep_for(0ms);
      co_await yield_now();
      co_return i;
  }
  co_return -1;
}

struct Tally {
  int values = 0, errors = 0, exceptions = 0;
};

Task<Tally> run_workers(AsyncSemaphore* semaphore, Gauge* gauge, int count) {
  TaskSet<int> set;
  for (int i = 0; i < count; ++i) set.spawn(hold_and_end(semaphore, gauge, i));
  Tally tally;
  while (auto result = co_await set.next()) {
    if (*result) {
      ++tally.values;
    } else if (result->error() == "Ausnahme") {
      ++tally.exceptions;
    } else {
      ++tally.errors;
    }
  }
  co_return tally;
}

TEST(AsyncSemaphore, ThousandsOfTasksNeverExceedThePermitsAndLoseNone) {
  for (std::size_t permits : {1u, 3u, 8u}) {
    SCOPED_TRACE(permits);
    AsyncSemaphore semaphore(permits);
    Gauge gauge;
    const int count = 3000;
    Tally tally = block_on(run_workers(&semaphore, &gauge, count));
    EXPECT_EQ(tally.values, count / 2);
    EXPECT_EQ(tally.errors, count / 4);
    EXPECT_EQ(tally.exceptions, count / 4);
    EXPECT_LE(gauge.peak(), static_cast<int>(permits));
    EXPECT_EQ(semaphore.available(), permits);
    EXPECT_EQ(semaphore.waiting(), 0u);
  }
}

Task<Result<int>> hold_until_open(AsyncSemaphore* semaphore, Gauge* gauge, Gate* gate) {
  Permit permit = co_await semaphore->acquire();
  auto inside = gauge->enter();
  co_await gate->pass();
  co_return 1;
}

TEST(AsyncSemaphore, AllPermitsCanBeHeldAtOnceAndOneMoreWaits) {
  for (std::size_t permits : {1u, 4u, 8u}) {
    SCOPED_TRACE(permits);
    AsyncSemaphore semaphore(permits);
    Gauge gauge;
    Gate gate;
    TaskSet<int> set;
    for (std::size_t i = 0; i < permits; ++i) set.spawn(hold_until_open(&semaphore, &gauge, &gate));
    ASSERT_TRUE(eventually([&] { return gauge.now() == static_cast<int>(permits); }));
    EXPECT_EQ(semaphore.available(), 0u);
    set.spawn(hold_until_open(&semaphore, &gauge, &gate));
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
    EXPECT_EQ(gauge.now(), static_cast<int>(permits));
    gate.open();
    EXPECT_EQ(block_on(drain(&set)).size(), permits + 1);
    EXPECT_EQ(gauge.peak(), static_cast<int>(permits));
    EXPECT_EQ(semaphore.available(), permits);
  }
}

Task<Result<int>> acquire_then_count(AsyncSemaphore* semaphore, std::atomic<int>* acquired) {
  Permit permit = co_await semaphore->acquire();
  ++*acquired;
  co_return 0;
}

TEST(AsyncSemaphore, WaitersCancelledMidWaitTakeNoPermit) {
  AsyncSemaphore semaphore(2);
  auto first = semaphore.try_acquire();
  auto second = semaphore.try_acquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(semaphore.try_acquire());

  std::atomic<int> acquired{0};
  TaskSet<int> set;
  for (int i = 0; i < 200; ++i) set.spawn(acquire_then_count(&semaphore, &acquired));
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 200; }));

  block_on(set.shutdown());
  EXPECT_EQ(semaphore.waiting(), 0u);
  EXPECT_EQ(semaphore.available(), 0u);
  EXPECT_EQ(acquired.load(), 0);

  first.reset();
  second.reset();
  EXPECT_EQ(semaphore.available(), 2u);
  // The semaphore is as good as new.
  set.spawn(acquire_then_count(&semaphore, &acquired));
  EXPECT_TRUE(block_on(set.next()).has_value());
  EXPECT_EQ(acquired.load(), 1);
  EXPECT_EQ(semaphore.available(), 2u);
}

struct Order {
  std::mutex mutex;
  std::vector<int> seen;
};

Task<Result<int>> record_turn(AsyncSemaphore* semaphore, Order* order, int i) {
  Permit permit = co_await semaphore->acquire();
  {
    std::lock_guard lock(order->mutex);
    order->seen.push_back(i);
  }
  co_await yield_now();
  co_return i;
}

TEST(AsyncSemaphore, HandsPermitsToWaitersInArrivalOrder) {
  AsyncSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  Order order;
  TaskSet<int> set;
  const int count = 50;
  for (int i = 0; i < count; ++i) {
    set.spawn(record_turn(&semaphore, &order, i));
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  held.reset();
  auto results = block_on(drain(&set));
  EXPECT_EQ(results.size(), static_cast<std::size_t>(count));
  std::vector<int> expected;
  for (int i = 0; i < count; ++i) expected.push_back(i);
  EXPECT_EQ(order.seen, expected);
  EXPECT_EQ(semaphore.available(), 1u);
}

Task<Result<int>> acquire_within(AsyncSemaphore* semaphore, Order* order, int i,
                                 std::chrono::steady_clock::duration limit) {
  co_return co_await with_deadline(limit, record_turn(semaphore, order, i), "zu spät");
}

TEST(AsyncSemaphore, AWaiterCancelledInTheMiddleLeavesTheQueueIntact) {
  AsyncSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  Order order;
  TaskSet<int> set;
  set.spawn(record_turn(&semaphore, &order, 0));
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
  // Long enough for the third waiter to queue behind it on a slow, loaded machine.
  set.spawn(acquire_within(&semaphore, &order, 1, 5s));
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 2; }));
  set.spawn(record_turn(&semaphore, &order, 2));
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 3; }));

  // The permit is still held, so the one with a deadline can only time out.
  auto first = block_on(set.next());
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error(), "zu spät");
  EXPECT_EQ(semaphore.waiting(), 2u);

  held.reset();
  auto rest = block_on(drain(&set));
  EXPECT_EQ(rest.size(), 2u);
  EXPECT_EQ(order.seen, (std::vector<int>{0, 2}));
  EXPECT_EQ(semaphore.available(), 1u);
}

Task<Result<int>> hold_briefly(AsyncSemaphore* semaphore, Gauge* gauge) {
  Permit permit = co_await semaphore->acquire();
  auto inside = gauge->enter();
  co_await yield_now();
  co_return 1;
}

Task<Result<int>> race_deadline_against_handoff(AsyncSemaphore* semaphore, Gauge* gauge,
                                                std::chrono::microseconds limit) {
  co_return co_await with_deadline(limit, hold_briefly(semaphore, gauge), "zu spät");
}

TEST(AsyncSemaphore, CancellationRacingTheHandoffLosesNoPermit) {
  // Deadlines of a few microseconds expire just as permits are handed over,
  // so some waiters are cancelled while a release picks them.
  AsyncSemaphore semaphore(1);
  Gauge gauge;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> micros(0, 300);
  TaskSet<int> set;
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    set.spawn(race_deadline_against_handoff(&semaphore, &gauge,
                                            std::chrono::microseconds(micros(random))));
  }
  auto results = block_on(drain(&set));
  EXPECT_EQ(results.size(), static_cast<std::size_t>(count));
  for (const auto& result : results) {
    if (!result) {
      EXPECT_EQ(result.error(), "zu spät");
    }
  }
  EXPECT_LE(gauge.peak(), 1);
  EXPECT_EQ(semaphore.available(), 1u);
  EXPECT_EQ(semaphore.waiting(), 0u);
}

TEST(Permit, GivesItsPermitBackExactlyOnce) {
  AsyncSemaphore semaphore(2);
  {
    Permit a = *semaphore.try_acquire();
    EXPECT_TRUE(a);
    EXPECT_EQ(semaphore.available(), 1u);
    Permit b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(semaphore.available(), 1u);
    b.release();
    b.release();
    EXPECT_FALSE(b);
    EXPECT_EQ(semaphore.available(), 2u);

    Permit c = *semaphore.try_acquire();
    Permit d = *semaphore.try_acquire();
    EXPECT_EQ(semaphore.available(), 0u);
    c = std::move(d);  // c's own permit goes back, d's moves over
    EXPECT_EQ(semaphore.available(), 1u);
  }
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(Permit, MayOutliveItsSemaphore) {
  auto semaphore = std::make_unique<AsyncSemaphore>(1);
  Permit permit = *semaphore->try_acquire();
  semaphore.reset();
  permit.release();
}

Task<Result<int>> pass_gate(AsyncSemaphore* semaphore) {
  Permit permit = co_await semaphore->acquire();
  co_return 7;
}

TEST(AsyncSemaphore, AWaiterMayOutliveTheSemaphoreObject) {
  auto semaphore = std::make_unique<AsyncSemaphore>(1);
  Permit held = *semaphore->try_acquire();
  TaskSet<int> set;
  set.spawn(pass_gate(semaphore.get()));
  ASSERT_TRUE(eventually([&] { return semaphore->waiting() == 1; }));
  semaphore.reset();
  held.release();
  auto result = block_on(set.next());
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, 7);
}

}  // namespace
}  // namespace talven::runtime

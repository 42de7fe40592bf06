// with_deadline: one limit around a whole operation, which is cancelled
// (and has unwound) when the limit passes first.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "helpers.hpp"
#include "runtime/runtime.hpp"

namespace talven::runtime {
namespace {

using namespace testing;

enum class Outcome { value, error, exception };

Task<Result<int>> quick(Outcome outcome) {
  co_await sleep_for(1ms);
  if (outcome == Outcome::exception) throw std::runtime_error("kaputt");
  if (outcome == Outcome::error) co_return fail("Server antwortet nicht");
  co_return 25;
}

Task<Result<int>> within_a_minute(Outcome outcome) {
  co_return co_await with_deadline(std::chrono::minutes(1), quick(outcome), "Zeit abgelaufen");
}

TEST(WithDeadline, AnOperationFinishingInTimeGivesItsOwnResult) {
  struct Case {
    Outcome outcome;
    std::string expected;
  };
  for (const auto& c : {Case{Outcome::value, "25"}, Case{Outcome::error, "!Server antwortet nicht"},
                        Case{Outcome::exception, "!kaputt"}}) {
    SCOPED_TRACE(c.expected);
    auto result = block_on(within_a_minute(c.outcome));
    EXPECT_EQ(result ? std::to_string(*result) : "!" + result.error(), c.expected);
  }
}

struct Trace {
  std::atomic<bool> entered{false};
  std::atomic<bool> unwound{false};
  std::atomic<bool> past_wait{false};
};

struct SetOnExit {
  std::atomic<bool>* flag;
  ~SetOnExit() { *flag = true; }
};

Task<Result<int>> slow(Trace* trace) {
  trace->entered = true;
  SetOnExit on_exit{&trace->unwound};
  co_await sleep_for(kForever);
  trace->past_wait = true;
  co_return 1;
}

struct Observed {
  std::string text;
  bool unwound_before_return = false;
};

Task<Observed> slow_within(Trace* trace, std::chrono::milliseconds limit) {
  auto result = co_await with_deadline(limit, slow(trace), "Zeitüberschreitung");
  co_return Observed{result ? "value" : result.error(), trace->unwound.load()};
}

TEST(WithDeadline, ExpiryCancelsTheOperationBeforeReturningTheTimeout) {
  Trace trace;
  Observed seen = block_on(slow_within(&trace, 20ms));
  EXPECT_EQ(seen.text, "Zeitüberschreitung");
  EXPECT_TRUE(seen.unwound_before_return);
  EXPECT_FALSE(trace.past_wait.load());
}

Task<Result<int>> wait_for_permit(AsyncSemaphore* semaphore) {
  Permit permit = co_await semaphore->acquire();
  co_return 1;
}

Task<Result<int>> permit_within(AsyncSemaphore* semaphore) {
  co_return co_await with_deadline(20ms, wait_for_permit(semaphore), "kein Platz frei");
}

TEST(WithDeadline, ExpiryWhileWaitingForAPermitLeavesTheQueue) {
  AsyncSemaphore semaphore(0);
  auto result = block_on(permit_within(&semaphore));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "kein Platz frei");
  EXPECT_EQ(semaphore.waiting(), 0u);
  EXPECT_EQ(semaphore.available(), 0u);
}

Task<Result<int>> sleepy_child(std::shared_ptr<int> token) {
  co_await sleep_for(kForever);
  co_return *token;
}

// An operation that itself runs a task set; the deadline must reach it.
Task<Result<int>> fan_out(std::shared_ptr<int> token) {
  TaskSet<int> set;
  for (int i = 0; i < 50; ++i) set.spawn(sleepy_child(token));
  auto first = co_await set.next();
  co_return first&&* first ? **first : -1;
}

Task<Result<int>> fan_out_within(std::shared_ptr<int> token) {
  co_return co_await with_deadline(20ms, fan_out(token), "zu langsam");
}

TEST(WithDeadline, ExpiryReachesTasksTheOperationStarted) {
  auto token = std::make_shared<int>(1);
  auto result = block_on(fan_out_within(token));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "zu langsam");
  EXPECT_TRUE(eventually([&] { return token.use_count() == 1; }));
}

Task<Result<int>> blocking_step(std::atomic<bool>* finished) {
  co_await spawn_blocking([finished] {
    std::this_thread::sleep_for(100ms);
    *finished = true;
  });
  co_return 1;
}

Task<Result<int>> blocking_within(std::atomic<bool>* finished) {
  co_return co_await with_deadline(10ms, blocking_step(finished), "zu langsam");
}

TEST(WithDeadline, ABlockingCallIsAwaitedNotAbandoned) {
  // A blocking call cannot be interrupted; the timeout comes once it returns,
  // so nothing it touches is released under its feet.
  std::atomic<bool> finished{false};
  auto result = block_on(blocking_within(&finished));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "zu langsam");
  EXPECT_TRUE(finished.load());
}

Task<Result<int>> long_deadline_in_a_task(Trace* trace) {
  co_return co_await with_deadline(kForever, slow(trace), "nie");
}

Task<std::size_t> cancel_from_outside(Trace* trace) {
  TaskSet<int> set;
  set.spawn(long_deadline_in_a_task(trace));
  while (!trace->entered) co_await sleep_for(1ms);
  set.cancel_all();
  co_await set.shutdown();
  std::size_t yielded = 0;
  while (co_await set.next()) ++yielded;
  co_return yielded;
}

TEST(WithDeadline, CancellingTheCallerCancelsTheOperation) {
  Trace trace;
  EXPECT_EQ(block_on(cancel_from_outside(&trace)), 0u);
  EXPECT_TRUE(trace.unwound.load());
  EXPECT_FALSE(trace.past_wait.load());
}

}  // namespace
}  // namespace talven::runtime

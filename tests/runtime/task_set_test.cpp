// TaskSet: completion order, failures as error texts, cancellation of the
// unfinished rest, and safety when tasks outlive the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "runtime/runtime.hpp"

namespace talven::runtime {
namespace {

using namespace testing;

// Suspends at the gate and only then returns its index, so the test controls the moment each task
// finishes by choosing when to open that task's gate.
Task<Result<int>> after_gate(Gate* gate, int i) {
  co_await gate->pass();
  co_return i;
}

// Records what open_in_order saw: the value from each next(), the set's size right after it, and
// whether one extra next() found nothing left.
struct Yielded {
  std::vector<int> values;
  std::vector<std::size_t> sizes;
  bool ended_with_nullopt = false;
};

// Opens the gates one at a time in `order` and takes each result as it comes.
Task<Yielded> open_in_order(std::vector<std::unique_ptr<Gate>>* gates, std::vector<int> order) {
  TaskSet<int> set;
  // Task i waits on gate i, so the value a result carries is also the index of the gate that
  // released it.
  for (int i = 0; i < static_cast<int>(gates->size()); ++i)
    set.spawn(after_gate((*gates)[i].get(), i));
  Yielded yielded;
  for (int i : order) {
    (*gates)[i]->open();
    // Only the gate just opened lets a task through, so each next() can only return that task's
    // value, and the values come back in exactly the order of `order`.
    auto result = co_await set.next();
    // The result is an optional holding a Result; -1 marks either an empty optional or an error,
    // and both would make the comparison with `order` fail.
    yielded.values.push_back(result && *result ? **result : -1);
    // The size is taken after the result is yielded, so the k-th entry (counting from 0) should be
    // count - k - 1.
    yielded.sizes.push_back(set.size());
  }
  // Once every task has been yielded, next() must return an empty optional instead of waiting.
  yielded.ended_with_nullopt = !(co_await set.next()).has_value();
  co_return yielded;
}

TEST(TaskSet, YieldsThousandsOfResultsInCompletionOrder) {
  const int count = 2000;
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < count; ++i) gates.push_back(std::make_unique<Gate>());
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  // The fixed seed makes the shuffled completion order the same on every run, so a failure can be
  // reproduced.
  std::shuffle(order.begin(), order.end(), std::mt19937(2024));

  Yielded yielded = block_on(open_in_order(&gates, order));
  EXPECT_EQ(yielded.values, order);
  ASSERT_EQ(yielded.sizes.size(), static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    EXPECT_EQ(yielded.sizes[k], static_cast<std::size_t>(count - k - 1));
  EXPECT_TRUE(yielded.ended_with_nullopt);
}

// Sleeps from the moment the gate opens, not from its spawn: starting the workers can take
// longer than the gaps between the wake times on a loaded machine under a sanitizer.
Task<Result<int>> sleep_after_gate(Gate* gate, const std::chrono::steady_clock::time_point* opened,
                                   std::chrono::milliseconds sleep, int i) {
  co_await gate->pass();
  // The wake time is counted from `opened`, not from now: task i wakes about 200 * (6 - i) ms
  // after the gate opens, so task 0 wakes at 1200 ms and task 5 at 200 ms.
  co_await sleep_for(*opened + sleep - std::chrono::steady_clock::now());
  co_return i;
}

TEST(TaskSet, DecreasingSleepsComeBackReversed) {
  TaskSet<int> set;
  const int count = 6;
  Gate gate;
  std::chrono::steady_clock::time_point opened;
  // Wake times 200 ms apart, all counted from the gate's opening.
  for (int i = 0; i < count; ++i)
    set.spawn(sleep_after_gate(&gate, &opened, std::chrono::milliseconds(200 * (count - i)), i));
  // `opened` must be set before the gate opens, because each task reads it through the pointer as
  // soon as it gets past the gate.
  opened = std::chrono::steady_clock::now();
  gate.open();
  auto results = block_on(drain(&set));
  std::vector<int> values;
  for (auto& result : results) values.push_back(result.value_or(-1));
  // Task 5 has the shortest sleep (200 ms) and task 0 the longest (1200 ms), so completion order
  // is the reverse of spawn order.
  EXPECT_EQ(values, (std::vector<int>{5, 4, 3, 2, 1, 0}));
}

TEST(TaskSet, NextOnAnEmptySetYieldsNothing) {
  TaskSet<int> set;
  EXPECT_EQ(set.size(), 0u);
  // On an empty set next() returns an empty optional at once rather than suspending.
  EXPECT_FALSE(block_on(set.next()).has_value());
}

// The first four outcomes go through finish_as, which returns a Result; plain_value and
// plain_throw go through plain, which returns a bare string.
enum class Outcome { value, error, std_exception, other_exception, plain_value, plain_throw };

Task<Result<std::string>> finish_as(Outcome outcome) {
  // Suspends once before finishing, so the outcome is produced by a resumed task.
  co_await yield_now();
  switch (outcome) {
    case Outcome::value:
      co_return std::string("fertig");
    case Outcome::error:
      co_return fail("Datei fehlt");
    case Outcome::std_exception:
      throw std::runtime_error("kaputt");
    case Outcome::other_exception:
      // Throws something that is not a std::exception; the cases expect the generic text
      // "Unbekannter Fehler" for it.
      throw 17;
    default:
      break;
  }
  // Reached only with plain_value or plain_throw, and the test never passes those to finish_as.
  co_return fail("unreachable");
}

// The set wraps this task's bare value, or its exception's message, into a Result<std::string>.
Task<std::string> plain(Outcome outcome) {
  co_await yield_now();
  if (outcome == Outcome::plain_throw) throw std::out_of_range("außerhalb");
  co_return "schlicht";
}

TEST(TaskSet, FailuresAndExceptionsBecomeErrorTexts) {
  struct Case {
    Outcome outcome;
    std::string expected;  // a value, or an error text prefixed with "!"
  };
  const std::vector<Case> cases = {
      {Outcome::value, "fertig"},          {Outcome::error, "!Datei fehlt"},
      {Outcome::std_exception, "!kaputt"}, {Outcome::other_exception, "!Unbekannter Fehler"},
      {Outcome::plain_value, "schlicht"},  {Outcome::plain_throw, "!außerhalb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TaskSet<std::string> set;
    if (c.outcome == Outcome::plain_value || c.outcome == Outcome::plain_throw) {
      set.spawn(plain(c.outcome));
    } else {
      set.spawn(finish_as(c.outcome));
    }
    auto result = block_on(set.next());
    ASSERT_TRUE(result.has_value());
    // Errors are compared with a "!" prefix, so a value and an error text made of the same words
    // cannot be mistaken for each other.
    EXPECT_EQ(*result ? **result : "!" + result->error(), c.expected);
    // Each set holds a single task, so a second next() has nothing to return.
    EXPECT_FALSE(block_on(set.next()).has_value());
  }
}

Task<void> no_value(bool fails) {
  co_await yield_now();
  if (fails) throw std::runtime_error("nein");
}

// For a TaskSet<void> each result carries no value; a thrown exception's message becomes its error
// text.
TEST(TaskSet, WorksForTasksWithoutAValue) {
  TaskSet<void> set;
  set.spawn(no_value(false));
  set.spawn(no_value(true));
  auto results = block_on(drain(&set));
  ASSERT_EQ(results.size(), 2u);
  int ok = 0;
  for (auto& result : results) {
    if (result) {
      ++ok;
    } else {
      EXPECT_EQ(result.error(), "nein");
    }
  }
  // Completion order is not assumed; the test only checks that exactly one of the two tasks
  // succeeded.
  EXPECT_EQ(ok, 1);
}

// Counts tasks that got past their wait; after cancellation the tests expect 0.
struct Probe {
  std::atomic<int> past_wait{0};
};

// Each kind of task the cancellation must reach: waiting for a permit,
// holding one while asleep, waiting at a closed gate, already finished.
Task<Result<int>> wait_for_permit(AsyncSemaphore* semaphore, Probe* probe,
                                  std::shared_ptr<int> token) {
  // Only as many tasks as the semaphore has permits get past this line; the rest stay queued in
  // acquire().
  Permit permit = co_await semaphore->acquire();
  // A task holding a permit sleeps indefinitely and keeps the permit, so only cancellation ends
  // it.
  co_await sleep_for(kForever);
  ++probe->past_wait;
  co_return *token;
}

Task<Result<int>> wait_at_gate(Gate* gate, Probe* probe, std::shared_ptr<int> token) {
  co_await gate->pass();
  ++probe->past_wait;
  co_return *token;
}

// Finishes on its first run, so by cancel_all it is done but its result has not been taken.
Task<Result<int>> finish_at_once(std::shared_ptr<int> token) {
  co_return *token;
}

// The defaults 99 and false mean that a field the coroutine never fills in makes its check fail.
struct AfterCancel {
  std::size_t size_after = 99;
  bool next_is_nullopt = false;
  bool waiting_consumer_got_nullopt = false;
};

// Returns true only if next() on the given set comes back empty.
Task<bool> consume_one(TaskSet<int>* set) {
  co_return !(co_await set->next()).has_value();
}

Task<AfterCancel> cancel_everything(AsyncSemaphore* semaphore, Gate* gate, Probe* probe,
                                    std::shared_ptr<int> token, std::size_t waiters) {
  TaskSet<int> set;
  // Each task holds a copy of `token`, so token.use_count() tells how many task frames are still
  // alive.
  for (int i = 0; i < 20; ++i) set.spawn(finish_at_once(token));
  for (std::size_t i = 0; i < waiters; ++i) set.spawn(wait_for_permit(semaphore, probe, token));
  for (int i = 0; i < 100; ++i) set.spawn(wait_at_gate(gate, probe, token));
  // Wait until the holders sleep and the rest queue for permits.
  while (semaphore->waiting() != waiters - 8) co_await sleep_for(1ms);

  // A consumer waiting in next() while the set is cancelled is woken empty.
  TaskSet<bool> consumer;
  TaskSet<int> idle;  // a set whose tasks never finish, for the consumer
  Gate never;
  // `never` is never opened, so this task can only end through cancellation.
  idle.spawn(wait_at_gate(&never, probe, token));
  consumer.spawn(consume_one(&idle));
  // Gives the consumer time to suspend inside idle.next() before the set it is waiting on is
  // cancelled.
  co_await sleep_for(5ms);
  idle.cancel_all();

  AfterCancel after;
  // At this point 8 tasks hold permits and sleep, waiters - 8 are queued for permits, 100 wait at
  // the gate and 20 have finished; all must be reached.
  set.cancel_all();
  // Size 0 right after cancel_all means the results that finished but were never taken are dropped
  // too.
  after.size_after = set.size();
  after.next_is_nullopt = !(co_await set.next()).has_value();
  auto woke = co_await consumer.next();
  // `woke` is an optional holding a Result<bool>; the flag is true only if consume_one ran and saw
  // an empty next().
  after.waiting_consumer_got_nullopt = woke && *woke && **woke;
  // Both shutdowns are awaited before returning, so the test's permit and token counts are checked
  // after them.
  co_await set.shutdown();
  co_await idle.shutdown();
  co_return after;
}

TEST(TaskSet, CancelAllReachesWaitingTasksAndReturnsEveryPermit) {
  AsyncSemaphore semaphore(8);
  Gate gate;
  Probe probe;
  auto token = std::make_shared<int>(1);
  // 300 permit waiters against 8 permits, so 292 of them queue inside acquire().
  AfterCancel after = block_on(cancel_everything(&semaphore, &gate, &probe, token, 300));
  EXPECT_EQ(after.size_after, 0u);
  EXPECT_TRUE(after.next_is_nullopt);
  EXPECT_TRUE(after.waiting_consumer_got_nullopt);
  EXPECT_EQ(probe.past_wait.load(), 0);
  EXPECT_EQ(semaphore.available(), 8u);
  EXPECT_EQ(semaphore.waiting(), 0u);
  EXPECT_EQ(gate.semaphore().waiting(), 0u);
  // Every task frame is gone.
  EXPECT_EQ(token.use_count(), 1);
}

Task<Result<int>> count_start(std::atomic<int>* started, std::shared_ptr<int> token) {
  ++*started;
  co_await yield_now();
  co_return *token;
}

Task<std::size_t> spawn_and_cancel_at_once(std::atomic<int>* started, std::shared_ptr<int> token) {
  TaskSet<int> set;
  for (int i = 0; i < 1000; ++i) set.spawn(count_start(started, token));
  // Cancelling right after the spawns reaches tasks that have not run yet as well as any that have
  // started.
  set.cancel_all();
  std::size_t yielded = 0;
  while (co_await set.next()) ++yielded;
  co_await set.shutdown();
  // The set is reusable after a cancel.
  set.spawn(finish_at_once(token));
  auto fresh = co_await set.next();
  // Packs both checks into one number: the count of results yielded before the reuse, plus 1000 if
  // the fresh task succeeded; the expected 1000 means none were yielded and the fresh one
  // succeeded.
  co_return yielded + (fresh && *fresh ? 1000 : 0);
}

TEST(TaskSet, CancelRightAfterSpawnYieldsNothingAndTheSetStaysUsable) {
  std::atomic<int> started{0};
  auto token = std::make_shared<int>(1);
  EXPECT_EQ(block_on(spawn_and_cancel_at_once(&started, token)), 1000u);
  EXPECT_EQ(token.use_count(), 1);
}

Task<Result<int>> resolve_entry(AsyncSemaphore* semaphore, int i, int failing) {
  Permit permit = co_await semaphore->acquire();
  // Sleeps 0 to 300 µs depending on i % 7, so entries finish out of spawn order while the
  // semaphore lets at most 8 run at once.
  co_await sleep_for(std::chrono::microseconds(50 * (i % 7)));
  if (i == failing) co_return fail("Eintrag " + std::to_string(i) + " fehlgeschlagen");
  co_return i;
}

struct StageEnd {
  std::string first_error;
  int succeeded = 0;
  bool nothing_after = false;
};

// The prepare run's entry stage: the first failure ends it and cancels the rest.
Task<StageEnd> resolve_all(AsyncSemaphore* semaphore, int count, int failing) {
  TaskSet<int> set;
  for (int i = 0; i < count; ++i) set.spawn(resolve_entry(semaphore, i, failing));
  StageEnd end;
  // The loop ends either on the break after the first failure or when next() comes back empty.
  while (auto result = co_await set.next()) {
    if (!*result) {
      end.first_error = result->error();
      // Cancelling before the break stops the remaining entries and releases their permits,
      // instead of letting them keep running.
      set.cancel_all();
      break;
    }
    ++end.succeeded;
  }
  end.nothing_after = !(co_await set.next()).has_value();
  co_await set.shutdown();
  co_return end;
}

TEST(TaskSet, FirstFailureEndsTheStageAndCancelsTheRest) {
  AsyncSemaphore semaphore(8);
  // 1000 entries with entry 137 failing; since the rest are cancelled after the failure, fewer
  // than 999 succeed.
  StageEnd end = block_on(resolve_all(&semaphore, 1000, 137));
  EXPECT_EQ(end.first_error, "Eintrag 137 fehlgeschlagen");
  EXPECT_LT(end.succeeded, 999);
  EXPECT_TRUE(end.nothing_after);
  EXPECT_EQ(semaphore.available(), 8u);
}

// Runs a blocking wait through spawn_blocking; the test expects these tasks to end only once it
// releases them.
Task<Result<int>> uncancellable(std::shared_future<void> release, std::atomic<int>* blocked,
                                std::shared_ptr<int> token) {
  auto wait_for_release = [release, blocked] {
    // Counted before the wait, so drop_a_busy_set can tell when all four are blocked.
    ++*blocked;
    release.wait();
  };
  co_await spawn_blocking(wait_for_release);
  co_return *token;
}

Task<Result<int>> sleep_forever(std::shared_ptr<int> token) {
  co_await sleep_for(kForever);
  co_return *token;
}

// The set is destroyed when this coroutine returns, while its tasks are still waiting, sleeping or
// blocked.
Task<void> drop_a_busy_set(AsyncSemaphore* semaphore, Probe* probe,
                           std::shared_future<void> release, std::atomic<int>* blocked,
                           std::shared_ptr<int> token) {
  TaskSet<int> set;
  // 100 permit waiters on a semaphore of 2, so 98 of them are queued.
  for (int i = 0; i < 100; ++i) set.spawn(wait_for_permit(semaphore, probe, token));
  for (int i = 0; i < 100; ++i) set.spawn(sleep_forever(token));
  for (int i = 0; i < 4; ++i) set.spawn(uncancellable(release, blocked, token));
  while (blocked->load() != 4) co_await sleep_for(1ms);
  // The set goes here; its tasks unwind later, the blocked ones only after
  // the test lets them go.
}

TEST(TaskSet, DestroyingTheSetCancelsAndTasksMayFinishLater) {
  AsyncSemaphore semaphore(2);
  Probe probe;
  std::promise<void> release;
  std::atomic<int> blocked{0};
  auto token = std::make_shared<int>(1);
  block_on(drop_a_busy_set(&semaphore, &probe, release.get_future().share(), &blocked, token));
  // Only the blocked tasks are left.
  ASSERT_TRUE(eventually([&] { return token.use_count() == 1 + 4; }));
  release.set_value();
  ASSERT_TRUE(eventually([&] { return token.use_count() == 1; }));
  EXPECT_EQ(probe.past_wait.load(), 0);
  // Polled with eventually(), because permits come back as the cancelled tasks unwind.
  EXPECT_TRUE(eventually([&] { return semaphore.available() == 2; }));
  EXPECT_EQ(semaphore.waiting(), 0u);
}

// Wraps next() in a task whose return type is a Result, so it can be passed to with_deadline.
Task<Result<std::optional<Result<int>>>> next_as_result(TaskSet<int>* set) {
  co_return co_await set->next();
}

struct NextTimeout {
  std::string timeout;
  int later = -1;
};

Task<NextTimeout> give_up_waiting_then_retry(Gate* gate) {
  TaskSet<int> set;
  set.spawn(after_gate(gate, 5));
  NextTimeout seen;
  // The gate is still closed, so the 20 ms deadline expires and `first` holds the given timeout
  // text.
  auto first = co_await with_deadline(20ms, next_as_result(&set), "keine Antwort");
  seen.timeout = first ? "answered" : first.error();
  gate->open();
  // The result that came after the consumer gave up is not lost.
  auto second = co_await set.next();
  // 5 is the index after_gate was given; it shows the result is still delivered after the earlier
  // next() timed out.
  seen.later = second && *second ? **second : -1;
  co_return seen;
}

TEST(TaskSet, AConsumerCancelledInNextLosesNoResult) {
  Gate gate;
  NextTimeout seen = block_on(give_up_waiting_then_retry(&gate));
  EXPECT_EQ(seen.timeout, "keine Antwort");
  EXPECT_EQ(seen.later, 5);
}

}  // namespace
}  // namespace talven::runtime

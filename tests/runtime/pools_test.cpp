// The worker pool, the blocking pool and the ways tasks get onto them.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"
#include "runtime/runtime.hpp"

namespace talven::runtime {
namespace {

using namespace testing;
namespace asio = boost::asio;

bool on_own_strand(const asio::any_io_executor& ex) {
  auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>();
  return strand != nullptr && strand->running_in_this_thread();
}

TEST(WorkerPool, RunsOneThreadPerLogicalProcessor) {
  const std::size_t expected = std::max(1u, std::thread::hardware_concurrency());
  ASSERT_EQ(worker_count(), expected);

  // Every worker must be busy at once before any job may leave: only a pool
  // with `expected` threads gets all jobs to this point together.
  std::mutex mutex;
  std::condition_variable all_in;
  std::set<std::thread::id> ids;
  std::size_t arrived = 0;
  std::atomic<int> off_worker{0};
  for (std::size_t i = 0; i < expected; ++i) {
    asio::post(executor(), [&] {
      if (!on_worker_thread()) ++off_worker;
      std::unique_lock lock(mutex);
      ids.insert(std::this_thread::get_id());
      ++arrived;
      all_in.notify_all();
      all_in.wait_for(lock, 120s, [&] { return arrived == expected; });
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(all_in.wait_for(lock, 120s, [&] { return arrived == expected; }));
    EXPECT_EQ(ids.size(), expected);
  }
  EXPECT_EQ(off_worker.load(), 0);

  // Under a burst of jobs no further threads show up.
  std::promise<void> drained;
  std::atomic<int> left{4000};
  for (int i = 0; i < 4000; ++i) {
    asio::post(executor(), [&] {
      {
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
      }
      if (--left == 0) drained.set_value();
    });
  }
  drained.get_future().wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(ids.size(), expected);
  EXPECT_FALSE(on_worker_thread());
}

struct Where {
  bool worker = false;
  bool blocking = false;
  std::thread::id id;
};

Where here() {
  return {on_worker_thread(), on_blocking_thread(), std::this_thread::get_id()};
}

struct Hops {
  Where before, inside, after;
  bool strand_before = false, strand_after = false;
};

Task<Hops> hop_to_blocking_and_back() {
  Hops hops;
  auto ex = co_await asio::this_coro::executor;
  hops.before = here();
  hops.strand_before = on_own_strand(ex);
  hops.inside = co_await spawn_blocking([] { return here(); });
  hops.after = here();
  hops.strand_after = on_own_strand(ex);
  co_return hops;
}

TEST(SpawnBlocking, RunsOffTheWorkersAndResumesOnTheTasksStrand) {
  Hops hops = block_on(hop_to_blocking_and_back());
  EXPECT_TRUE(hops.before.worker);
  EXPECT_TRUE(hops.strand_before);
  EXPECT_TRUE(hops.inside.blocking);
  EXPECT_FALSE(hops.inside.worker);
  EXPECT_NE(hops.inside.id, hops.before.id);
  EXPECT_TRUE(hops.after.worker);
  EXPECT_TRUE(hops.strand_after);
}

struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

Task<std::string> blocking_result_kinds() {
  std::string seen;
  int n = co_await spawn_blocking([] { return 7; });
  seen += std::to_string(n) + ",";
  auto owned = co_await spawn_blocking([] { return std::make_unique<std::string>("owned"); });
  seen += *owned + ",";
  NoDefault nd = co_await spawn_blocking([] { return NoDefault(3); });
  seen += std::to_string(nd.value) + ",";
  bool ran = false;
  co_await spawn_blocking([&ran] { ran = true; });
  seen += ran ? "void," : "skipped,";
  try {
    co_await spawn_blocking([]() -> int { throw std::runtime_error("Datei weg"); });
    seen += "no throw";
  } catch (const std::runtime_error& error) {
    seen += error.what();
  }
  co_return seen;
}

TEST(SpawnBlocking, ReturnsEveryKindOfResultAndRethrows) {
  EXPECT_EQ(block_on(blocking_result_kinds()), "7,owned,3,void,Datei weg");
}

Task<Result<int>> blocking_job(Gauge* gauge, int i) {
  int doubled = co_await spawn_blocking([gauge, i] {
    auto inside = gauge->enter();
    std::this_thread::sleep_for(1ms);
    return 2 * i;
  });
  co_return doubled;
}

Task<std::vector<int>> many_blocking_jobs(Gauge* gauge, int count) {
  TaskSet<int> set;
  for (int i = 0; i < count; ++i) set.spawn(blocking_job(gauge, i));
  std::vector<int> values;
  while (auto result = co_await set.next()) values.push_back(result->value_or(-1));
  co_return values;
}

TEST(SpawnBlocking, ManyJobsQueueOnTheBoundedPool) {
  Gauge gauge;
  const int count = 300;
  auto values = block_on(many_blocking_jobs(&gauge, count));
  ASSERT_EQ(values.size(), static_cast<std::size_t>(count));
  std::sort(values.begin(), values.end());
  for (int i = 0; i < count; ++i) EXPECT_EQ(values[i], 2 * i);
  EXPECT_LE(gauge.peak(), static_cast<int>(blocking_thread_count()));
  EXPECT_GT(gauge.peak(), 1);
}

Task<std::unique_ptr<int>> move_only_value() {
  co_return std::make_unique<int>(5);
}
Task<void> throws_logic_error() {
  co_await yield_now();
  throw std::logic_error("kaputt");
}

TEST(BlockOn, ReturnsTheValueOrRethrows) {
  EXPECT_EQ(*block_on(move_only_value()), 5);
  EXPECT_THROW(
      {
        try {
          block_on(throws_logic_error());
        } catch (const std::logic_error& error) {
          EXPECT_STREQ(error.what(), "kaputt");
          throw;
        }
      },
      std::logic_error);
}

Task<void> block_on_inside_a_task() {
  block_on(move_only_value());
  co_return;
}

TEST(BlockOnDeathTest, RefusesToRunOnAWorkerThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(block_on(block_on_inside_a_task()), "block_on called on a worker thread");
}

Task<void> signal_when_run(std::promise<std::thread::id>* ran) {
  co_await yield_now();
  ran->set_value(std::this_thread::get_id());
}

Task<int> throws_in_detached(std::atomic<int>* reached) {
  co_await yield_now();
  ++*reached;
  throw std::runtime_error("detached failure");
}

Task<int> throws_non_std(std::atomic<int>* reached) {
  co_await yield_now();
  ++*reached;
  throw 42;
}

TEST(SpawnDetached, RunsOnTheWorkersAndSurvivesThrowingTasks) {
  std::promise<std::thread::id> ran;
  auto future = ran.get_future();
  spawn_detached(signal_when_run(&ran));
  ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());

  static std::atomic<int> reached;
  reached = 0;
  spawn_detached(throws_in_detached(&reached));
  spawn_detached(throws_non_std(&reached));
  ASSERT_TRUE(eventually([] { return reached.load() == 2; }));
  // Both failures are reported on standard error; the run time keeps working.
  EXPECT_EQ(*block_on(move_only_value()), 5);
}

Task<void> waits_forever(std::shared_ptr<AsyncSemaphore> none) {
  auto permit = co_await none->acquire();
}

Task<void> busy_on_the_blocking_pool(std::promise<void>* started) {
  co_await spawn_blocking([started] {
    started->set_value();
    std::this_thread::sleep_for(50ms);
  });
}

TEST(PoolsDeathTest, ProcessExitsCleanlyWithWorkStillPending) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto none = std::make_shared<AsyncSemaphore>(0);
        for (int i = 0; i < 50; ++i) {
          spawn_detached(sleep_for(kForever));
          spawn_detached(waits_forever(none));
        }
        std::promise<void> started;
        spawn_detached(busy_on_the_blocking_pool(&started));
        started.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talven::runtime

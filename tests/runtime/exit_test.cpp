// The process ends promptly while tasks still wait: closing the window in the middle of a
// download must not leave it hanging, whichever way it ends.
#include <gtest/gtest.h>

#include <boost/asio/async_result.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "helpers.hpp"
#include "runtime/runtime.hpp"

namespace talven::runtime {
namespace {

using namespace testing;
namespace asio = boost::asio;

// Completion handlers held outside the run time's contexts and never called, as the HTTP
// client holds those of transfers in flight.
class Stalled {
 public:
  Task<void> wait() {
    Initiate initiate(this);
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiate),
                                                                         asio::use_awaitable);
  }
  std::size_t parked() {
    std::lock_guard lock(mutex_);
    return handlers_.size();
  }

 private:
  struct Initiate {
    explicit Initiate(Stalled* s) : stalled(s) {}
    Stalled* stalled;
    template <class Handler>
    void operator()(Handler handler) const {
      std::lock_guard lock(stalled->mutex_);
      stalled->handlers_.emplace_back(std::move(handler));
    }
  };
  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> handlers_;
};

Task<void> download(std::shared_ptr<AsyncSemaphore> slots, Stalled* transfers) {
  auto permit = co_await slots->acquire();
  co_await transfers->wait();
}

Task<Result<int>> stage_entry(Stalled* transfers) {
  co_await transfers->wait();
  co_return 1;
}

Task<void> drain_stage(TaskSet<int>* stage) {
  while (auto result = co_await stage->next()) {
  }
}

Task<void> file_work(std::promise<void>* started) {
  auto job = [started] {
    started->set_value();
    std::this_thread::sleep_for(20ms);
  };
  co_await spawn_blocking(job);
}

// What a prepare run looks like half-way: four downloads holding the permits with their
// transfers in flight, more queued on the semaphore, the stage waiting for its next result,
// a timer, file work on the blocking pool. Everything is left to the end of the process, and
// stays reachable so that leak checkers see nothing lost.
struct InProgress {
  Stalled transfers;
  std::shared_ptr<AsyncSemaphore> slots = std::make_shared<AsyncSemaphore>(4);
  TaskSet<int> stage;
};
InProgress* in_progress = nullptr;

void start_a_download_in_progress() {
  in_progress = new InProgress;
  auto& [transfers, slots, stage] = *in_progress;
  for (int i = 0; i < 24; ++i) spawn_detached(download(slots, &transfers));
  for (int i = 0; i < 8; ++i) stage.spawn(stage_entry(&transfers));
  spawn_detached(drain_stage(&stage));
  spawn_detached(sleep_for(kForever));
  std::promise<void> started;
  spawn_detached(file_work(&started));
  started.get_future().wait();
  while (slots->waiting() < 20 || transfers.parked() < 12) std::this_thread::yield();
}

// A hang ends the child with this status instead of hanging the test; the bound is far above
// what ending takes on any machine.
constexpr int hung_status = 70;
void watch_for_a_hang() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    std::_Exit(hung_status);
  }).detach();
}

using EndProcess = void (*)();
void end_by_exit() {
  std::exit(0);
}  // what returning from main does too
void end_by_quick_exit() {
  std::_Exit(0);
}  // how the launcher ends when its window closes

TEST(ProcessEndDeathTest, EndsPromptlyWithTasksWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    EndProcess end;
  } cases[] = {{"exit", &end_by_exit}, {"_Exit", &end_by_quick_exit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          start_a_download_in_progress();
          watch_for_a_hang();
          c.end();
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace talven::runtime

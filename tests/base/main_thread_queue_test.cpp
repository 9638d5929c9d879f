// The main thread's queue without an event loop: order, the one wake-up per batch, and
// what closing it promises (tasks destroyed unrun, outside the lock; later pushes
// refused). The GTK backend adds only the wake-up source; tests/gtk checks that part.
#include "base/main_thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/on_destroy.h"

namespace velmor::rt {
namespace {

using Pushed = MainThreadQueue::Pushed;

using test_support::OnDestroy;

// A task that records its run in `ran` and its destruction in `destroyed`.
MainThreadQueue::Task tracked(bool& ran, bool& destroyed) {
  return [&ran, guard = OnDestroy([&destroyed] { destroyed = true; })] { ran = true; };
}

TEST(MainThreadQueue, RunsInOrderAndWakesOncePerBatch) {
  MainThreadQueue queue;
  std::vector<int> order;
  EXPECT_EQ(queue.push([&] { order.push_back(1); }), Pushed::wake);
  EXPECT_EQ(queue.push([&] { order.push_back(2); }), Pushed::queued);
  EXPECT_EQ(queue.push([&] { order.push_back(3); }), Pushed::queued);
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.run(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.run(), 0u);  // a spurious wake-up finds nothing
  EXPECT_EQ(queue.push([] {}), Pushed::wake);
}

TEST(MainThreadQueue, TasksQueuedByARunWaitForTheNextRun) {
  MainThreadQueue queue;
  std::vector<int> order;
  Pushed inner = Pushed::refused;
  queue.push([&] {
    order.push_back(1);
    inner = queue.push([&] { order.push_back(3); });  // from the main thread: queued, not run
  });
  queue.push([&] { order.push_back(2); });
  EXPECT_EQ(queue.run(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(inner, Pushed::wake);  // the run had started: the owner must schedule another
  EXPECT_EQ(queue.run(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainThreadQueue, CloseDestroysQueuedTasksUnrunAndRefusesLaterOnes) {
  MainThreadQueue queue;
  bool ran[3] = {}, destroyed[3] = {};
  queue.push(tracked(ran[0], destroyed[0]));
  queue.push(tracked(ran[1], destroyed[1]));
  EXPECT_FALSE(destroyed[0]);
  EXPECT_EQ(queue.close(), 2u);
  EXPECT_TRUE(queue.is_closed());
  EXPECT_TRUE(destroyed[0] && destroyed[1]);
  EXPECT_EQ(queue.push(tracked(ran[2], destroyed[2])), Pushed::refused);
  EXPECT_TRUE(destroyed[2]);  // inside the call
  EXPECT_EQ(queue.run(), 0u);
  EXPECT_FALSE(ran[0] || ran[1] || ran[2]);
  EXPECT_EQ(queue.close(), 0u);  // closing again does nothing

  queue.reopen();  // a new loop
  EXPECT_FALSE(queue.is_closed());
  bool again = false;
  EXPECT_EQ(queue.push([&] { again = true; }), Pushed::wake);
  EXPECT_EQ(queue.run(), 1u);
  EXPECT_TRUE(again);
}

TEST(MainThreadQueue, DroppedTasksAreDestroyedOutsideTheLockInOrder) {
  // A dropped task's destructor may push (a reply's last reference going away posts its
  // clean-up): that must be refused, not deadlock.
  MainThreadQueue queue;
  std::vector<int> order;
  std::vector<Pushed> pushed_from_destructor;
  for (int i = 0; i < 3; ++i) {
    queue.push([guard = OnDestroy([&, i] {
                  order.push_back(i);
                  pushed_from_destructor.push_back(queue.push([] {}));
                })] {});
  }
  EXPECT_EQ(queue.close(), 3u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pushed_from_destructor, std::vector<Pushed>(3, Pushed::refused));

  // Refused ones too.
  bool inner_destroyed = false;
  EXPECT_EQ(queue.push([guard = OnDestroy([&] {
                          EXPECT_EQ(queue.push([g = OnDestroy([&] { inner_destroyed = true; })] {}),
                                    Pushed::refused);
                        })] {}),
            Pushed::refused);
  EXPECT_TRUE(inner_destroyed);
}

TEST(MainThreadQueue, ATaskThatClosesTheQueueDropsTheRestOfTheRun) {
  MainThreadQueue queue;
  bool ran = false, destroyed = false;
  queue.push([&] { queue.close(); });
  queue.push(tracked(ran, destroyed));
  EXPECT_EQ(queue.run(), 1u);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(ran);
}

TEST(MainThreadQueue, AThrowingTaskLeavesTheRestQueued) {
  MainThreadQueue queue;
  bool ran = false;
  queue.push([] { throw std::runtime_error("boom"); });
  queue.push([&] { ran = true; });
  EXPECT_THROW(queue.run(), std::runtime_error);
  EXPECT_FALSE(ran);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.run(), 1u);
  EXPECT_TRUE(ran);
}

TEST(MainThreadQueue, RunOneTakesTheOldest) {
  MainThreadQueue queue;
  std::vector<int> order;
  EXPECT_FALSE(queue.run_one());
  queue.push([&] { order.push_back(1); });
  queue.push([&] { order.push_back(2); });
  EXPECT_TRUE(queue.run_one());
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(queue.push([&] { order.push_back(3); }), Pushed::wake);
  EXPECT_TRUE(queue.run_one());
  EXPECT_TRUE(queue.run_one());
  EXPECT_FALSE(queue.run_one());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainThreadQueue, DestroyingTheQueueDropsWhatIsLeft) {
  bool ran = false, destroyed = false;
  {
    MainThreadQueue queue;
    queue.push(tracked(ran, destroyed));
  }
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(ran);
}

// Many workers, one main thread that runs a batch whenever it is woken: every task runs
// once, each worker's in its own order, and no wake-up is lost.
TEST(MainThreadQueue, WorkersPushWhileTheMainThreadRuns) {
  constexpr int workers = 4;
  constexpr int per_worker = 2500;  // 10,000 in flight in all
  MainThreadQueue queue;
  std::mutex wake_mutex;
  std::condition_variable woken;
  int wakes_pending = 0;
  std::vector<int> next(workers, 0);
  int ran = 0;
  bool in_order = true;

  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < per_worker; ++i) {
        // The task runs on the main thread only, so `next` and `ran` need no lock.
        const auto pushed = queue.push([&, w, i] {
          in_order &= next[w] == i;
          next[w] = i + 1;
          ++ran;
        });
        ASSERT_NE(pushed, Pushed::refused);
        if (pushed == Pushed::wake) {
          std::lock_guard lock(wake_mutex);
          ++wakes_pending;
          woken.notify_one();
        }
      }
    });
  }
  int wakes = 0;
  while (ran < workers * per_worker) {
    {
      std::unique_lock lock(wake_mutex);
      woken.wait(lock, [&] { return wakes_pending > 0; });
      wakes_pending = 0;
    }
    ++wakes;
    queue.run();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ran, workers * per_worker);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_GE(wakes, 1);
}

// Closing while workers push: each task is either run or destroyed unrun, exactly once,
// and pushes after the close are refused.
TEST(MainThreadQueue, CloseRacesWithPushes) {
  constexpr int workers = 4;
  constexpr int per_worker = 1000;
  MainThreadQueue queue;
  std::atomic<int> ran{0}, destroyed{0}, refused{0};
  std::atomic<bool> start{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      while (!start) std::this_thread::yield();
      for (int i = 0; i < per_worker; ++i) {
        auto task = [&, guard = OnDestroy([&] { ++destroyed; })] { ++ran; };
        if (queue.push(std::move(task)) == Pushed::refused) ++refused;
      }
    });
  }
  start = true;
  queue.run();
  queue.run();
  const std::size_t dropped = queue.close();
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, workers * per_worker);  // every task object is gone, run or not
  EXPECT_EQ(static_cast<std::size_t>(ran + refused) + dropped, static_cast<std::size_t>(workers * per_worker));
  EXPECT_EQ(queue.push([] {}), Pushed::refused);
}

}  // namespace
}  // namespace velmor::rt

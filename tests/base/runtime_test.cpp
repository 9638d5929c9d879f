// The runtime and its waiting primitives. No test sleeps: time moves through a
// ManualClock, and ManualClock::wait_for_sleepers() tells a test that a waiter is
// really asleep before the test acts on it.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/main_thread.h"
#include "base/main_thread_queue.h"
#include "base/oneshot.h"
#include "base/poison_mutex.h"
#include "base/run_on_main.h"
#include "base/runtime.h"
#include "base/watch_cell.h"

namespace velmor::rt {
namespace {

using namespace std::chrono_literals;

// Oneshot ----------------------------------------------------------------------------

TEST(Oneshot, ValueCrossesThreadsOnce) {
  auto [tx, rx] = oneshot<std::string>();
  // With the sender alive and nothing sent, the answer is empty, not closed.
  EXPECT_EQ(rx.try_receive().error(), RecvError::empty);
  // send() consumes the sender, so the lambda owns it and must be mutable to move from it.
  std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(std::move(tx).send("hello")); });
  auto value = rx.wait();
  sender.join();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "hello");
  // The value was taken by the first wait, so a second one returns closed at once instead of
  // blocking.
  EXPECT_EQ(rx.wait().error(), RecvError::closed);
}

TEST(Oneshot, DroppedSenderWakesABlockedReceiver) {
  ManualClock clock;
  auto [tx, rx] = oneshot<int>();
  std::optional<RecvError> seen;
  // Nothing advances this clock, so the one-hour deadline can't end the wait; only the dropped
  // sender can.
  std::thread waiter([&rx = rx, &seen, &clock] { seen = rx.wait_until(clock.now() + 1h, clock).error(); });
  clock.wait_for_sleepers(1);
  { auto dropped = std::move(tx); }
  waiter.join();
  EXPECT_EQ(seen, RecvError::closed);
  EXPECT_EQ(to_string(*seen), "sender dropped without a value");
}

TEST(ManualClock, WaitForNoSleepersWaitsUntilTheWokenHaveLeft) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable_any cv;
  std::atomic<bool> left{false};
  std::thread sleeper([&] {
    std::unique_lock lock(mu);
    // The deadline is worked out on this thread, from the clock's time when it gets here.
    clock.wait_until(lock, cv, clock.now() + 1s);
    left = true;
  });
  // Must come before the advance. If the clock moved first, the sleeper would compute its deadline
  // as 2s instead of 1s and nothing would ever wake it.
  clock.wait_for_sleepers(1);
  clock.advance(1s);
  clock.wait_for_no_sleepers();
  sleeper.join();
  EXPECT_TRUE(left);
  // A deadline already passed never makes a sleeper at all.
  std::unique_lock lock(mu);
  // A deadline equal to now counts as passed. Nobody else will advance the clock or notify, so
  // sleeping here would hang the test.
  clock.wait_until(lock, cv, clock.now());
  clock.wait_for_no_sleepers();
}

TEST(Oneshot, DroppedSenderBeforeWait) {
  auto [tx, rx] = oneshot<int>();
  { auto dropped = std::move(tx); }
  EXPECT_EQ(rx.wait().error(), RecvError::closed);
}

TEST(Oneshot, SendToADroppedReceiverFails) {
  auto [tx, rx] = oneshot<int>();
  { auto dropped = std::move(rx); }
  // send() reports through its result that no receiver is left to take the value.
  EXPECT_FALSE(std::move(tx).send(1));
}

TEST(Oneshot, DeadlinePassesOnManualClockAndChannelStaysOpen) {
  ManualClock clock;
  auto [tx, rx] = oneshot<int>();
  // Fixed before the thread starts, so the 9s and 1s steps below add up to exactly this point
  // however late the waiter gets going.
  const TimePoint deadline = clock.now() + 10s;
  std::atomic<bool> done{false};
  std::optional<RecvError> seen;
  std::thread waiter([&rx = rx, &seen, &done, &clock, deadline] {
    seen = rx.wait_until(deadline, clock).error();
    done = true;
  });
  clock.wait_for_sleepers(1);
  clock.advance(9s);
  // The waiter has to be asleep again, or still, after 9 of the 10 seconds. Checking `done`
  // without this could pass just because the waiter had not yet had time to finish.
  clock.wait_for_sleepers(1);
  EXPECT_FALSE(done);
  clock.advance(1s);
  waiter.join();
  EXPECT_EQ(seen, RecvError::timed_out);

  // The timeout gave up one wait, not the channel: the same receiver still gets a value sent
  // later.
  std::move(tx).send(5);
  EXPECT_EQ(rx.wait_until(deadline, clock).value(), 5);  // a value wins over an old deadline
}

TEST(Oneshot, SystemClockDeadline) {
  auto [tx, rx] = oneshot<int>();
  Clock& clock = system_clock();
  // The real clock is used here, so the deadlines are either already past or 1ms away to keep the
  // test short.
  EXPECT_EQ(rx.wait_until(clock.now() - 1s, clock).error(), RecvError::timed_out);
  EXPECT_EQ(rx.wait_until(clock.now() + 1ms, clock).error(), RecvError::timed_out);
  std::move(tx).send(3);
  // The deadline is a second in the past, yet the value already sent is returned instead of
  // timed_out.
  EXPECT_EQ(rx.wait_until(clock.now() - 1s, clock).value(), 3);
}

// WatchCell --------------------------------------------------------------------------

TEST(WatchCell, SetWakesEveryWaiter) {
  ManualClock clock;
  auto [writer, reader] = watch_cell(0);
  constexpr int kWaiters = 4;
  // Starts as timed_out so that a slot no waiter filled in fails the check. Each thread writes
  // only its own element and is joined before the read, so no lock is needed.
  std::vector<WatchWait> results(kWaiters, WatchWait::timed_out);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&results, &clock, i, reader = reader] {
      results[i] = reader.wait_changed_until(0, clock.now() + 1h, clock);
    });
  }
  // All four have to be asleep before the set, so that a single set must wake every one of them.
  clock.wait_for_sleepers(kWaiters);
  writer.set(7);
  for (auto& t : threads) t.join();
  for (auto r : results) EXPECT_EQ(r, WatchWait::changed);
  EXPECT_EQ(reader.current().value, 7);
  // Versions start at 0 and a set adds one, which is why the waiters passed 0 as the version they
  // had already seen.
  EXPECT_EQ(reader.current().version, 1u);
}

TEST(WatchCell, ClosedOnlyWhenEveryWriterIsGone) {
  ManualClock clock;
  auto [writer, reader] = watch_cell(std::string("idle"));
  std::optional<WatchWriter<std::string>> first(std::move(writer));
  // A copy of a writer counts as another writer, and the cell stays open while either one exists.
  std::optional<WatchWriter<std::string>> second(*first);
  WatchWait result = WatchWait::changed;
  std::thread waiter([&result, &clock, reader = reader] {
    result = reader.wait_changed_until(0, clock.now() + 1h, clock);
  });
  clock.wait_for_sleepers(1);
  // One writer is left, so this must not end the wait. If it did, the waiter would report closed
  // instead of the change made next.
  first.reset();
  second->set("enabled");
  waiter.join();
  EXPECT_EQ(result, WatchWait::changed);

  // A change made before the writers left is still reported; after that, closed.
  second.reset();
  EXPECT_EQ(reader.wait_changed(0), WatchWait::changed);
  // Version 1 is the current one, so there is no unseen change left to report and no writer to
  // make another.
  EXPECT_EQ(reader.wait_changed(1), WatchWait::closed);
  EXPECT_EQ(reader.current().value, "enabled");
}

TEST(WatchCell, LastWriterLeavingWakesAWaiter) {
  ManualClock clock;
  auto [writer, reader] = watch_cell(1);
  // Starts as something other than the expected closed, so the check passes only if the wait
  // returned it.
  WatchWait result = WatchWait::changed;
  std::thread waiter([&result, &clock, reader = reader] {
    result = reader.wait_changed_until(0, clock.now() + 1h, clock);
  });
  clock.wait_for_sleepers(1);
  { auto gone = std::move(writer); }
  waiter.join();
  EXPECT_EQ(result, WatchWait::closed);
}

TEST(WatchCell, DeadlineOnManualClock) {
  ManualClock clock;
  auto [writer, reader] = watch_cell(false);
  const auto seen = reader.current();
  const TimePoint deadline = clock.now() + 10s;
  WatchWait result = WatchWait::changed;
  std::thread waiter([&, reader = reader] { result = reader.wait_changed_until(seen.version, deadline, clock); });
  clock.wait_for_sleepers(1);
  // Lands exactly on the deadline, which is enough to expire it.
  clock.advance(10s);
  waiter.join();
  EXPECT_EQ(result, WatchWait::timed_out);
  writer.set(true);
}

TEST(WatchCell, ContinuationsRunOnceOnTheChangeOrTheLastWriterLeaving) {
  auto [writer, reader] = watch_cell(0);
  std::vector<std::string> seen;
  // Builds a continuation that records who ran, why, and the value it saw. It reads the cell from
  // inside the callback, so the new value must already be visible by then.
  auto note = [&seen, reader = reader](const char* who) {
    return [&seen, reader, who](WatchWait why) {
      seen.push_back(std::string(who) + (why == WatchWait::changed ? " changed to " : " closed at ") +
                     std::to_string(reader.current().value));
    };
  };
  reader.when_changed(0, note("a"));
  reader.when_changed(0, note("b"));
  EXPECT_TRUE(seen.empty()) << "ran before any change";
  // Continuations run inside set(), in the order they were registered, so `seen` can be checked
  // straight after.
  writer.set(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"a changed to 1", "b changed to 1"}));
  // Already past the version given: at once. A watcher may watch again from inside.
  seen.clear();
  // The cell is at version 1, already past 0, so this runs during the call and sees the value 1.
  reader.when_changed(0, note("c"));
  // The outer continuation fires at version 2 and registers d for anything after 2. So d stays
  // quiet for set(2) and runs on set(3), giving "d changed to 3". Neither a nor b shows up again,
  // because each registration is good for one run.
  reader.when_changed(1, [&, reader = reader](WatchWait) { reader.when_changed(2, note("d")); });
  writer.set(2);
  writer.set(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"c changed to 1", "d changed to 3"}));
  seen.clear();
  // Version 3 is current, so e waits until the writer goes. f is registered after that and is told
  // closed at once.
  reader.when_changed(3, note("e"));
  { auto gone = std::move(writer); }
  reader.when_changed(3, note("f"));
  EXPECT_EQ(seen, (std::vector<std::string>{"e closed at 3", "f closed at 3"}));
}

// Runtime ----------------------------------------------------------------------------

// Runs a function when destroyed; a move hands that over.
class OnDestroy {
 public:
  explicit OnDestroy(std::function<void()> fn) : fn_(std::move(fn)) {}
  // Emptying the source is what keeps the function from running twice: a plain move may leave a
  // std::function in an unspecified state. Declaring this constructor also removes copying, so a
  // task that holds one can only be moved.
  OnDestroy(OnDestroy&& other) noexcept : fn_(std::exchange(other.fn_, nullptr)) {}
  ~OnDestroy() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

TEST(Runtime, ManualRuntimeFiresTimersInDeadlineOrder) {
  ManualClock clock;
  Runtime rt = Runtime::create_manual(clock);
  std::vector<std::string> fired;
  // Registered out of order on purpose: firing must follow the deadlines, and only equal deadlines
  // fall back to the order of registration.
  rt.after(3s, [&] { fired.push_back("3s"); });
  rt.after(1s, [&] { fired.push_back("1s a"); });
  rt.after(2s, [&] { fired.push_back("2s"); });
  rt.after(1s, [&] {
    fired.push_back("1s b");
    // Set when the clock reads 1s, so it is due at 2s, the same moment as the "2s" timer.
    rt.after(1s, [&] { fired.push_back("1s b +1s"); });
  });
  EXPECT_EQ(rt.run_until_idle(), 0u);
  clock.advance(1s);
  // Two timers ran; the one that "1s b" has just added is due a second later and isn't counted.
  EXPECT_EQ(rt.run_until_idle(), 2u);
  EXPECT_EQ(fired, (std::vector<std::string>{"1s a", "1s b"}));
  clock.advance(1s);
  rt.run_until_idle();
  clock.advance(10s);
  rt.run_until_idle();
  // At 2s both "2s" and "1s b +1s" are due, and "2s" goes first because it was registered first.
  // The 10s jump then takes the clock past 3s for the last one.
  EXPECT_EQ(fired, (std::vector<std::string>{"1s a", "1s b", "2s", "1s b +1s", "3s"}));
}

TEST(Runtime, ManualRuntimeRunsTasksTheyQueueInOrder) {
  ManualClock clock;
  Runtime rt = Runtime::create_manual(clock);
  std::string order;
  rt.spawn([&] {
    order += 'a';
    rt.spawn([&] { order += 'c'; });
  });
  rt.spawn([&] { order += 'b'; });
  EXPECT_EQ(order, "");
  // The count includes c, which was queued while the run was under way: a run goes on until
  // nothing is left, not just through the tasks it began with. c lands behind b, hence "abc".
  EXPECT_EQ(rt.run_until_idle(), 3u);
  EXPECT_EQ(order, "abc");
}

TEST(Runtime, TimersFireOnAdvanceWithWorkerThreads) {
  ManualClock clock;
  std::mutex mutex;
  std::vector<int> fired;
  std::latch first_two(2);
  std::latch third(1);
  // Declared after the mutex, the vector and the latches, so it is destroyed before them and no
  // task can touch them once they are gone. The single worker also keeps the callbacks from
  // overtaking each other.
  Runtime rt(clock, 1);
  // The latch is counted down only after the lock is released and the number is stored, so the
  // test finds the entry in `fired` as soon as its wait returns.
  auto record = [&](int n, std::latch& done) {
    return [&mutex, &fired, n, latch = &done] {
      {
        std::lock_guard lock(mutex);
        fired.push_back(n);
      }
      latch->count_down();
    };
  };
  rt.after(3s, record(3, third));
  rt.after(1s, record(1, first_two));
  rt.after(2s, record(2, first_two));
  // One step makes the 1s and 2s timers due together, and they must still run in deadline order.
  clock.advance(2s);
  first_two.wait();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  }
  clock.advance(1s);
  third.wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

// Real time, but never a hang: a wait that runs out fails the test instead.
constexpr auto generous = std::chrono::seconds(30);

TEST(Runtime, TimerOnTheSystemClock) {
  auto [fired_tx, fired_rx] = oneshot<bool>();
  Runtime rt;
  // If the runtime dropped the timer unrun, the sender would go with it and the wait below would
  // fail early with closed.
  rt.after(1ms, [tx = std::move(fired_tx)]() mutable { std::move(tx).send(true); });
  EXPECT_TRUE(fired_rx.wait_until(system_clock().now() + generous, system_clock())) << "the timer never fired";
}

TEST(Runtime, TasksRunInParallelOnTheDefaultPool) {
  // Each task waits, for a bounded time, until the other has started: only two tasks
  // running at once both see the other.
  std::atomic<int> started = 0, together = 0;
  auto [first_tx, first_rx] = oneshot<bool>();
  auto [second_tx, second_rx] = oneshot<bool>();
  Runtime rt;
  // Loops over pointers because senders are moved, not copied, and a braced list could only hold
  // copies.
  for (auto* tx : {&first_tx, &second_tx}) {
    rt.spawn([&started, &together, tx = std::move(*tx)]() mutable {
      ++started;
      const auto deadline = system_clock().now() + generous;
      while (started.load() < 2 && system_clock().now() < deadline) std::this_thread::yield();
      if (started.load() == 2) ++together;
      std::move(tx).send(true);
    });
  }
  // Twice the tasks' own limit. If the tasks ran one after the other, the first would give up
  // after 30s and the second would then see both started, leaving `together` at 1. The longer wait
  // lets the test reach that check and its clearer message.
  const auto deadline = system_clock().now() + 2 * generous;
  ASSERT_TRUE(first_rx.wait_until(deadline, system_clock()) && second_rx.wait_until(deadline, system_clock()))
      << "the tasks did not run";
  EXPECT_EQ(together.load(), 2) << "the two tasks did not run at the same time";
}

TEST(Runtime, ShutdownDropsPendingTasksAndTimersUnrun) {
  ManualClock clock;
  auto [pending_tx, pending_rx] = oneshot<int>();
  auto [timer_tx, timer_rx] = oneshot<int>();
  std::latch started(1);
  std::optional<RecvError> blocker_saw;
  bool pending_ran = false;
  // Optional, to tell "the destructor never ran" from "spawn was refused".
  std::optional<bool> spawn_while_dropping;
  {
    Runtime rt(clock, 1);
    // Occupies the only worker until the pending task below is gone, which only the
    // shutdown can do: it must drop, not run, what is still queued.
    rt.spawn([&, rx = std::move(pending_rx)]() mutable {
      started.count_down();
      blocker_saw = rx.wait().error();
    });
    // Destroying this task does two things: its sender goes, which frees the blocked worker, and
    // its probe tries to spawn. A shutdown that joined the worker before dropping the queue would
    // wait for ever.
    rt.spawn([&, tx = std::move(pending_tx), probe = OnDestroy([&] {
                                                // Spawning while the runtime shuts down must return
                                                // false. The call comes from a task's destructor, so
                                                // a runtime holding a lock that spawn() needs at
                                                // that point would deadlock.
                                                spawn_while_dropping = rt.spawn([] {});
                                              })]() mutable {
      pending_ran = true;
      std::move(tx).send(1);
    });
    rt.after(1s, [tx = std::move(timer_tx)]() mutable { std::move(tx).send(2); });
    // Without this the runtime could shut down before the blocker began, and the blocker itself
    // might be dropped unrun.
    started.wait();
  }
  EXPECT_FALSE(pending_ran);
  EXPECT_EQ(blocker_saw, RecvError::closed);
  EXPECT_EQ(spawn_while_dropping, false);
  // The timer was never due; closed shows that its callback was destroyed together with its
  // sender.
  EXPECT_EQ(timer_rx.try_receive().error(), RecvError::closed);
}

TEST(Runtime, ThrowingTaskIsReportedAndTheWorkerCarriesOn) {
  testing::internal::CaptureStderr();
  {
    // With one worker, the second task can only run if that same thread survived the exception.
    Runtime rt(system_clock(), 1);
    std::latch after_it(1);
    rt.spawn([] { throw std::runtime_error("boom"); });
    rt.spawn([&] { after_it.count_down(); });
    after_it.wait();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] task failed: boom\n");
}

// run_on_main_and_wait ---------------------------------------------------------------

// A main thread that is the test's own thread: posted tasks wait until the test takes
// them with next(), then runs or drops them.
class FakeMain final : public MainThreadExecutor {
 public:
  explicit FakeMain(bool accepts = true) : accepts_(accepts) {}

  bool post(OnceFunction<void()> task) override {
    // A refused task is never stored, so it is destroyed when the call ends and isn't counted in
    // `posted_`.
    if (!accepts_) return false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ++posted_;
    }
    posted_cv_.notify_all();
    return true;
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Blocks until something is posted. The task is handed out of the queue, so the caller runs or
  // destroys it without holding the lock, and a task may post again.
  OnceFunction<void()> next() {
    std::unique_lock lock(mutex_);
    posted_cv_.wait(lock, [&] { return !tasks_.empty(); });
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }
  int posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  const bool accepts_;
  // Taken at construction, so the thread that creates the object becomes the main thread.
  const std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<OnceFunction<void()>> tasks_;
  int posted_ = 0;
};

TEST(RunOnMain, RunsOnTheMainThreadAndHandsBackTheResult) {
  FakeMain main;
  std::thread::id ran_on;
  std::optional<int> result;
  bool void_ran = false;
  // The waiting calls need a thread of their own: on the main thread they abort, and here the main
  // thread is busy serving the tasks.
  std::thread worker([&] {
    result = run_on_main_and_wait(main, OnceFunction<int()>([&] {
                                    ran_on = std::this_thread::get_id();
                                    return 42;
                                  }));
    // For a function without a result the answer is a bool: true when it ran, false when it was
    // refused or dropped.
    void_ran = run_on_main_and_wait(main, [] {});
  });
  // The worker posts its second task only after the first has returned, so each next() may have to
  // wait for its own.
  main.next()();
  main.next()();
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(void_ran);
}

TEST(RunOnMain, RefusedTaskGivesNullopt) {
  FakeMain main(/*accepts=*/false);
  // Starts with a value, so that nullopt can only have come from the call.
  std::optional<int> result = 0;
  std::thread worker([&] { result = run_on_main_and_wait(main, [] { return 1; }); });
  worker.join();
  EXPECT_EQ(result, std::nullopt);
}

TEST(RunOnMain, TaskDestroyedUnrunGivesNullopt) {
  FakeMain main;
  std::optional<int> result = 0;
  std::thread worker([&] { result = run_on_main_and_wait(main, [] { return 1; }); });
  { auto dropped = main.next(); }  // the event loop went away with it still queued
  worker.join();
  EXPECT_EQ(result, std::nullopt);
}

TEST(RunOnMain, WithoutWaitingRunsInlineWhenAlreadyOnTheMainThread) {
  FakeMain main(/*accepts=*/false);
  // This executor refuses every post, so getting 7 back shows that the function ran directly and
  // never went through the queue.
  auto rx = run_on_main(main, [] { return 7; });
  EXPECT_EQ(rx.try_receive().value(), 7);
  EXPECT_EQ(main.posted(), 0);
}

TEST(RunOnMain, WaitingWorkerIsReleasedWhenTheLoopEndsWithItsTaskQueued) {
  // The main thread's real queue: the loop ends (close) while the worker's closure is
  // still queued behind others; the worker returns instead of waiting for ever.
  class QueueMain final : public MainThreadExecutor {
   public:
    bool post(OnceFunction<void()> task) override {
      // Pushed before it is counted, so once wait_for_posts(n) returns, n pushes have been
      // finished. Refused ones count too.
      const bool accepted = queue.push(std::move(task)) != MainThreadQueue::Pushed::refused;
      std::lock_guard lock(mutex);
      ++posts;
      posted.notify_all();
      return accepted;
    }
    bool is_main_thread() const override { return std::this_thread::get_id() == main; }
    void wait_for_posts(int n) {
      std::unique_lock lock(mutex);
      posted.wait(lock, [&] { return posts >= n; });
    }
    MainThreadQueue queue;

   private:
    const std::thread::id main = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable posted;
    int posts = 0;
  };
  QueueMain main;
  // Puts another task ahead of the worker's, so the worker's is the second post.
  EXPECT_TRUE(main.post([] {}));
  std::atomic<bool> ran{false};
  std::optional<int> result = 0;
  bool void_result = true;
  std::thread worker([&] {
    result = run_on_main_and_wait(main, [&] {
      ran = true;
      return 1;
    });
    // The loop is gone: refused at once.
    void_result = run_on_main_and_wait(main, [&] { ran = true; });
  });
  // Both tasks are in the queue from here on. Closing any earlier could refuse the worker's first
  // task instead of dropping it from the queue, which is the case under test.
  main.wait_for_posts(2);
  // Destroys both tasks unrun. That releases the worker with nullopt, and its next call finds the
  // queue closed and gets false.
  EXPECT_EQ(main.queue.close(), 2u);
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_FALSE(void_result);
}

TEST(RunOnMainDeathTest, WaitingOnTheMainThreadAborts) {
  // In this style the child process runs the test again from its start instead of carrying on from
  // a fork, so it makes its own FakeMain with its own main thread id.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeMain main;
  EXPECT_DEATH((void)run_on_main_and_wait(main, [] { return 7; }),
               "\\[velmor\\] rt::run_on_main_and_wait called on the main thread");
  EXPECT_DEATH((void)run_on_main_and_wait(main, [] {}),
               "\\[velmor\\] rt::run_on_main_and_wait called on the main thread");
}

// PoisonMutex ------------------------------------------------------------------------

TEST(PoisonMutex, ExceptionInsideTheLockPoisonsForGood) {
  PoisonMutex<int> mutex(1);
  EXPECT_EQ(mutex.with_lock([](int& v) { return ++v; }).value(), 2);
  {
    // The guard holds the lock to the end of this block. Without the block, the with_lock() below
    // would try to lock again on the same thread.
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    **guard = 5;
  }
  // Changes the value and then throws, leaving the data half updated. The exception still reaches
  // the caller; the poisoning comes on top of it.
  EXPECT_THROW((void)mutex.with_lock([](int& v) {
    v = 6;
    throw std::runtime_error("half done");
  }),
               std::runtime_error);
  EXPECT_TRUE(mutex.is_poisoned());
  EXPECT_FALSE(mutex.lock());
  // Returns failure without calling the function, so nobody gets to see the half-made change.
  EXPECT_FALSE(mutex.with_lock([](int&) { ADD_FAILURE() << "ran on poisoned data"; }));
  EXPECT_EQ(Poisoned::message, "poisoned");
}

TEST(PoisonMutex, GuardLeftByAnExceptionPoisons) {
  PoisonMutex<std::vector<int>> mutex;
  try {
    auto guard = mutex.lock();
    (*guard)->push_back(1);
    // Throws an int, not a std::exception, so poisoning can't depend on the exception's type. The
    // guard is destroyed during the unwinding and marks the mutex.
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(mutex.is_poisoned());
}

TEST(PoisonMutex, GuardsExcludeEachOther) {
  PoisonMutex<int> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Increments that overlapped could be lost and leave the total under 4 times 1000. The 4000
      // also relies on the default-constructed value being 0.
      for (int i = 0; i < 1000; ++i) (void)counter.with_lock([](int& v) { ++v; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.with_lock([](int& v) { return v; }).value(), 4000);
}

}  // namespace
}  // namespace velmor::rt

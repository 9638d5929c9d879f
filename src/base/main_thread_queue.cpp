/*
 * Keeps tasks in a deque under one mutex, and runs or destroys them with it released, because a
 * task or its destructor may call back into the queue. wake_due_ links pushes to runs: the push
 * that sets it asks for a wake-up, and later ones stay quiet until it is cleared.
 */
#include "base/main_thread_queue.h"

#include <utility>

namespace velmor::rt {

MainThreadQueue::~MainThreadQueue() { close(); }

MainThreadQueue::Pushed MainThreadQueue::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      tasks_.push_back(std::move(task));
      if (wake_due_) return Pushed::queued;
      wake_due_ = true;
      return Pushed::wake;
    }
  }
  { Task dropped = std::move(task); }
  return Pushed::refused;
}

std::size_t MainThreadQueue::run() {
  std::size_t budget = 0;
  {
    std::lock_guard lock(mutex_);
    // Cleared before any task runs, so that a push from inside a task asks for a new run.
    wake_due_ = false;
    // With three tasks queued, a fourth pushed by the first waits, so a task that requeues itself
    // cannot hold up the loop.
    budget = tasks_.size();
  }
  std::size_t ran = 0;
  while (ran < budget) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;  // closed meanwhile
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    ++ran;
    if (task) std::move(task)();
  }
  return ran;
}

bool MainThreadQueue::run_one() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    wake_due_ = false;
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  if (task) std::move(task)();
  return true;
}

std::size_t MainThreadQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_due_ = false;
    dropped.swap(tasks_);
  }
  const std::size_t n = dropped.size();
  // Popped one by one because a deque's own destructor promises no order.
  while (!dropped.empty()) {
    Task task = std::move(dropped.front());
    dropped.pop_front();
  }
  return n;
}

void MainThreadQueue::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

bool MainThreadQueue::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t MainThreadQueue::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace velmor::rt

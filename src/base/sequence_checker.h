// State that one thread owns, checked rather than only written down: the owner calls
// check() wherever it touches the state, and a call from any other thread aborts with
// "[velmor] <where> called off its owning thread". The first check() binds the owner,
// so state made on one thread and handed to a worker binds to the worker.
#pragma once

#include <atomic>
#include <thread>

namespace velmor {

class SequenceChecker {
 public:
  // Any thread. Binds to the calling thread on first use; aborts when another thread
  // has bound it.
  void check(const char* where);
  // The owner lets go (its thread has been joined, say): the next check() binds anew.
  void detach() { owner_.store(std::thread::id{}); }

 private:
  std::atomic<std::thread::id> owner_{};
};

}  // namespace velmor

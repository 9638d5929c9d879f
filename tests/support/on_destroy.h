// Runs a function when the object holding it is destroyed: put one in a task to see
// whether the task was destroyed, run or not.
#pragma once

#include <functional>
#include <utility>

namespace velmor::test_support {

class OnDestroy {
 public:
  explicit OnDestroy(std::function<void()> fn) : fn_(std::move(fn)) {}
  OnDestroy(OnDestroy&& other) noexcept : fn_(std::exchange(other.fn_, nullptr)) {}
  OnDestroy& operator=(OnDestroy&&) = delete;
  ~OnDestroy() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace velmor::test_support

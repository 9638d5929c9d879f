// A channel that carries at most one value from one sender to one receiver. Main-thread
// hand-overs and replies use it: the waiting side must learn when the value will never
// come, so dropping a Sender without sending closes the channel.
//
//   auto [tx, rx] = rt::oneshot<int>();
//   std::move(tx).send(42);          // some other thread
//   auto v = rx.wait();              // 42, or RecvError::closed
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/expected.h"

namespace velmor::rt {

enum class RecvError {
  closed,     // the sender is gone without a value, or the value was already taken
  timed_out,  // the deadline passed first; the channel is still open
  empty,      // try_receive() only: no value yet, sender still alive
};

constexpr std::string_view to_string(RecvError error) {
  switch (error) {
    case RecvError::closed: return "sender dropped without a value";
    case RecvError::timed_out: return "timed out";
    case RecvError::empty: return "no value yet";
  }
  return "?";
}

namespace detail {

template <typename T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped unsent
  bool receiver_gone = false;
};

}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> oneshot();

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    Sender old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~Sender() { close(); }

  // Any thread. Delivers `value` and uses up the sender. False when the receiver is
  // already gone (the value is then destroyed here, on the sending thread).
  bool send(T value) && {
    auto state = std::move(state_);
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    state->sender_done = true;
    state->cv.notify_all();
    if (state->receiver_gone) return false;
    state->value.emplace(std::move(value));
    return true;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> oneshot();
  explicit Sender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->sender_done = true;
    state->cv.notify_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // Blocks until the value arrives or the sender is gone. Never call it on the main
  // thread: the value usually comes from a worker.
  expected<T, RecvError> wait() {
    if (!state_) return unexpected(RecvError::closed);
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->value || state_->sender_done; });
    return take(lock);
  }

  // As wait(), but gives up with RecvError::timed_out once `deadline` has passed on
  // `clock`. A value that is already there wins over an expired deadline.
  expected<T, RecvError> wait_until(TimePoint deadline, Clock& clock) {
    if (!state_) return unexpected(RecvError::closed);
    std::unique_lock lock(state_->mutex);
    while (!state_->value && !state_->sender_done) {
      if (clock.now() >= deadline) return unexpected(RecvError::timed_out);
      clock.wait_until(lock, state_->cv, deadline);
    }
    return take(lock);
  }

  // Never blocks: the value, RecvError::empty, or RecvError::closed.
  expected<T, RecvError> try_receive() {
    if (!state_) return unexpected(RecvError::closed);
    std::unique_lock lock(state_->mutex);
    if (!state_->value && !state_->sender_done) return unexpected(RecvError::empty);
    return take(lock);
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> oneshot();
  explicit Receiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
    if (!state_->value) return unexpected(RecvError::closed);
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velmor::rt

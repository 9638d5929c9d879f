// Handing work to the main thread from a worker. Windows, menus and the page are
// touched only on the main thread; a task that needs them posts a closure there and
// waits for its result on a one-shot channel.
//
// When the executor refuses the closure (the event loop is gone) or destroys it unrun
// (the loop ended with it still queued), the sender inside it is dropped, so the
// waiting side learns that no result will come instead of waiting forever. That is
// what lets a program quit while a worker waits here: the loop's end releases it.
//
// run_on_main() called on the main thread runs the closure inline (its receiver is
// ready at once); run_on_main_and_wait() is for workers only and aborts there.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/main_thread.h"
#include "base/oneshot.h"

namespace velmor::rt {

// What a main-thread closure returning R delivers: R itself, or std::monostate for void.
template <typename R>
using MainResult = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// Any thread. `fn` is any callable taking nothing, OnceFunction<R()> included. Posts
// it to the main thread (or runs it now, on the main thread) and returns the channel
// its result arrives on. An exception escaping fn on the main thread drops the sender:
// the receiver sees RecvError::closed.
template <typename F, typename R = std::invoke_result_t<F>>
Receiver<MainResult<R>> run_on_main(MainThreadExecutor& main, F fn) {
  auto [tx, rx] = oneshot<MainResult<R>>();
  auto task = [tx = std::move(tx), fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      std::move(fn)();
      std::move(tx).send(std::monostate{});
    } else {
      std::move(tx).send(std::move(fn)());
    }
  };
  if (main.is_main_thread()) {
    task();
  } else {
    // A refused task is destroyed by post(), and the sender with it.
    main.post(std::move(task));
  }
  return std::move(rx);
}

// Workers only: blocks until the main thread has run fn. Never call it while holding a
// lock the main thread may want. The result, or nullopt (false for void) when fn did
// not run to the end: refused, dropped unrun when the loop ended, or it threw. Called
// on `main`'s own thread it aborts with "[velmor] rt::run_on_main_and_wait called on
// the main thread": the main thread must never wait, not even for itself.
template <typename F, typename R = std::invoke_result_t<F>>
auto run_on_main_and_wait(MainThreadExecutor& main, F fn) {
  check_off_main_thread(main, "rt::run_on_main_and_wait");
  auto result = run_on_main(main, std::move(fn)).wait();
  if constexpr (std::is_void_v<R>) {
    return result.has_value();
  } else {
    return result ? std::optional<R>(std::move(*result)) : std::nullopt;
  }
}

}  // namespace velmor::rt

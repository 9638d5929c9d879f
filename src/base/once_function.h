// A move-only callable that may run at most once. Replies to page calls, main-thread
// hand-overs and one-shot senders are built on it so that "answered twice" cannot happen:
// running it consumes it, and a moved-from or spent function is empty.
#pragma once

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

namespace velmor {

template <typename Signature>
class OnceFunction;

template <typename R, typename... Args>
class OnceFunction<R(Args...)> {
 public:
  OnceFunction() = default;
  OnceFunction(std::nullptr_t) {}
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceFunction> &&
                                                    std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  OnceFunction(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  OnceFunction(OnceFunction&&) noexcept = default;
  OnceFunction& operator=(OnceFunction&&) noexcept = default;
  OnceFunction(const OnceFunction&) = delete;
  OnceFunction& operator=(const OnceFunction&) = delete;

  explicit operator bool() const { return impl_ != nullptr; }

  // Runs the function and leaves this object empty.
  R operator()(Args... args) && {
    assert(impl_ && "OnceFunction run twice or never set");
    auto impl = std::move(impl_);
    return impl->call(std::forward<Args>(args)...);
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual R call(Args... args) = 0;
  };
  template <typename F>
  struct Model final : Concept {
    explicit Model(F f) : fn(std::move(f)) {}
    R call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

}  // namespace velmor

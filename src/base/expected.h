// A small stand-in for C++23's std::expected: a value or an error, never both.
// Only what the program uses is here; the names follow the standard type so the
// switch to <expected> is a rename once the toolchain moves to C++23.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmor {

// Marks a value as an error, so that an expected whose T and E are the same type can still tell
// which one it is given.
template <typename E>
class unexpected {
 public:
  explicit unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <typename E>
unexpected(E) -> unexpected<E>;

template <typename T, typename E>
class [[nodiscard]] expected {
 public:
  using value_type = T;
  using error_type = E;

  // Starts out as a success holding a value-initialised T, so expected<int, E>{} holds 0. A T
  // without a default constructor takes this constructor away.
  template <typename U = T, typename = std::enable_if_t<std::is_default_constructible_v<U>>>
  expected() : state_(std::in_place_index<0>) {}
  // Without the two exclusions this forwarding constructor could be chosen over the copy
  // constructor for a non-const expected, or take an unexpected<E> as the value when T can be
  // built from one.
  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, expected> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>>>
  expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // E only has to be constructible from G, so an unexpected<const char*> can fill an expected
  // whose error is a std::string.
  template <typename G>
  expected(unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

  // Alternatives are addressed by index, 0 for the value and 1 for the error, which keeps
  // expected<int, int> unambiguous.
  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // With NDEBUG the assert is gone and std::get throws std::bad_variant_access on the wrong
  // alternative.
  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Inside an && method *this is still an lvalue; the move is what selects the value() that can be
  // moved from.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(state_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(state_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

  // Copies the held value and leaves this object as it was.
  template <typename U>
  T value_or(U&& fallback) const& { return has_value() ? value() : static_cast<T>(std::forward<U>(fallback)); }

 private:
  std::variant<T, E> state_;
};

// A variant cannot hold void, so success is a flag here, and E must be default-constructible
// because an error object exists even on success.
template <typename E>
class [[nodiscard]] expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  expected() = default;
  template <typename G>
  expected(unexpected<G> error) : error_(std::move(error).error()), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }
  E& error() & { assert(failed_); return error_; }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace velmor

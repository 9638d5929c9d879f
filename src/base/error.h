// The program's general error value: a message that can be shown or logged as it is.
// Platform errors (GError, NSError, errno) are turned into one at the boundary.
#pragma once

#include <string>
#include <utility>

#include "base/expected.h"

namespace velmor {

struct Error {
  std::string message;
};

inline unexpected<Error> fail(std::string message) { return unexpected(Error{std::move(message)}); }

using Status = expected<void, Error>;

}  // namespace velmor

// Passing a failure on unchanged is what most steps do with it. Written out by hand at
// every step, the test and the return drown the step itself, and a copied line can
// return the wrong variable; these say it once. Both work in any function that returns
// an `expected` (Status included) whose error type the failure converts to, and return
// the error as it was, text untouched. A failure that needs words of its own, or work
// before the return (wiping a secret, answering a callback), is still written out where
// it happens. The expression is the last argument, so commas in it (braced
// initialisers) need no parentheses.
//
// VELMOR_TRY_STATUS(expr): evaluates `expr` (any `expected`) and returns its error if it
// failed; a value it holds is dropped.
#define VELMOR_TRY_STATUS(...)                                                   \
  do {                                                                           \
    auto velmor_try_status_ = (__VA_ARGS__);                                     \
    if (!velmor_try_status_) {                                                   \
      return ::velmor::unexpected(std::move(velmor_try_status_).error());        \
    }                                                                            \
  } while (false)

// VELMOR_TRY(lhs, expr): evaluates `expr`, returns its error if it failed, and otherwise
// moves its value into `lhs`, a declaration ("auto file") or a variable already
// declared. The moved-from result stays in a hidden variable of the enclosing scope, so
// it is a statement of its own, never the body of an unbraced if, and not for a value
// whose every copy must be wiped.
#define VELMOR_TRY(lhs, ...) VELMOR_TRY_IMPL_(VELMOR_TRY_NAME_(velmor_try_, __COUNTER__), lhs, __VA_ARGS__)

#define VELMOR_TRY_JOIN_(a, b) a##b
#define VELMOR_TRY_NAME_(a, b) VELMOR_TRY_JOIN_(a, b)
#define VELMOR_TRY_IMPL_(result, lhs, ...)                                       \
  auto result = (__VA_ARGS__);                                                   \
  if (!result) return ::velmor::unexpected(std::move(result).error());           \
  lhs = std::move(*result)

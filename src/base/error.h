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

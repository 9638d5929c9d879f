#include "base/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velmor {

void diag(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 10);
  line.append("[velmor] ").append(text).push_back('\n');
  // One write for the whole line; only a short write (a pipe full or a signal) makes
  // us continue, and then the rest still goes out in order.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace velmor

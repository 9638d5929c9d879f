/*
 * Turns a text into one prefixed line and writes it to standard error by hand. The text is made
 * printable before the closing newline is added, so a newline inside it comes out as \x0a and
 * cannot start a second line.
 */
#include "base/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/utf8.h"

namespace velmor {

std::string printable_line(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  auto escaped = [](std::string& out, const char* prefix, unsigned char byte) {
    out.append(prefix).push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 15]);
  };
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t bad = 0;
    const size_t length = utf8_sequence_length(text, &bad);
    const auto first = static_cast<unsigned char>(text[0]);
    if (length == 0) {
      // With a length of 0, `bad` is what moves the loop past these bytes.
      for (size_t i = 0; i < bad; ++i) escaped(out, "\\x", static_cast<unsigned char>(text[i]));
      text.remove_prefix(bad);
      continue;
    }
    if (length == 1 && (first < 0x20 || first == 0x7f)) {
      escaped(out, "\\x", first);
    } else if (length == 2 && first == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0) {
      escaped(out, "\\u00", static_cast<unsigned char>(text[1]));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

void diag(std::string_view text) {
  std::string line;
  // Nine characters of prefix and one newline; escapes may still make the line grow.
  line.reserve(text.size() + 10);
  line.append("[velmor] ").append(printable_line(text)).push_back('\n');
  // One write for the whole line; only a short write (a pipe full or a signal) makes
  // us continue, and then the rest still goes out in order.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      // Interrupted before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace velmor

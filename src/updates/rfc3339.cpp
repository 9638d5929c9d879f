#include "updates/rfc3339.h"

#include <date/date.h>

#include <algorithm>
#include <sstream>

namespace velmor::updates {
namespace {

bool digits(std::string_view text, size_t from, size_t count) {
  if (text.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

expected<PublicationDate, std::string> parse_rfc3339(std::string_view text) {
  // The shape is checked here, since the date library is lenient about field widths;
  // the values (month lengths, leap years, offsets) are its business.
  const std::string shape_error = "expected a date and time in RFC 3339 form, as in 1996-12-19T16:39:57-08:00";
  if (text.size() < 19 || !digits(text, 0, 4) || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
      !digits(text, 8, 2) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2) || text[13] != ':' ||
      !digits(text, 14, 2) || text[16] != ':' || !digits(text, 17, 2)) {
    return unexpected(shape_error);
  }
  std::string normalised(text.substr(0, 10));
  normalised += 'T';
  normalised += text.substr(11, 8);
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    size_t end = pos + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == pos + 1) return unexpected(shape_error);
    // Microseconds are kept; further digits cannot change them.
    normalised += text.substr(pos, std::min<size_t>(end - pos, 7));
    pos = end;
  }
  std::string_view offset = text.substr(std::min(pos, text.size()));
  if (offset == "Z" || offset == "z") {
    normalised += "+00:00";
  } else if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2) &&
             offset[3] == ':' && digits(offset, 4, 2)) {
    if (offset.substr(1, 2) > "23" || offset.substr(4, 2) > "59") return unexpected(std::string("offset out of range"));
    normalised += offset;
  } else {
    return unexpected(shape_error);
  }
  // A leap second is read as the last second of its minute.
  const bool leap_second = normalised.substr(17, 2) == "60";
  if (leap_second) normalised.replace(17, 2, "59");

  std::istringstream in(normalised);
  date::sys_time<std::chrono::microseconds> time;
  in >> date::parse("%FT%T%Ez", time);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    return unexpected(std::string("date or time out of range"));
  }
  return PublicationDate{std::string(text), time};
}

}  // namespace velmor::updates

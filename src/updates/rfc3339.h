// Dates and times as RFC 3339 writes them ("1996-12-19T16:39:57-08:00"), for the
// manifest's "pub_date".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace velmor::updates {

struct PublicationDate {
  std::string text;  // as the manifest wrote it
  std::chrono::sys_time<std::chrono::microseconds> time;
};

// An RFC 3339 date and time ("1996-12-19T16:39:57-08:00", "...57.5Z"); fails with
// the date reader's text.
expected<PublicationDate, std::string> parse_rfc3339(std::string_view text);

}  // namespace velmor::updates

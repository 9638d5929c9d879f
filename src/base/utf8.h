// UTF-8 text from bytes of unknown origin (file names, OS strings).
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// `bytes` with every ill-formed sequence replaced by U+FFFD (one per maximal subpart,
// as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

}  // namespace velmor

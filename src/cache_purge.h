// The web view's network cache is purged once per marker: the first start of a build
// that carries a new marker name removes whatever an older build left there.
#pragma once

#include <optional>

#include "platform/folders.h"

namespace velmor {

// `folders` are the user's folders on this desktop, or nullopt when they are unknown
// (HOME unset): then nothing on the file system is touched. Every error is ignored.
void purge_network_cache_once(const std::optional<platform::Folders>& folders);

}  // namespace velmor

// The web view's network cache is purged once per marker: the first start of a build
// that carries a new marker name removes whatever an older build left there.
#pragma once

#include <optional>
#include <string>

namespace velmor {

// `home` is the user's home folder, or nullopt when HOME is unset (then nothing on the
// file system is touched). Every error is ignored.
void purge_network_cache_once(const std::optional<std::string>& home);

}  // namespace velmor

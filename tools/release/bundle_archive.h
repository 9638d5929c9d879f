// The release archive: a gzip-compressed tar whose single top-level entry is the bundle
// folder, named as on disk ("Velmor.app/", "Velmor.app/Contents/...": no "./" or "/"
// in front, since the installer drops the first component of every path).
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.h"

namespace velmor::release {

// Files keep their permission bits and modification times, symbolic links stay links;
// owners are written as 0 so that archives do not carry the publisher's accounts.
expected<void, std::string> pack_bundle(const std::filesystem::path& bundle, const std::filesystem::path& output);

}  // namespace velmor::release

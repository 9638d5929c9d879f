// The release archive: a gzip-compressed tar whose single top-level entry is the bundle
// folder, named as on disk ("Velmor.app/", "Velmor.app/Contents/...": no "./" or "/"
// in front, since the installer drops the first component of every path).
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.h"

namespace velmor::release {

// Files keep their modification times, symbolic links stay links; owners are written
// as 0 so that archives do not carry the publisher's accounts, and modes are written
// as 0755 for folders and programs (any execute bit) and 0644 for other files, so that
// a publisher's umask or a stray chmod never ships. The finished archive is unpacked
// once, into a temporary folder, by the updater's own code: an archive that the
// updater would refuse fails here, and is removed.
expected<void, std::string> pack_bundle(const std::filesystem::path& bundle, const std::filesystem::path& output);

}  // namespace velmor::release

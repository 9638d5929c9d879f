// Unpacking a release archive: a gzip-compressed tar whose single top-level folder is
// the new bundle. Every entry's path loses its first component, so the top-level
// folder's contents land in the target folder whatever the folder is called.
//
// The archive comes from the network, so nothing in it is trusted even once its
// signature has passed: nothing is ever written outside the target folder. Refused,
// each with its own text:
//   - paths that are absolute or have a ".." component (entries and hard-link targets);
//   - writing through a symbolic link, including one that an earlier entry planted:
//     every folder on the way to an entry is opened without following links;
//   - symbolic links that lead outside the target folder (absolute targets, or more
//     ".." than the link's depth, or ".." after a name: only "../../a/b" shapes);
//   - hard links to anything but a file unpacked earlier;
//   - device files, FIFOs and sockets;
//   - an entry in the place of a folder that exists already;
//   - an archive that is not gzip, not tar, truncated, or holds nothing.
// Files and folders keep their permission bits (set-user-id, set-group-id and sticky
// dropped) and modification times; folders get theirs at the end, once nothing more is
// written into them. Folders that the archive only implies are made with mode 0777 as
// the process's file-creation mask reduces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/expected.h"
#include "updates/updater_error.h"

namespace velmor::updates {

// The gzip reader takes the archive in pieces of this size.
inline constexpr std::size_t gzip_read_size = 32 * 1024;

// Unpacks `archive` into `folder`, an existing folder that only this call writes to.
// Failures are I/O errors; what was unpacked so far stays for the caller to remove.
expected<void, UpdaterError> unpack_bundle_archive(std::span<const std::uint8_t> archive,
                                                   const std::filesystem::path& folder);

}  // namespace velmor::updates

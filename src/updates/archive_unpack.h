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
//   - more than unpack_max_entries entries, or files whose sizes add up to more than
//     unpack_byte_limit(archive size): a few KB of gzip can stand for terabytes.
// Files and folders keep their permission bits and modification times, less write
// permission for group and others and less set-user-id, set-group-id and sticky: the
// archive's modes are the publisher's, and a bundle that others may write is one they
// may change. Folders get theirs at the end, once nothing more is written into them;
// the bundle's own folder always gets 0755, whether or not the archive has an entry
// for it. Folders that the archive only implies are made with mode 0755 as the
// process's file-creation mask reduces it.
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

// The limits on what an archive may unpack to. Bytes: the declared sizes of its files
// together, at most unpack_size_multiple times the archive's own size (gzip rarely
// does better than 4 to 1 on a bundle), though never less than unpack_size_floor (small
// archives of very regular test data), and never more than unpack_size_cap.
inline constexpr std::uint64_t unpack_size_multiple = 32;
inline constexpr std::uint64_t unpack_size_floor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t unpack_size_cap = std::uint64_t{16} << 30;
inline constexpr std::size_t unpack_max_entries = 200'000;

std::uint64_t unpack_byte_limit(std::size_t archive_size);

struct UnpackLimits {
  std::uint64_t bytes;
  std::size_t entries;
};
inline UnpackLimits unpack_limits_for(std::size_t archive_size) {
  return {unpack_byte_limit(archive_size), unpack_max_entries};
}

// Unpacks `archive` into `folder`, an existing folder that only this call writes to.
// Failures are I/O errors; what was unpacked so far stays for the caller to remove.
// `limits`: unpack_limits_for(archive.size()) unless a test needs smaller ones.
expected<void, UpdaterError> unpack_bundle_archive(std::span<const std::uint8_t> archive,
                                                   const std::filesystem::path& folder);
expected<void, UpdaterError> unpack_bundle_archive(std::span<const std::uint8_t> archive,
                                                   const std::filesystem::path& folder, UnpackLimits limits);

}  // namespace velmor::updates

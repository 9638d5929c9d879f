// Putting a verified release archive in the place of the installed bundle.
//
// Two new folders in the temporary folder, a backup folder and an extraction folder;
// the archive unpacked into the extraction folder (archive_unpack.h); then the
// replacement, a "touch" of the install location, and both folders removed.
//
// The installed bundle is never lost:
//   - Where the file system can swap two paths in one step (renameat2 RENAME_EXCHANGE
//     on Linux, renamex_np RENAME_SWAP on macOS), the extracted bundle and the installed
//     one swap places, and only then does the previous bundle move on into the backup
//     folder as "current_app". A process killed at any moment leaves a whole bundle,
//     old or new, at the install location.
//   - Elsewhere the installed bundle moves into the backup folder first and the
//     extracted one into its place second; if the second move fails, the first is
//     undone before the temporary folders go (and if even that fails, the backup folder
//     is kept and its place logged).
//   - A move refused with permission denied is done with administrator rights instead,
//     by a helper that either puts the new bundle in place or leaves the old one.
// A bundle on another volume than the temporary folder cannot be moved by rename: the
// install fails with the system's cross-device error and nothing changes. (The Linux
// layout's temporary folders are beside it, on its volume.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>

#include "base/error.h"
#include "base/expected.h"
#include "platform/folders.h"
#include "updates/install_location.h"
#include "updates/updater_error.h"

namespace velmor::updates {

// The text of a failed administrator move, whatever the reason (refused, cancelled,
// failed).
inline constexpr std::string_view administrator_move_failed = "Failed to move the new app into place";

// The name the previous bundle has in the backup folder.
inline constexpr std::string_view previous_bundle_name = "current_app";

// The two ways the replacement moves folders, as a seam: tests make them fail the way
// a file system would.
class BundleMoves {
 public:
  virtual ~BundleMoves() = default;
  // rename(2).
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Swaps what `a` and `b` name, in one step; an error where the file system cannot.
  virtual std::error_code exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
};

BundleMoves& system_moves();

// The moments after which the disk has changed; the kill test stops the process at each.
enum class InstallStep {
  unpacked,     // the new bundle is whole in the extraction folder
  swapped,      // after the swap, or after the first of the two moves
  cleaning_up,  // replaced and touched; the temporary folders are about to go
};

struct BundleInstall {
  std::filesystem::path install_location;
  std::filesystem::path temporary_folder;
  // What the install location must be for it to be replaced (install_location.h).
  InstalledShape installed_shape = this_platform_shape;
  RunningFile running;
  // Moves the folder `extracted` into the place of `install_location` with
  // administrator rights. Blocks until done; on failure the installed bundle is
  // untouched. Unset: the move fails.
  std::function<Status(const std::filesystem::path& extracted, const std::filesystem::path& install_location)>
      move_as_administrator;
  BundleMoves* moves = nullptr;  // null: system_moves()
  std::function<void(InstallStep)> at_step;
};

// Where an install makes its two temporary folders. A bundle: the system's temporary
// folder, $TMPDIR, else /tmp. The Linux layout: the folder that holds it, so that the
// moves never cross a volume: a layout installed in the home folder is often on
// another volume than /tmp (a /home of its own, a /tmp in memory), where rename fails.
std::filesystem::path temporary_folder(const platform::Environment& environment,
                                       const std::filesystem::path& install_location, InstalledShape shape);

// Any thread but the main one when an administrator move may be needed. Failures are
// I/O errors with the system's text, the unpacking's texts, administrator_move_failed,
// or check_install_location's (checked again here: nothing else is ever replaced).
expected<void, UpdaterError> install_bundle(std::span<const std::uint8_t> archive, const BundleInstall& install);

}  // namespace velmor::updates

// Putting a verified release archive in the place of the installed bundle.
//
// Where the bundle's folder is ours to write, the archive is unpacked into a new
// folder beside the bundle (archive_unpack.h), on its volume; then the replacement, a
// "touch" of the install location, and the temporary folders removed.
//
// The installed bundle is never lost:
//   - Where the file system can swap two paths in one step (renameat2 RENAME_EXCHANGE
//     on Linux, renamex_np RENAME_SWAP on macOS), the unpacked bundle and the installed
//     one swap places, and the previous bundle goes with the unpacking's folder. A
//     process killed at any moment leaves a whole bundle, old or new, at the install
//     location.
//   - Only where it cannot swap at all (EINVAL, ENOSYS, ENOTSUP) does the installed
//     bundle move into a backup folder beside it first and the new one into its place
//     second; if the second move fails, the first is undone (and if even that fails,
//     the backup folder is kept and its place logged). Any other error of the swap
//     fails the install, the bundle untouched.
//   - A process killed in between leaves the previous bundle in the backup folder, on
//     its own volume; sweep_interrupted_installs puts it back at the next start.
//   - After the replacement, the previous bundle stays in a backup folder beside the
//     installed one until the new program has started, and goes back in its place if
//     it cannot start (start_watch.h).
// Before anything is replaced, the unpacked release must be this platform's program at
// the version offered (release_folder.h).
// Where the folder is not ours to write, the archive is handed, through a file in the
// temporary folder, to the update helper inside the installed program, which an
// administrator's approval runs as root and which installs it after checks of its own
// (administrator_install.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/expected.h"
#include "platform/folders.h"
#include "platform/os_services.h"
#include "updates/install_location.h"
#include "updates/semver.h"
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
  // Whether this process may add and remove entries in `folder` (write and search
  // permission, as the effective user).
  virtual bool may_write(const std::filesystem::path& folder) = 0;
};

BundleMoves& system_moves();

// The moments after which the disk has changed; the kill test stops the process at each.
enum class InstallStep {
  unpacked,     // the new bundle is whole in the extraction folder
  swapped,      // after the swap, or after the first of the two moves (not on the administrator's path)
  cleaning_up,  // replaced and touched; the temporary folders are about to go
};

struct BundleInstall {
  std::filesystem::path install_location;
  // Where the new bundle is unpacked for an administrator move.
  std::filesystem::path temporary_folder;
  // What the install location must be for it to be replaced (install_location.h).
  InstalledShape installed_shape = this_platform_shape;
  RunningFile running;
  // The version the update server offered, which the unpacked release must say it is,
  // and the running program's, which it must be allowed to replace.
  semver::Version offered_version;
  semver::Version running_version;
  // The archive's signature as the manifest carries it, which the update helper checks
  // for itself (administrator_install.h).
  std::string signature;
  // Runs the update helper with administrator rights (platform::PrivilegedRunner).
  // Blocks until done; on failure the installed bundle is untouched. Unset: it fails.
  std::function<Status(const platform::PrivilegedCommand&)> run_as_administrator;
  // Whether the update helper at that path is the administrators' own, so that running
  // it as root runs nothing another user could have changed. Unset: check_trusted_path
  // with the platform's trusted writers.
  std::function<expected<void, UpdaterError>(const std::filesystem::path& helper)> check_helper;
  BundleMoves* moves = nullptr;  // null: system_moves()
  std::function<void(InstallStep)> at_step;
};

// Where an administrator's install unpacks: the system's temporary folder, $TMPDIR,
// else /tmp. (Other installs unpack beside the installed program, on its volume.)
std::filesystem::path temporary_folder(const platform::Environment& environment);

// What an install leaves behind on success.
struct InstalledRelease {
  // The backup folder beside the install location that holds the previous bundle under
  // previous_bundle_name, kept until the new program has started. Empty where the
  // administrator's move replaced the bundle: the previous one was root's, and went.
  std::filesystem::path previous_backup;
};

// Any thread but the main one when an administrator move may be needed. Failures are
// I/O errors with the system's text, the unpacking's texts, administrator_move_failed,
// check_install_location's (checked again here: nothing else is ever replaced), or
// check_unpacked_release's.
expected<InstalledRelease, UpdaterError> install_bundle(std::span<const std::uint8_t> archive,
                                                        const BundleInstall& install);

// Where installs leave the previous bundle: "<prefix><pid>-XXXXXX" beside the install
// location (with a leading "."), the pid the installing process's.
inline constexpr std::string_view backup_folder_prefix = "velmor-backup-";

// Removes the backup folders that installs made by process `pid` left beside
// `install_location` (only our own user's, never a link): the previous bundles they
// kept are no longer needed.
void remove_kept_backups(const std::filesystem::path& install_location, pid_t pid);

// Removes a bundle or folder of ours with all it holds, read-only folders included.
void remove_bundle_tree(const std::filesystem::path& path);

// Removes the update and backup folders that installs of processes that have ended
// left beside `install_location` and in `temporary_folder` (only our own user's, never
// a link). A backup that holds the only copy of the bundle, with nothing at the install
// location, is put back first. Folders of running processes, this one included, stay.
void sweep_interrupted_installs(const std::filesystem::path& install_location,
                                const std::filesystem::path& temporary_folder);

}  // namespace velmor::updates

// The update of an installed program in a folder that the user may not write: the
// program asks the desktop to run its own update helper with an administrator's rights
// (the helper ships inside the installed program, and root owns it there), and the
// helper, trusting nothing it is given, installs the release itself:
//
//   velmor-update-helper <installed> <archive> <signature> <identity>
//
// <installed> is the installed program's folder, <archive> the downloaded release,
// <signature> its signature as the manifest carries it (base64 of the minisign file),
// <identity> the installed folder's device and inode as the program saw it ("dev:ino").
//
// The helper refuses, changing nothing, unless: every folder from the root down to the
// one that holds the installed program is root's and writable by nobody else (but the
// platform's administrators' group); the installed folder is the one the program saw
// and holds nothing but its release's files; the archive is signed with the publisher's
// key built into the helper, and its signature names a release for this platform that
// the installed version may move to; and the release, unpacked by root into a folder
// beside the installed one, is that release. Then it swaps the two in one step (two
// renames where the file system cannot) and removes the previous one. So whoever asks
// for the approval, the most it can bring about is the publisher's newer release in
// the place of the installed one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "updates/release_folder.h"
#include "updates/updater_error.h"

namespace velmor::updates {

// Where the update helper lies inside an installed program of that shape.
std::string_view update_helper_path(InstalledShape shape);

struct AdministratorInstall {
  std::filesystem::path installed;
  std::filesystem::path archive;
  std::string signature;
  std::string identity;
};

// The helper's arguments, after its name; and reading them back, refusing anything
// else (relative paths, a signature over 16 KiB, ...).
std::vector<std::string> administrator_install_arguments(const AdministratorInstall& install);
std::optional<AdministratorInstall> read_administrator_install(std::span<const std::string_view> arguments);

// The device and inode of `path` (not following a link) as "dev:ino", or "missing".
std::string folder_identity(const std::filesystem::path& path);

// Who may write the folders above an installed program that the helper replaces: root,
// and the platform's administrators' group ("admin" on macOS, whose /Applications is
// root:admin 0775; "root" on Linux).
struct TrustedWriters {
  uid_t owner = 0;
  std::optional<gid_t> group;
};
TrustedWriters platform_trusted_writers();

// `path` and every folder above it are owned by `trusted.owner` and writable by no one
// else but `trusted.group`; no link on the way. What the helper runs as root rests on
// this: no other user can swap a folder under it.
expected<void, UpdaterError> check_trusted_path(const std::filesystem::path& path, const TrustedWriters& trusted);

// What the helper knows of its own: the publisher's key and the program it installs.
struct HelperSettings {
  std::string pubkey;
  InstalledShape shape = this_platform_shape;
  std::string program_name;                 // "velmor"
  std::vector<std::string> platform_keys;   // this machine's, in the manifest's order
  TrustedWriters trusted = platform_trusted_writers();
};

// The helper's work, as root. Fails with what was refused; nothing is changed then.
expected<void, UpdaterError> install_release_as_administrator(const AdministratorInstall& install,
                                                              const HelperSettings& settings);

}  // namespace velmor::updates

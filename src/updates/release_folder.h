// What a release folder is, read by the program itself: the installed program of this
// platform (a Linux layout, a macOS bundle) carries the list of its own files, its
// version and the parts it cannot start without. An update replaces a folder only
// while it holds nothing but what its list names, and puts in its place only an
// unpacked release of this platform's shape that says it is the version offered.
//
// The list is one path a line, relative to the folder's root, folders with a "/" at the
// end; lines that begin with "#" are comments. It names itself too:
//
//   # ai.velmor.app 6.0.4: ...
//   bin/
//   bin/velmor
//   ...
//   share/velmor/files
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "updates/semver.h"
#include "updates/updater_error.h"

namespace velmor::updates {

enum class InstalledShape {
  app_bundle,    // <name>.app/Contents/MacOS/<program>, Contents/Info.plist
  linux_layout,  // <root>/bin/<program>, with the marker (platform/installed_layout.h)
};

#if defined(__APPLE__)
inline constexpr InstalledShape this_platform_shape = InstalledShape::app_bundle;
#else
inline constexpr InstalledShape this_platform_shape = InstalledShape::linux_layout;
#endif

// Where the list of a release's files lies in a folder of that shape.
std::string_view file_list_path(InstalledShape shape);

// Limits on what is read from a folder that may come from anywhere: its list, the
// files its version is read from, and the number of entries walked (as many as an
// archive may unpack).
inline constexpr std::size_t max_file_list_bytes = 8u << 20;
inline constexpr std::size_t max_version_file_bytes = 1u << 20;
inline constexpr std::size_t max_release_entries = 200000;

// A regular file of at most `limit` bytes, read through a descriptor opened without
// following a link at its place (nor blocking on a FIFO put there). Fails with a text
// that names the file.
expected<std::string, std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t limit);

// The paths a list names. Fails on a line that is no relative path of a release
// (absolute, "..", ".", an empty component, a control character).
expected<std::set<std::string>, std::string> parse_file_list(std::string_view text);

// The version in an AppStream file: its first <release> entry's "version", which is
// the newest by AppStream's rule.
expected<semver::Version, std::string> appstream_release_version(std::string_view xml);

// CFBundleShortVersionString of an XML property list.
expected<semver::Version, std::string> plist_short_version(std::string_view xml);

// The version the folder says it is (share/metainfo/*.metainfo.xml on Linux,
// Contents/Info.plist on macOS).
expected<semver::Version, UpdaterError> release_folder_version(const std::filesystem::path& root, InstalledShape shape);

// Whether everything in `root` is named in the list the folder carries: a folder that
// holds anything else (another program's files, a user's) is not replaced. Nothing is
// followed through a link. The failure says what was found, as an I/O error.
expected<void, UpdaterError> check_holds_only_its_files(const std::filesystem::path& root, InstalledShape shape);

// What an unpacked release must be before it replaces the installed one.
struct ExpectedRelease {
  const semver::Version& offered;  // the version the update server offered
  const semver::Version& running;  // the running program's
  std::string program_name;        // the running program's file name ("velmor")
};

// The unpacked release at `root` has this platform's shape (Linux: the marker, an
// executable bin/<program>, the web-process extension; macOS: Contents/MacOS/<program> and
// Contents/Info.plist), holds exactly the files its list names, and says it is the
// version offered, which must be one the running program may move to
// (release_claims.h). Fails (UpdaterErrorKind::release_shape) with what is wrong.
expected<void, UpdaterError> check_unpacked_release(const std::filesystem::path& root, InstalledShape shape,
                                                    const ExpectedRelease& expected_release);

// The same checks without a version to compare with (what the publisher's tool asks of
// a folder before it packs it); the version the folder says it is.
expected<semver::Version, UpdaterError> check_release_folder(const std::filesystem::path& root, InstalledShape shape,
                                                             std::string_view program_name);

}  // namespace velmor::updates

/*
 * Carries out, as root, the replacement of an installed program by a signed release, and builds
 * and parses the four arguments that ask for it. install_release_as_administrator first checks the
 * folders and the installed program, then reads the archive into memory and verifies it, and after
 * that creates something on disk. The release is unpacked into a WorkFolder next to the installed
 * one and checked again before swap_into_place exchanges the two. Each step returns an error that
 * ends the run, and the WorkFolder destructor then removes whatever was unpacked. The same
 * destructor removes the previous release after a successful swap, because the swap leaves it
 * inside that folder.
 */
#include "updates/administrator_install.h"

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "base/error.h"
#include "platform/installed_layout.h"
#include "updates/archive_unpack.h"
#include "updates/minisign.h"
#include "updates/release_claims.h"

namespace velmor::updates {
namespace {

namespace fs = std::filesystem;

// The archive is read whole, as the program downloads it, and no larger.
constexpr std::uint64_t max_archive_bytes = std::uint64_t{2} << 30;
constexpr std::size_t max_signature_bytes = 16 * 1024;

UpdaterError refused(std::string text) { return UpdaterError{UpdaterErrorKind::io, std::move(text)}; }
// Reads errno, so it has to be called before anything else that could overwrite the failed call's
// value.
UpdaterError system_error(const std::string& what) { return refused(what + ": " + std::strerror(errno)); }

// Owns one file descriptor and closes it on destruction; -1 means it holds none. It can be moved
// but not copied, so a descriptor is closed once.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swaps instead of closing: the old descriptor passes to `other` and is closed when that object
  // dies. In check_trusted_path this closes the parent folder at the end of each step.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Judges by owner and mode bits. With the group set to admin, root:admin 0775 passes, while
// root:staff 0775 and any 0777 folder are refused. When `trusted.group` is empty, every
// group-writable entry is refused.
bool trusted_status(const struct stat& st, const TrustedWriters& trusted) {
  if (st.st_uid != trusted.owner) return false;
  if (st.st_mode & S_IWOTH) return false;
  if ((st.st_mode & S_IWGRP) && !(trusted.group && st.st_gid == *trusted.group)) return false;
  return true;
}

// The archive, as the program downloaded it and no larger.
expected<std::string, UpdaterError> read_archive(const fs::path& path) {
  auto bytes = read_plain_file(path, max_archive_bytes);
  if (!bytes) return unexpected(refused("the release cannot be read: " + bytes.error()));
  return std::move(*bytes);
}

// A view into `text` without a copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The release the signature names, which must be one for this platform that the
// installed version may move to.
expected<semver::Version, UpdaterError> signed_release(std::span<const std::uint8_t> archive,
                                                       const AdministratorInstall& install,
                                                       const HelperSettings& settings,
                                                       const semver::Version& installed_version) {
  // The signature is verified before its claims are read, so the version and platform below come
  // from text the publisher's key has vouched for.
  VELMOR_TRY_STATUS(verify_update_signature(archive, install.signature, settings.pubkey));
  const auto claims = read_signature_claims(install.signature);
  // A signature that verifies but leaves out the version or the platform is still refused, since
  // nothing would tie the archive to this machine or to an upgrade.
  if (!claims || !claims->version || !claims->platform) {
    return unexpected(UpdaterError{UpdaterErrorKind::release_mismatch,
                                   "The signature does not name the release's version and platform"});
  }
  std::string_view bare = *claims->version;
  // Drops leading v's: for "v1.2.3" the search returns 1 and "1.2.3" is left. If there is nothing
  // but v's, or nothing at all, the search returns npos, and min() limits the cut to the whole
  // text, which keeps remove_prefix within its range.
  bare.remove_prefix(std::min(bare.find_first_not_of('v'), bare.size()));
  auto version = semver::parse(bare);
  if (!version) {
    return unexpected(UpdaterError{UpdaterErrorKind::release_mismatch,
                                   "The signed release has an unreadable version: " + version.error()});
  }
  const OfferedRelease offered{*version, installed_version, settings.platform_keys};
  VELMOR_TRY_STATUS(check_release_claims(*claims, offered));
  return std::move(*version);
}

// A folder of root's beside the installed program, removed with what it holds unless
// released.
class WorkFolder {
 public:
  static expected<WorkFolder, UpdaterError> make(const fs::path& beside) {
    // In the same parent folder as the installed program, so that the swap can be a rename and can
    // name both sides relative to one descriptor. For /opt/velmor the result looks like
    // /opt/.velmor-update-root-AbC123; mkdtemp writes the last six characters into `pattern`
    // itself.
    std::string pattern = (beside.parent_path() / ".velmor-update-root-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return unexpected(system_error("no folder for the release beside the installed one"));
    ::chmod(pattern.c_str(), 0755);
    return WorkFolder(fs::path(pattern));
  }
  // Leaves the source with an empty path, which its destructor skips. Without that, returning the
  // object through `expected` could delete the folder while it is still in use.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing; the result is dropped, so
    // leftovers do not turn a finished update into a failure.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The new release in the place of the installed one, by names inside the folder that
// holds both (which no one else can change), in one step where the file system can.
expected<void, UpdaterError> swap_into_place(int parent, const std::string& installed_name,
                                             const std::string& new_name, const std::string& old_name) {
#if defined(__linux__)
  // Exchanges the two names atomically, so the installed name exists at every moment.
  if (::renameat2(parent, new_name.c_str(), parent, installed_name.c_str(), RENAME_EXCHANGE) == 0) {
    // The previous release now has the new one's name, inside the work folder.
    return {};
  }
  // These errors mean that the kernel or the file system has no exchange, and the two renames
  // below take over. Any other error ends here with both folders where they were.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return unexpected(system_error("the swap failed"));
#elif defined(__APPLE__)
  if (::renameatx_np(parent, new_name.c_str(), parent, installed_name.c_str(), RENAME_SWAP) == 0) return {};
  if (errno != EINVAL && errno != ENOTSUP) return unexpected(system_error("the swap failed"));
#endif
  // From here until the next rename succeeds, nothing lies at the installed name.
  if (::renameat(parent, installed_name.c_str(), parent, old_name.c_str()) != 0) {
    return unexpected(system_error("the installed release could not be moved aside"));
  }
  if (::renameat(parent, new_name.c_str(), parent, installed_name.c_str()) != 0) {
    // Captured before the previous release is moved back, because that call may overwrite errno.
    const UpdaterError error = system_error("the new release could not be moved into place");
    (void)::renameat(parent, old_name.c_str(), parent, installed_name.c_str());
    return unexpected(error);
  }
  // The previous release is now at old_name, in the caller's work folder, which goes.
  return {};
}

}  // namespace

// The result is relative to the installed program's folder.
std::string_view update_helper_path(InstalledShape shape) {
  return shape == InstalledShape::app_bundle ? "Contents/Helpers/velmor-update-helper" : platform::layout_update_helper;
}

// The order must match the indexes in read_administrator_install.
std::vector<std::string> administrator_install_arguments(const AdministratorInstall& install) {
  return {install.installed.string(), install.archive.string(), install.signature, install.identity};
}

std::optional<AdministratorInstall> read_administrator_install(std::span<const std::string_view> arguments) {
  // The span excludes the program's own name; main passes the arguments from argv[1] on.
  if (arguments.size() != 4) return std::nullopt;
  AdministratorInstall install{fs::path(arguments[0]), fs::path(arguments[1]), std::string(arguments[2]),
                               std::string(arguments[3])};
  // The path tests leave one spelling that can be split into parent and name: "/" has no relative
  // part, "/opt/velmor/" has an empty filename, and "/opt/x/../velmor" differs from its normal
  // form. The identity is limited in length but not parsed, since it is later compared as a whole
  // with folder_identity.
  if (!install.installed.is_absolute() || !install.archive.is_absolute() || !install.installed.has_relative_path() ||
      install.installed.filename().empty() || install.installed.lexically_normal() != install.installed ||
      install.signature.empty() || install.signature.size() > max_signature_bytes || install.identity.size() > 64) {
    return std::nullopt;
  }
  return install;
}

std::string folder_identity(const fs::path& path) {
  struct stat st {};
  // Every lstat failure gives "missing", not just an absent folder. A link is reported by its own
  // inode, so replacing the folder with a link to it changes the identity.
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

TrustedWriters platform_trusted_writers() {
#if defined(__APPLE__)
  const char* administrators = "admin";
#else
  const char* administrators = "root";
#endif
  TrustedWriters trusted;
  // If the group does not exist, `group` stays empty and trusted_status accepts no group-writable
  // folder.
  if (const struct group* g = ::getgrnam(administrators)) trusted.group = g->gr_gid;
  return trusted;
}

expected<void, UpdaterError> check_trusted_path(const fs::path& path, const TrustedWriters& trusted) {
  if (!path.is_absolute()) return unexpected(refused(quoted_name(path.string()) + " is not an absolute path"));
  Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::path walked = "/";
  // Looks at the open descriptor, not the path, so the folder that is judged is the same one the
  // next openat starts from.
  auto check = [&](const Descriptor& fd) -> expected<void, UpdaterError> {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unexpected(system_error(quoted_name(walked.string())));
    if (!trusted_status(st, trusted)) {
      return unexpected(refused(quoted_name(walked.string()) + " may be changed by others than the administrators"));
    }
    return {};
  };
  if (!folder) return unexpected(system_error("/"));
  VELMOR_TRY_STATUS(check(folder));
  // For /opt/velmor this checks "/", then "/opt", then "/opt/velmor"; the last component is held
  // to the same rule as those above it.
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return unexpected(refused(quoted_name(path.string()) + " is not a plain path"));
    walked /= part;
    // Each step without following a link: a link could lead anywhere.
    Descriptor next(::openat(folder.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!next) return unexpected(system_error(quoted_name(walked.string())));
    VELMOR_TRY_STATUS(check(next));
    folder = std::move(next);
  }
  return {};
}

expected<void, UpdaterError> install_release_as_administrator(const AdministratorInstall& install,
                                                              const HelperSettings& settings) {
  const fs::path parent = install.installed.parent_path();
  const std::string installed_name = install.installed.filename().string();
  // Comes first because the later steps look names up in this folder by path, which means
  // something only if other users cannot rename entries there.
  VELMOR_TRY_STATUS(check_trusted_path(parent, settings.trusted));
  Descriptor parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent_fd) return unexpected(system_error(quoted_name(parent.string())));

  // The installed folder: the one the program saw, root's, and all Velmor.
  if (folder_identity(install.installed) != install.identity) {
    return unexpected(refused(quoted_name(install.installed.string()) + " is not the folder that was checked"));
  }
  // Extends the check from the parent to the installed folder itself. It also stops the case where
  // the identity passed in and the one found are both "missing", since opening the folder then
  // fails.
  VELMOR_TRY_STATUS(check_trusted_path(install.installed, settings.trusted));
  // After the swap the previous folder is deleted with all its contents, so a file that is not the
  // release's own would be lost with it.
  VELMOR_TRY_STATUS(check_holds_only_its_files(install.installed, settings.shape));
  VELMOR_TRY(const semver::Version installed_version, release_folder_version(install.installed, settings.shape));

  // Read once: the bytes that are verified are the same bytes that are unpacked, and a later
  // change to the file on disk has no effect.
  VELMOR_TRY(const std::string archive, read_archive(install.archive));
  VELMOR_TRY(const semver::Version version, signed_release(bytes_of(archive), install, settings, installed_version));

  // Unpacked by root, beside the installed program: what is installed is root's own,
  // and no descriptor of the user's reaches it.
  ::umask(022);
  // Every return from here on removes this folder through its destructor.
  VELMOR_TRY(const WorkFolder work, WorkFolder::make(install.installed));
  // One level down, which leaves the name "old" free beside it for the two-rename swap.
  const fs::path unpacked = work.path() / "new";
  if (::mkdir(unpacked.c_str(), 0755) != 0) return unexpected(system_error("no folder for the release"));
  VELMOR_TRY_STATUS(unpack_bundle_archive(bytes_of(archive), unpacked));
  VELMOR_TRY_STATUS(
      check_unpacked_release(unpacked, settings.shape, {version, installed_version, settings.program_name}));
  // Checked once more right before the swap: the folder must still be the one.
  if (folder_identity(install.installed) != install.identity) {
    return unexpected(refused(quoted_name(install.installed.string()) + " is not the folder that was checked"));
  }
  // Names relative to `parent_fd`, such as ".velmor-update-root-AbC123/new". `work` is destroyed
  // after the swap has returned, and the previous release goes with it.
  const std::string work_name = work.path().filename().string();
  return swap_into_place(parent_fd.get(), installed_name, work_name + "/new", work_name + "/old");
}

}  // namespace velmor::updates

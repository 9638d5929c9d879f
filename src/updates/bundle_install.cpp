#include "updates/bundle_install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/error.h"
#include "updates/administrator_install.h"
#include "updates/archive_unpack.h"

extern char** environ;

namespace velmor::updates {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

class SystemMoves final : public BundleMoves {
 public:
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
  }

  std::error_code exchange(const fs::path& a, const fs::path& b) override {
#if defined(__linux__)
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? std::error_code()
                                                                                      : last_error();
#elif defined(__APPLE__)
    return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? std::error_code() : last_error();
#else
    (void)a, (void)b;
    return std::make_error_code(std::errc::operation_not_supported);
#endif
  }

  bool may_write(const fs::path& folder) override {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }
};

UpdaterError io_failure(std::string text) { return UpdaterError{UpdaterErrorKind::io, std::move(text)}; }

// `bytes` as a new file at `path`, which must not exist yet.
expected<void, UpdaterError> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(io_failure(std::strerror(errno)));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      return unexpected(io_failure(why));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return unexpected(io_failure(std::strerror(errno)));
  return {};
}

// The errors by which a file system says that it cannot swap two paths at all, as
// opposed to refusing this swap: only these lead to the two moves.
bool cannot_exchange(std::error_code error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
         error == std::errc::not_supported || error == std::errc::operation_not_supported;
}

// Makes every folder under `folder` writable by us, so that a bundle with read-only
// folders can be removed.
void open_up(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  (void)::chmod(folder.c_str(), st.st_mode | S_IRWXU);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) open_up(entry.path());
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  open_up(path);
  fs::remove_all(path, ec);
}

// Temporary folders are named "<prefix><pid>-XXXXXX" (with a leading "." beside the
// bundle): the pid tells a later process whether the install that made one has ended.
constexpr std::string_view update_prefix = "velmor-update-";
constexpr std::string_view backup_prefix = backup_folder_prefix;

// A temporary folder of the install, removed with its contents on the way out unless
// it holds the only copy of the previous bundle.
class TemporaryFolder {
 public:
  static expected<TemporaryFolder, UpdaterError> make(const fs::path& in, bool hidden, std::string_view prefix) {
    std::string pattern =
        (in / ((hidden ? "." : "") + std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return unexpected(io_failure(std::strerror(errno)));
    return TemporaryFolder(fs::path(pattern));
  }
  TemporaryFolder(TemporaryFolder&& other) noexcept
      : path_(std::move(other.path_)), keep_(std::exchange(other.keep_, true)) {}
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder() {
    if (!keep_) remove_tree(path_);
  }

  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  bool keep_ = false;
};

// "touch" on the install location, so that the desktop notices the new bundle; its
// outcome does not matter. Started by absolute path: PATH does not choose it.
void touch(const fs::path& location) {
  std::string program = "/usr/bin/touch", name = "touch", target = location.string();
  char* argv[] = {name.data(), target.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Replacing the installed bundle by the one unpacked beside it, in its own folder.
class Replacement {
 public:
  Replacement(const BundleInstall& install, BundleMoves& moves, const fs::path& extracted)
      : install_(install), moves_(moves), extracted_(extracted) {}

  expected<InstalledRelease, UpdaterError> run() {
    const fs::path& location = install_.install_location;
    const std::error_code exchanged = moves_.exchange(extracted_, location);
    if (!exchanged) {
      step(InstallStep::swapped);
      return keep_previous();
    }
    if (!cannot_exchange(exchanged)) return unexpected(io_failure(exchanged.message()));
    return two_moves();
  }

 private:
  void step(InstallStep s) const {
    if (install_.at_step) install_.at_step(s);
  }

  // After the swap the extraction folder's name holds the previous bundle: it moves into
  // a backup folder of its own, kept until the new program has started. Should that
  // fail, the previous bundle goes with the extraction folder, as it did before there
  // was a way back.
  expected<InstalledRelease, UpdaterError> keep_previous() {
    auto backup = TemporaryFolder::make(install_.install_location.parent_path(), true, backup_prefix);
    if (!backup) return InstalledRelease{};
    if (moves_.rename(extracted_, backup->path() / previous_bundle_name)) return InstalledRelease{};
    backup->keep();
    return InstalledRelease{backup->path()};
  }

  // The installed bundle moves into a backup folder beside it, then the new one into
  // its place. Beside it, a process killed in between leaves the previous bundle on
  // its own volume, where the next start puts it back (sweep_interrupted_installs).
  expected<InstalledRelease, UpdaterError> two_moves() {
    const fs::path& location = install_.install_location;
    VELMOR_TRY(TemporaryFolder backup, TemporaryFolder::make(location.parent_path(), true, backup_prefix));
    const fs::path previous = backup.path() / previous_bundle_name;
    if (const std::error_code moved_out = moves_.rename(location, previous)) {
      return unexpected(io_failure(moved_out.message()));
    }
    step(InstallStep::swapped);
    if (const std::error_code moved_in = moves_.rename(extracted_, location)) {
      restore(backup, previous);
      return unexpected(io_failure(moved_in.message()));
    }
    backup.keep();
    return InstalledRelease{backup.path()};
  }

  // Puts the previous bundle back. Should that fail too, it stays where it is, and the
  // log says where.
  void restore(TemporaryFolder& backup, const fs::path& previous) {
    const fs::path& location = install_.install_location;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(location, ec))) remove_tree(location);
    if (const std::error_code back = moves_.rename(previous, location)) {
      backup.keep();
      diag("update install: the previous bundle could not be put back (" + back.message() + "); it is kept at " +
           quoted_name(previous.string()));
    }
  }

  const BundleInstall& install_;
  BundleMoves& moves_;
  const fs::path& extracted_;
};

// The archive unpacked into `folder`, which must then be the release that was offered:
// what the archive holds is the publisher's, but which release it is, and for which
// platform, the program reads for itself before anything is replaced.
expected<void, UpdaterError> unpack_and_check(std::span<const std::uint8_t> archive, const fs::path& folder,
                                              const BundleInstall& install) {
  VELMOR_TRY_STATUS(unpack_bundle_archive(archive, folder));
  return check_unpacked_release(folder, install.installed_shape,
                                {install.offered_version, install.running_version,
                                 install.running.path.filename().string()});
}

// The parent folder is not ours to write: the update helper inside the installed
// program, run as root after an administrator's approval, installs the archive after
// checks of its own. It is handed the archive as a file in the temporary folder.
expected<InstalledRelease, UpdaterError> install_through_administrator(std::span<const std::uint8_t> archive,
                                                                       const BundleInstall& install) {
  const fs::path helper = install.install_location / update_helper_path(install.installed_shape);
  auto trusted = install.check_helper ? install.check_helper(helper)
                                      : check_trusted_path(helper, platform_trusted_writers());
  if (!trusted) {
    return unexpected(io_failure("the update helper " + quoted_name(helper.string()) +
                                 " is not the administrators' own (" + trusted.error().message + ")"));
  }
  VELMOR_TRY(const TemporaryFolder handed, TemporaryFolder::make(install.temporary_folder, false, update_prefix));
  // Readable by root alone would do; the folder is ours, made for this install only.
  const fs::path file = handed.path() / "release.tar.gz";
  VELMOR_TRY_STATUS(write_new_file(file, archive));
  if (install.at_step) install.at_step(InstallStep::unpacked);
  const AdministratorInstall request{install.install_location, file, install.signature,
                                     folder_identity(install.install_location)};
  const platform::PrivilegedCommand command{helper, administrator_install_arguments(request)};
  Status ran = install.run_as_administrator ? install.run_as_administrator(command) : fail("no administrator");
  if (!ran) {
    diag("update install: the update helper did not install the release: " + ran.error().message);
    return unexpected(io_failure(std::string(administrator_move_failed)));
  }
  return InstalledRelease{};
}

// The pid in the name of one of our temporary folders, if it is one.
std::optional<pid_t> install_folder_pid(std::string_view name) {
  if (name.starts_with('.')) name.remove_prefix(1);
  if (name.starts_with(update_prefix)) name.remove_prefix(update_prefix.size());
  else if (name.starts_with(backup_prefix)) name.remove_prefix(backup_prefix.size());
  else return std::nullopt;
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  pid_t pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool process_runs(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

BundleMoves& system_moves() {
  static SystemMoves moves;
  return moves;
}

fs::path temporary_folder(const platform::Environment& environment) {
  if (auto value = environment("TMPDIR"); value && !value->empty()) return fs::path(*value);
  return "/tmp";
}

expected<InstalledRelease, UpdaterError> install_bundle(std::span<const std::uint8_t> archive,
                                                        const BundleInstall& install) {
  VELMOR_TRY_STATUS(check_install_location(install.install_location, install.installed_shape, install.running));
  BundleMoves& moves = install.moves ? *install.moves : system_moves();
  const fs::path parent = install.install_location.parent_path();
  // Only a folder that we cannot write calls for an administrator: a refusal anywhere
  // else (a bundle of ours made read-only, say) is no reason to run anything as root.
  if (!moves.may_write(parent)) return install_through_administrator(archive, install);

  // Unpacked beside the installed bundle: on its volume, so that the replacement is a
  // rename, and never in a folder that the system purges.
  VELMOR_TRY(const TemporaryFolder extraction, TemporaryFolder::make(parent, true, update_prefix));
  VELMOR_TRY_STATUS(unpack_and_check(archive, extraction.path(), install));
  if (install.at_step) install.at_step(InstallStep::unpacked);

  auto replaced = Replacement(install, moves, extraction.path()).run();
  if (!replaced) return replaced;

  touch(install.install_location);
  if (install.at_step) install.at_step(InstallStep::cleaning_up);
  return replaced;
}

void remove_bundle_tree(const fs::path& path) { remove_tree(path); }

void remove_kept_backups(const fs::path& install_location, pid_t pid) {
  const uid_t us = ::geteuid();
  std::error_code ec;
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(install_location.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    struct stat st {};
    if (!name.starts_with("." + std::string(backup_prefix)) || install_folder_pid(name) != pid) continue;
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != us) continue;
    kept.push_back(entry.path());
  }
  for (const auto& folder : kept) {
    // Renamed first, in one step, to the name of an update's leftovers (which the next
    // start's sweep removes should this one be cut short): whoever waits for the backup
    // to go sees it gone at once, never half removed.
    fs::path leftover = folder.parent_path() / ("." + std::string(update_prefix) +
                                                folder.filename().string().substr(1 + backup_prefix.size()));
    if (::rename(folder.c_str(), leftover.c_str()) != 0) leftover = folder;
    remove_tree(leftover);
  }
}

void sweep_interrupted_installs(const fs::path& install_location, const fs::path& temporary_folder) {
  const uid_t us = ::geteuid();
  for (const fs::path& folder : {install_location.parent_path(), temporary_folder}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      const auto pid = install_folder_pid(name);
      struct stat st {};
      if (!pid || process_runs(*pid)) continue;
      if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != us) continue;
      // A backup beside an empty install location holds the only copy of the bundle.
      const fs::path previous = entry.path() / previous_bundle_name;
      if (folder == install_location.parent_path() && fs::is_directory(fs::symlink_status(previous, ec)) &&
          !fs::exists(fs::symlink_status(install_location, ec))) {
        if (::rename(previous.c_str(), install_location.c_str()) != 0) continue;
        diag("update install: put back the previous bundle that an interrupted install left at " +
             quoted_name(previous.string()));
      }
      remove_tree(entry.path());
    }
  }
}

}  // namespace velmor::updates

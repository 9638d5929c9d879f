#include "updates/bundle_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/diagnostics.h"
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
};

UpdaterError io_failure(std::string text) { return UpdaterError{UpdaterErrorKind::io, std::move(text)}; }

bool permission_denied(std::error_code error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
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

// A temporary folder of the install, removed with its contents on the way out unless
// it holds the only copy of the previous bundle.
class TemporaryFolder {
 public:
  static expected<TemporaryFolder, UpdaterError> make(const fs::path& in, const char* prefix) {
    std::string pattern = (in / (std::string(prefix) + "XXXXXX")).string();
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

class Replacement {
 public:
  Replacement(const BundleInstall& install, TemporaryFolder& backup, const fs::path& extracted)
      : install_(install),
        moves_(install.moves ? *install.moves : system_moves()),
        backup_(backup),
        extracted_(extracted),
        previous_(backup.path() / previous_bundle_name) {}

  expected<void, UpdaterError> run() {
    const fs::path& location = install_.install_location;
    if (!moves_.exchange(extracted_, location)) {
      step(InstallStep::swapped);
      // The extraction folder's name now holds the previous bundle. Where it ends
      // does not matter to the user any more: the new bundle is in place.
      (void)moves_.rename(extracted_, previous_);
      return {};
    }
    // The file system cannot swap (or refused for a reason the moves below will meet
    // again): the installed bundle moves out first.
    if (const std::error_code moved_out = moves_.rename(location, previous_)) {
      if (permission_denied(moved_out)) return as_administrator();
      return unexpected(io_failure(moved_out.message()));
    }
    step(InstallStep::swapped);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(location, ec))) remove_tree(location);
    if (const std::error_code moved_in = moves_.rename(extracted_, location)) {
      restore();
      return unexpected(io_failure(moved_in.message()));
    }
    return {};
  }

 private:
  void step(InstallStep s) const {
    if (install_.at_step) install_.at_step(s);
  }

  expected<void, UpdaterError> as_administrator() {
    if (!install_.move_as_administrator || !install_.move_as_administrator(extracted_, install_.install_location)) {
      return unexpected(io_failure(std::string(administrator_move_failed)));
    }
    return {};
  }

  // Puts the previous bundle back. Should that fail too, it stays where it is, and the
  // log says where.
  void restore() {
    const fs::path& location = install_.install_location;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(location, ec))) remove_tree(location);
    if (const std::error_code back = moves_.rename(previous_, location)) {
      backup_.keep();
      diag("update install: the previous bundle could not be put back (" + back.message() + "); it is kept at " +
           quoted_name(previous_.string()));
    }
  }

  const BundleInstall& install_;
  BundleMoves& moves_;
  TemporaryFolder& backup_;
  const fs::path& extracted_;
  const fs::path previous_;
};

}  // namespace

BundleMoves& system_moves() {
  static SystemMoves moves;
  return moves;
}

fs::path temporary_folder(const platform::Environment& environment, const fs::path& install_location,
                          InstalledShape shape) {
  if (shape == InstalledShape::linux_layout) return install_location.parent_path();
  if (auto value = environment("TMPDIR"); value && !value->empty()) return fs::path(*value);
  return "/tmp";
}

expected<void, UpdaterError> install_bundle(std::span<const std::uint8_t> archive, const BundleInstall& install) {
  if (auto owned = check_install_location(install.install_location, install.installed_shape, install.running); !owned) {
    return owned;
  }
  auto backup = TemporaryFolder::make(install.temporary_folder, "velmor-backup-");
  if (!backup) return unexpected(std::move(backup).error());
  auto extraction = TemporaryFolder::make(install.temporary_folder, "velmor-update-");
  if (!extraction) return unexpected(std::move(extraction).error());

  if (auto unpacked = unpack_bundle_archive(archive, extraction->path()); !unpacked) return unpacked;
  if (install.at_step) install.at_step(InstallStep::unpacked);

  if (auto replaced = Replacement(install, *backup, extraction->path()).run(); !replaced) return replaced;

  touch(install.install_location);
  if (install.at_step) install.at_step(InstallStep::cleaning_up);
  return {};
}

}  // namespace velmor::updates

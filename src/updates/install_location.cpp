#include "updates/install_location.h"

#include <sys/stat.h>

#include <string>

namespace velmor::updates {
namespace {

namespace fs = std::filesystem;

UpdaterError not_replaced(const fs::path& location, std::string_view why) {
  return UpdaterError{UpdaterErrorKind::io, quoted_name(location.string()) + " " + std::string(why) + ": it is not replaced"};
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// The program's folder inside an installed program of that shape.
fs::path program_folder(const fs::path& location, InstalledShape shape) {
  return shape == InstalledShape::app_bundle ? location / "Contents" / "MacOS" : location / platform::layout_bin_folder;
}

}  // namespace

expected<fs::path, UpdaterError> install_location_for(const fs::path& executable, InstalledShape shape) {
  fs::path folder = executable.parent_path();
  if (folder.empty()) return unexpected(UpdaterError::extract_path());
  int levels = 0;
  if (shape == InstalledShape::app_bundle && folder.string().find("Contents/MacOS") != std::string::npos) levels = 2;
  if (shape == InstalledShape::linux_layout && folder.filename() == platform::layout_bin_folder) levels = 1;
  for (int level = 0; level < levels; ++level) {
    if (!folder.has_relative_path()) return unexpected(UpdaterError::extract_path());
    folder = folder.parent_path();
    if (folder.empty()) return unexpected(UpdaterError::extract_path());
  }
  return folder;
}

expected<void, UpdaterError> check_install_location(const fs::path& location, InstalledShape shape,
                                                    const RunningFile& running) {
  switch (shape) {
    case InstalledShape::app_bundle:
      if (location.extension() != ".app" || !is_folder(location / "Contents" / "MacOS")) {
        return unexpected(not_replaced(location, "is not an application bundle (a .app folder with Contents/MacOS)"));
      }
      break;
    case InstalledShape::linux_layout:
      if (!platform::is_layout_root(location)) {
        return unexpected(
            not_replaced(location, "is not an installed Velmor (it has no " + std::string(platform::layout_marker) + ")"));
      }
      break;
  }
  // The running program must be the file in that folder: a program started through a
  // copy or a link elsewhere, or one whose file an update has already replaced, does not
  // own the folder.
  struct stat st {};
  const fs::path inside = program_folder(location, shape) / running.path.filename();
  if (!running.identity || running.path.filename().empty() || ::stat(inside.c_str(), &st) != 0 ||
      platform::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} !=
          *running.identity) {
    return unexpected(not_replaced(location, "does not hold the running program"));
  }
  // A folder that also holds what is not ours (the program installed at a prefix like
  // /usr/local, beside other software; files a person put there) is never replaced:
  // whatever is not in the release's own list would be lost.
  return check_holds_only_its_files(location, shape);
}

expected<RunningFile, UpdaterError> running_file(platform::ProcessInfo& process) {
  auto path = process.executable_path();
  if (!path) return unexpected(UpdaterError{UpdaterErrorKind::io, path.error().message});
  auto identity = process.executable_identity();
  return RunningFile{std::move(*path), identity ? std::optional(*identity) : std::nullopt};
}

}  // namespace velmor::updates

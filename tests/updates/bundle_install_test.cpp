// Replacing the installed bundle: every outcome leaves a whole bundle at the install
// location, and a process killed at any step that touches the disk does too.
#include "updates/bundle_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <map>
#include <optional>

#include "bundle_fixtures.h"
#include "updates/archive_unpack.h"

namespace velmor::updates {
namespace {

using namespace testing;

using Tree = std::map<std::string, std::string>;

// An installed program of each shape: what is installed (6.0.3) and the release (6.0.4).
struct Shape {
  const char* name;
  InstalledShape shape;
  std::string folder;   // the install location's name
  std::string program;  // the program's path inside it
  Tree old_files;
  std::vector<Entry> release;
};

const Shape linux_layout{"linux layout",
                         InstalledShape::linux_layout,
                         "velmor",
                         layout_program,
                         {{layout_program, "old program"},
                          {layout_marker_file, "ai.velmor.app\n"},
                          {"lib/velmor/libvelmor-page-bridge.so", "old bridge"}},
                         {folder("velmor/"), folder("velmor/bin/"), file("velmor/bin/velmor", "new program", 0755),
                          folder("velmor/share/"), folder("velmor/share/velmor/"),
                          file("velmor/" + layout_marker_file, "ai.velmor.app\n"), folder("velmor/lib/velmor/"),
                          file("velmor/lib/velmor/libvelmor-page-bridge.so", "new bridge")}};

const Shape app_bundle{"app bundle",
                       InstalledShape::app_bundle,
                       "Velmor.app",
                       "Contents/MacOS/velmor",
                       {{"Contents/MacOS/velmor", "old program"}, {"Contents/Resources/version.txt", "6.0.3"}},
                       {folder("Velmor.app/"), folder("Velmor.app/Contents/"), folder("Velmor.app/Contents/MacOS/"),
                        file("Velmor.app/Contents/MacOS/velmor", "new program", 0755),
                        folder("Velmor.app/Contents/Resources/", 0755),
                        file("Velmor.app/Contents/Resources/version.txt", "6.0.4")}};

const Shape& this_platform = this_platform_shape == InstalledShape::app_bundle ? app_bundle : linux_layout;

std::vector<std::uint8_t> new_release(const Shape& shape = this_platform) { return make_archive(shape.release); }

Tree unpacked(const Shape& shape) {
  ScratchFolder s;
  EXPECT_TRUE(unpack_bundle_archive(new_release(shape), s.path()));
  return contents(s.path());
}

struct Installed {
  const Shape& shape;
  ScratchFolder scratch;
  fs::path location = scratch / ("Apps/" + shape.folder);
  fs::path temporary = scratch / "tmp";
  Tree before;

  explicit Installed(const Shape& s = this_platform) : shape(s) {
    write_bundle(location, shape.old_files);
    fs::create_directory(temporary);
    before = contents(location);
  }

  BundleInstall install() const {
    BundleInstall install;
    install.install_location = location;
    install.temporary_folder = temporary;
    install.installed_shape = shape.shape;
    install.running = running_from(location / shape.program);
    return install;
  }
};

enum class Holds { old_bundle, new_bundle, nothing };

TEST(InstallBundle, OutcomesLeaveAWholeBundleInPlace) {
  using std::errc;
  struct Case {
    const char* name;
    std::optional<errc> exchange_error;
    std::map<int, errc> rename_errors;
    std::optional<Status> administrator;  // what the administrator move answers, if one is offered
    std::string outcome;
    Holds holds;
    bool backup_kept = false;
  } cases[] = {
      {"swapped in one step", std::nullopt, {}, std::nullopt, "ok", Holds::new_bundle},
      {"no swap on this file system: two moves", errc::invalid_argument, {}, std::nullopt, "ok", Holds::new_bundle},
      {"another volume", errc::cross_device_link, {{0, errc::cross_device_link}}, std::nullopt,
       "Invalid cross-device link", Holds::old_bundle},
      {"permission denied, then approved", errc::permission_denied, {{0, errc::permission_denied}}, Status(), "ok",
       Holds::new_bundle},
      {"permission denied, then cancelled", errc::permission_denied, {{0, errc::permission_denied}},
       Status(fail("cancelled")), "Failed to move the new app into place", Holds::old_bundle},
      {"not permitted, and no administrator", errc::operation_not_permitted, {{0, errc::operation_not_permitted}},
       std::nullopt, "Failed to move the new app into place", Holds::old_bundle},
      {"the second move fails: the first is undone", errc::invalid_argument, {{1, errc::io_error}}, std::nullopt,
       "Input/output error", Holds::old_bundle},
      {"the undo fails too: the backup stays", errc::invalid_argument, {{1, errc::io_error}, {2, errc::io_error}},
       std::nullopt, "Input/output error", Holds::nothing, true},
  };
  const Tree new_tree = unpacked(this_platform);
  for (const auto& c : cases) {
    Installed installed;
    ScriptedMoves moves;
    moves.exchange_error = c.exchange_error;
    moves.rename_errors = c.rename_errors;
    BundleInstall install = installed.install();
    install.moves = &moves;
    std::vector<std::pair<fs::path, fs::path>> administrator_moves;
    if (c.administrator) {
      install.move_as_administrator = [&](const fs::path& extracted, const fs::path& location) {
        administrator_moves.emplace_back(extracted, location);
        if (!*c.administrator) return *c.administrator;
        fs::remove_all(location);
        fs::rename(extracted, location);
        return Status();
      };
    }
    ::testing::internal::CaptureStderr();
    auto result = install_bundle(new_release(), install);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result ? std::string("ok") : result.error().message, c.outcome) << c.name;

    const Tree expected = c.holds == Holds::new_bundle   ? new_tree
                          : c.holds == Holds::old_bundle ? installed.before
                                                         : Tree{};
    EXPECT_EQ(contents(installed.location), expected) << c.name;

    if (c.administrator) {
      ASSERT_EQ(administrator_moves.size(), 1u) << c.name;
      EXPECT_EQ(administrator_moves[0].first.parent_path(), installed.temporary) << c.name;
      EXPECT_EQ(administrator_moves[0].second, installed.location) << c.name;
    }
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(installed.temporary)) left.push_back(entry.path());
    if (c.backup_kept) {
      ASSERT_EQ(left.size(), 1u) << c.name;
      EXPECT_EQ(contents(left[0] / "current_app"), installed.before) << c.name;
      EXPECT_EQ(log, "[velmor] update install: the previous bundle could not be put back (Input/output error); it is "
                     "kept at " + quoted_name((left[0] / "current_app").string()) + "\n")
          << c.name;
    } else {
      EXPECT_TRUE(left.empty()) << c.name << ": " << (left.empty() ? "" : left[0].string());
      EXPECT_EQ(log, "") << c.name;
    }
  }
}

TEST(InstallBundle, TheNewBundleIsTouched) {
  Installed installed;
  ASSERT_TRUE(install_bundle(new_release(), installed.install()));
  struct stat st {};
  ASSERT_EQ(::stat(installed.location.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1700000000 + 3600);  // not the archive's time any more
}

TEST(InstallBundle, ABrokenArchiveChangesNothing) {
  Installed installed;
  auto archive = new_release();
  archive.resize(archive.size() - 30);
  auto result = install_bundle(archive, installed.install());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("the update archive cannot be read: ")) << result.error().message;
  EXPECT_EQ(contents(installed.location), installed.before);
  EXPECT_TRUE(fs::is_empty(installed.temporary));
}

TEST(InstallBundle, ABundleOnAnotherVolumeFailsWithTheCrossDeviceError) {
  // /dev/shm is a memory file system of its own on most Linux machines.
  struct stat shm {}, tmp {};
  ScratchFolder installed_side;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(installed_side.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second volume at /dev/shm";
  }
  ScratchFolder temporary("/dev/shm");
  const fs::path location = installed_side / this_platform.folder;
  write_bundle(location, this_platform.old_files);
  const Tree before = contents(location);
  BundleInstall install;
  install.install_location = location;
  install.temporary_folder = temporary.path();
  install.running = running_from(location / this_platform.program);
  auto result = install_bundle(new_release(), install);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Invalid cross-device link");
  EXPECT_EQ(contents(location), before);
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(InstallBundle, TheTemporaryFolderIsOnTheInstalledProgramsVolume) {
  auto env = [](std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
      auto it = values.find(std::string(name));
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  };
  const fs::path bundle = "/Applications/Velmor.app", layout = "/home/ada/.local/share/velmor";
  EXPECT_EQ(temporary_folder(env({{"TMPDIR", "/var/tmp/x"}}), bundle, InstalledShape::app_bundle), "/var/tmp/x");
  EXPECT_EQ(temporary_folder(env({{"TMPDIR", ""}}), bundle, InstalledShape::app_bundle), "/tmp");
  EXPECT_EQ(temporary_folder(env({}), bundle, InstalledShape::app_bundle), "/tmp");
  // Beside the layout, whatever TMPDIR says: /tmp may be another volume than the home.
  EXPECT_EQ(temporary_folder(env({{"TMPDIR", "/var/tmp/x"}}), layout, InstalledShape::linux_layout),
            "/home/ada/.local/share");
}

// The kill test: the install runs in a child process (a fork, gtest's death test) that
// is killed with SIGKILL after each step that touches the disk; for the Linux layout and
// the macOS bundle alike.
TEST(InstallBundleDeathTest, KilledAtAnyStepTheInstallLocationHoldsAWholeBundle) {
  {
    ScratchFolder probe;
    fs::create_directory(probe / "a");
    fs::create_directory(probe / "b");
    if (system_moves().exchange(probe / "a", probe / "b")) GTEST_SKIP() << "this file system cannot swap two paths";
  }
  const std::pair<InstallStep, Holds> steps[] = {
      {InstallStep::unpacked, Holds::old_bundle},
      {InstallStep::swapped, Holds::new_bundle},
      {InstallStep::cleaning_up, Holds::new_bundle},
  };
  for (const Shape* shape : {&linux_layout, &app_bundle}) {
    const Tree new_tree = unpacked(*shape);
    for (const auto& [step, holds] : steps) {
      Installed installed(*shape);
      const auto archive = new_release(*shape);
      EXPECT_EXIT(
          {
            BundleInstall install = installed.install();
            install.at_step = [at = step](InstallStep now) {
              if (now == at) std::raise(SIGKILL);
            };
            (void)install_bundle(archive, install);
            std::_Exit(0);
          },
          ::testing::KilledBySignal(SIGKILL), "")
          << shape->name << " " << static_cast<int>(step);
      EXPECT_EQ(contents(installed.location), holds == Holds::new_bundle ? new_tree : installed.before)
          << shape->name << " " << static_cast<int>(step);
    }
  }
}

}  // namespace
}  // namespace velmor::updates

// Replacing the installed bundle: every outcome leaves a whole bundle at the install
// location, and a process killed at any step that touches the disk does too.
#include "updates/bundle_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <map>
#include <optional>

#include "bundle_fixtures.h"
#include "updates/administrator_install.h"
#include "updates/archive_unpack.h"

namespace velmor::updates {
namespace {

using namespace testing;

using Tree = std::map<std::string, std::string>;

// An installed program of each shape: what is installed (6.0.3) and the release (6.0.4).
struct Shape {
  const char* name;
  InstalledShape shape;
  // Serves both as the install location's last component and as the top folder's name that the
  // release's entries are built with.
  std::string folder;   // the install location's name
  std::string program;  // the program's path inside it
  Tree old_files;
  std::vector<Entry> release;
};

// The two versions differ in version number and in program text, so comparing trees tells an old
// bundle from a new one and shows up a mixture of both.
const Shape linux_layout{"linux layout", InstalledShape::linux_layout, "velmor", layout_program,
                         release_files(InstalledShape::linux_layout, "6.0.3", "old program"),
                         release_entries("velmor", release_files(InstalledShape::linux_layout, "6.0.4", "new program"))};

const Shape app_bundle{"app bundle", InstalledShape::app_bundle, "Velmor.app", "Contents/MacOS/velmor",
                       release_files(InstalledShape::app_bundle, "6.0.3", "old program"),
                       release_entries("Velmor.app", release_files(InstalledShape::app_bundle, "6.0.4", "new program"))};

// Most tests below install only the shape of the machine they run on; the kill test goes through
// both shapes.
const Shape& this_platform = this_platform_shape == InstalledShape::app_bundle ? app_bundle : linux_layout;

std::vector<std::uint8_t> new_release(const Shape& shape = this_platform) { return make_archive(shape.release); }

// What the location should hold after a successful install, made by the real unpacking code
// instead of a list of files. The result is compared directly with the contents of the install
// location, so it has to come out without the archive's top folder. The helper returns a value,
// which rules out ASSERT macros here, hence the EXPECT.
Tree unpacked(const Shape& shape) {
  TempFolder s;
  EXPECT_TRUE(unpack_bundle_archive(new_release(shape), s.path()));
  return contents(s.path());
}

// Members are initialised in the order of declaration: shape and scratch have to stay ahead of
// location and temporary, whose initialisers read them. The shape is held by reference and must
// outlive this object; the ones used here are globals.
struct Installed {
  const Shape& shape;
  TempFolder scratch;
  fs::path location = scratch / ("Apps/" + shape.folder);
  fs::path temporary = scratch / "tmp";
  // Taken once the bundle is on disk and before an install runs, so it is the reference for
  // "nothing changed".
  Tree before;

  explicit Installed(const Shape& s = this_platform) : shape(s) {
    write_bundle(location, shape.old_files);
    fs::create_directory(temporary);
    before = contents(location);
  }

  // Fills in only what each install needs. The moves, the signature, the helper's check, the
  // administrator and the step hook keep their defaults until a test sets them on the returned
  // copy.
  BundleInstall install() const {
    BundleInstall install;
    install.install_location = location;
    install.temporary_folder = temporary;
    install.installed_shape = shape.shape;
    install.running = running_from(location / shape.program);
    install.offered_version = *semver::parse("6.0.4");
    install.running_version = *semver::parse("6.0.3");
    return install;
  }
};

// The value `nothing` is compared as an empty tree, which is what contents() has to give for a
// location where no bundle stands.
enum class Holds { old_bundle, new_bundle, nothing };

// What an install left beside the bundle, other than the bundle itself.
std::vector<fs::path> left_beside(const fs::path& location) {
  // Directory iteration has no defined order, so callers compare the result only where at most one
  // entry is expected.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(location.parent_path())) {
    if (entry.path() != location) left.push_back(entry.path());
  }
  return left;
}

TEST(InstallBundle, OutcomesLeaveAWholeBundleInPlace) {
  using std::errc;
  struct Case {
    const char* name;
    // Read as the error of the one-step exchange, then errors for single moves by their index from
    // zero, then whether the folder is ours to write. So {1, io_error} fails the second of the two
    // moves, and adding {2, io_error} fails the move that would undo the first.
    MoveFailures moves;
    // No value means no administrator callback is set; Status() approves, and a failed status is
    // handed back as the answer. The "permission denied" case offers an approving administrator on
    // purpose, to show that a writable folder does not lead to asking one.
    std::optional<Status> administrator;  // what the administrator move answers, if one is offered
    std::string outcome;
    Holds holds;
    // Set only where the undo fails: the location is then empty and the old bundle survives solely
    // inside the backup folder.
    bool backup_kept = false;
  } cases[] = {
      {"swapped in one step", {std::nullopt, {}, true}, std::nullopt, "ok", Holds::new_bundle},
      {"no swap on this file system (EINVAL): two moves", {errc::invalid_argument, {}, true}, std::nullopt, "ok",
       Holds::new_bundle},
      {"no swap on this file system (ENOSYS): two moves", {errc::function_not_supported, {}, true}, std::nullopt, "ok",
       Holds::new_bundle},
      {"no swap on this file system (ENOTSUP): two moves", {errc::not_supported, {}, true}, std::nullopt, "ok",
       Holds::new_bundle},
      {"a swap refused for another reason is no reason for two moves", {errc::io_error, {}, true}, std::nullopt,
       "Input/output error", Holds::old_bundle},
      {"permission denied in a folder of ours: no administrator", {errc::permission_denied, {}, true}, Status(),
       "Permission denied", Holds::old_bundle},
      {"a folder not ours, approved", {std::nullopt, {}, false}, Status(), "ok", Holds::new_bundle},
      {"a folder not ours, cancelled", {std::nullopt, {}, false}, Status(fail("cancelled")),
       "Failed to move the new app into place", Holds::old_bundle},
      {"a folder not ours, and no administrator", {std::nullopt, {}, false}, std::nullopt,
       "Failed to move the new app into place", Holds::old_bundle},
      {"the second move fails: the first is undone", {errc::invalid_argument, {{1, errc::io_error}}, true},
       std::nullopt, "Input/output error", Holds::old_bundle},
      {"the undo fails too: the backup stays, beside the bundle",
       {errc::invalid_argument, {{1, errc::io_error}, {2, errc::io_error}}, true}, std::nullopt, "Input/output error",
       Holds::nothing, true},
  };
  const Tree new_tree = unpacked(this_platform);
  for (const auto& c : cases) {
    // A fresh bundle for each case, since an install changes the disk and the next case must start
    // from 6.0.3 again.
    Installed installed;
    ScriptedMoves moves(c.moves);
    BundleInstall install = installed.install();
    // The install keeps only a pointer, so `moves` is declared first and lives until the end of
    // the iteration.
    install.moves = &moves;
    install.signature = "the signature";
    // The update helper, as root would run it: it is handed the archive as a file.
    std::vector<platform::PrivilegedCommand> administrator_moves;
    // Accepts whatever helper it is given, so the cases that need an administrator turn on that
    // administrator's answer alone.
    install.check_helper = [](const fs::path&) { return expected<void, UpdaterError>(); };
    if (c.administrator) {
      // The command is recorded before the answer is given, so a cancelled request is counted as
      // well. An approval then really carries out the move, which lets the same check of the
      // location's contents serve both routes.
      install.run_as_administrator = [&](const platform::PrivilegedCommand& command) {
        administrator_moves.push_back(command);
        if (!*c.administrator) return *c.administrator;
        return install_as_the_helper_would(command);
      };
    }
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this one call, so the log compared further down holds
    // nothing but the install's own lines.
    auto result = install_bundle(new_release(), install);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result ? std::string("ok") : result.error().message, c.outcome) << c.name;

    // The expected tree follows from `holds`: the unpacked release, the snapshot taken before the
    // install, or an empty tree.
    const Tree expected = c.holds == Holds::new_bundle   ? new_tree
                          : c.holds == Holds::old_bundle ? installed.before
                                                         : Tree{};
    EXPECT_EQ(contents(installed.location), expected) << c.name;

    // Only a folder that is not ours asks for an administrator, who takes the bundle
    // from the temporary folder.
    ASSERT_EQ(administrator_moves.size(), c.moves.writable ? 0u : c.administrator ? 1u : 0u) << c.name;
    if (!administrator_moves.empty()) {
      const auto& command = administrator_moves[0];
      EXPECT_EQ(command.program, installed.location / "lib/velmor/velmor-update-helper") << c.name;
      ASSERT_EQ(command.arguments.size(), 4u) << c.name;
      EXPECT_EQ(command.arguments[0], installed.location.string()) << c.name;
      // Two levels up from the bundle handed over is the temporary folder: it lies in a working
      // folder of the install's own, as in tmp/<working folder>/<bundle>, and not directly in tmp.
      EXPECT_EQ(fs::path(command.arguments[1]).parent_path().parent_path(), installed.temporary) << c.name;
      EXPECT_EQ(command.arguments[2], install.signature) << c.name;
    }
    // Holds for failures too, even where the undo failed, because the backup is kept beside the
    // bundle and not in here.
    EXPECT_TRUE(fs::is_empty(installed.temporary)) << c.name;
    // A replacement of ours keeps the previous bundle beside the new one until the new
    // program has started; the administrator's replaces root's, which goes.
    const bool previous_kept = result && c.moves.writable;
    const std::vector<fs::path> left = left_beside(installed.location);
    if (c.backup_kept || previous_kept) {
      // An ASSERT, because left[0] is read right after it.
      ASSERT_EQ(left.size(), 1u) << c.name;
      // install_bundle runs in this process, so the name carries the test's own process id. The
      // sweep goes by that id to tell the folder of a running install from that of an ended one.
      EXPECT_TRUE(left[0].filename().string().starts_with(".velmor-backup-" + std::to_string(::getpid()) + "-"))
          << left[0];
      EXPECT_EQ(contents(left[0] / "current_app"), installed.before) << c.name;
      if (previous_kept) {
        EXPECT_EQ(result->previous_backup, left[0]) << c.name;
      }
    }
    if (c.backup_kept) {
      // The whole message is compared, path included: with the location empty, this line is what
      // tells the user where the old bundle is.
      EXPECT_EQ(log, "[velmor] update install: the previous bundle could not be put back (Input/output error); it is "
                     "kept at " + quoted_name((left[0] / "current_app").string()) + "\n")
          << c.name;
    } else if (!previous_kept) {
      EXPECT_TRUE(left.empty()) << c.name << ": " << (left.empty() ? "" : left[0].string());
      // Covers both the cancelled administrator and the absent one. The comparison below works in
      // both directions: the helper's line must be there in these cases and must be missing in the
      // others.
      const bool helper_failed = !c.moves.writable && c.outcome != "ok";
      EXPECT_EQ(log.starts_with("[velmor] update install: the update helper did not install the release: "),
                helper_failed)
          << c.name << ": " << log;
      if (!helper_failed) {
        EXPECT_EQ(log, "") << c.name;
      }
    }
  }
}

TEST(InstallBundle, TheNewBundleIsTouched) {
  Installed installed;
  ASSERT_TRUE(install_bundle(new_release(), installed.install()));
  struct stat st {};
  ASSERT_EQ(::stat(installed.location.c_str(), &st), 0);
  // stat reads the time of the bundle's top folder itself. The bound lies an hour above
  // 1700000000, so a time that was merely carried over with a small offset does not pass.
  EXPECT_GT(st.st_mtime, 1700000000 + 3600);  // not the archive's time any more
}

TEST(InstallBundle, ABrokenArchiveChangesNothing) {
  Installed installed;
  auto archive = new_release();
  // Cuts off the last 30 bytes, so the archive begins normally and breaks only near its end. The
  // checks below show that whatever was unpacked by then is gone from the temporary folder and
  // that the bundle was not touched.
  archive.resize(archive.size() - 30);
  auto result = install_bundle(archive, installed.install());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("the update archive cannot be read: ")) << result.error().message;
  EXPECT_EQ(contents(installed.location), installed.before);
  EXPECT_TRUE(fs::is_empty(installed.temporary));
}

TEST(InstallBundle, ABundleOnAnotherVolumeThanTheTemporaryFolderIsReplacedBesideItself) {
  // /dev/shm is a memory file system of its own on most Linux machines.
  struct stat shm {}, tmp {};
  TempFolder installed_side;
  // Equal device numbers mean one file system, on which the test would prove nothing, so it is
  // skipped instead of passing.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(installed_side.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second volume at /dev/shm";
  }
  // A rename cannot cross file systems (it fails with EXDEV), so a release unpacked here cannot
  // simply be renamed into place.
  TempFolder temporary("/dev/shm");
  const fs::path location = installed_side / this_platform.folder;
  write_bundle(location, this_platform.old_files);
  // Filled in by hand, since Installed puts the bundle and the temporary folder in the same
  // scratch folder.
  BundleInstall install;
  install.install_location = location;
  install.temporary_folder = temporary.path();
  install.running = running_from(location / this_platform.program);
  install.offered_version = *semver::parse("6.0.4");
  install.running_version = *semver::parse("6.0.3");
  auto result = install_bundle(new_release(), install);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(contents(location), unpacked(this_platform));
  EXPECT_TRUE(fs::is_empty(temporary.path()));
  // Exactly the reported backup may remain; a staging folder left beside the bundle would make the
  // lists differ.
  EXPECT_EQ(left_beside(location), std::vector<fs::path>{result->previous_backup});
}

TEST(InstallBundle, TheTemporaryFolderComesFromTMPDIR) {
  // The inner lambda copies the map, because the parameter is gone by the time the returned
  // function is called.
  auto env = [](std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
      auto it = values.find(std::string(name));
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(temporary_folder(env({{"TMPDIR", "/var/tmp/x"}})), "/var/tmp/x");
  // An empty value counts as unset; the same fallback as with no variable at all.
  EXPECT_EQ(temporary_folder(env({{"TMPDIR", ""}})), "/tmp");
  EXPECT_EQ(temporary_folder(env({})), "/tmp");
}

// The kill test: the install runs in a child process (a fork, gtest's death test) that
// is killed with SIGKILL after each step that touches the disk. Then the next start's
// sweep leaves nothing behind but a whole bundle, whichever way the install replaced;
// for the Linux layout and the macOS bundle alike.
TEST(InstallBundleDeathTest, KilledAtAnyStepTheInstallLocationHoldsAWholeBundle) {
  // exchange() returns an error code, so the negation is true when the swap worked. The probe uses
  // a TempFolder, as the installs below do, so it asks the kind of file system they will run on.
  const bool can_swap = [] {
    TempFolder probe;
    fs::create_directory(probe / "a");
    fs::create_directory(probe / "b");
    return !system_moves().exchange(probe / "a", probe / "b");
  }();
  struct Case {
    bool two_moves;
    InstallStep step;
    Holds holds;            // right after the kill
    // The two differ in one case only: with two moves, `swapped` comes after the old bundle has
    // moved out and before the new one moves in. The location is empty at that moment, and the
    // sweep must put the old bundle back from its backup.
    Holds after_the_sweep;  // at the next start
  } cases[] = {
      {false, InstallStep::unpacked, Holds::old_bundle, Holds::old_bundle},
      {false, InstallStep::swapped, Holds::new_bundle, Holds::new_bundle},
      {false, InstallStep::cleaning_up, Holds::new_bundle, Holds::new_bundle},
      {true, InstallStep::unpacked, Holds::old_bundle, Holds::old_bundle},
      {true, InstallStep::swapped, Holds::nothing, Holds::old_bundle},
      {true, InstallStep::cleaning_up, Holds::new_bundle, Holds::new_bundle},
  };
  for (const Shape* shape : {&linux_layout, &app_bundle}) {
  const Tree new_tree = unpacked(*shape);
  auto tree = [&](Holds holds, const Installed& installed) {
    return holds == Holds::new_bundle ? new_tree : holds == Holds::old_bundle ? installed.before : Tree{};
  };
  for (const auto& c : cases) {
    // Without a working swap the install would fall back to two moves, and the one-step
    // expectations would not apply.
    if (!c.two_moves && !can_swap) continue;
    // Made in the parent, while the forked child changes the same folders on disk. The child's
    // death runs no destructor, so the parent afterwards sees exactly what the kill left, and
    // `before` is still right.
    Installed installed(*shape);
    const auto archive = new_release(*shape);
    // Should the chosen step never be reached, the child runs on to _Exit(0), which is not a death
    // by SIGKILL, and the case fails instead of passing unnoticed.
    EXPECT_EXIT(
        {
          ScriptedMoves moves;
          if (c.two_moves) moves.exchange_error = std::errc::invalid_argument;
          BundleInstall install = installed.install();
          install.moves = &moves;
          install.at_step = [at = c.step](InstallStep now) {
            // SIGKILL cannot be caught, so no cleanup code gets to run after the step.
            if (now == at) std::raise(SIGKILL);
          };
          (void)install_bundle(archive, install);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "")
        << shape->name << c.two_moves << static_cast<int>(c.step);
    EXPECT_EQ(contents(installed.location), tree(c.holds, installed)) << shape->name << c.two_moves << static_cast<int>(c.step);
    ::testing::internal::CaptureStderr();
    // By now the child has been waited for, so the process id in its folders' names belongs to an
    // ended process and the sweep may take them.
    sweep_interrupted_installs(installed.location, installed.temporary);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(contents(installed.location), tree(c.after_the_sweep, installed))
        << shape->name << c.two_moves << static_cast<int>(c.step);
    // The sweep also clears the backup of a completed replacement, not only half-finished work.
    EXPECT_TRUE(left_beside(installed.location).empty()) << shape->name << c.two_moves << static_cast<int>(c.step);
  }
  }
}

// The sweep removes only what installs of ended processes left: a live install's
// folders, other names, others' links stay.
TEST(InstallBundle, TheSweepTakesOnlyWhatEndedInstallsLeft) {
  Installed installed;
  // One id of each kind: a process that has ended, one that is running besides this one (the
  // parent), and this process itself.
  const std::string dead = std::to_string(ended_process_id()), live = std::to_string(::getppid()), ours = std::to_string(::getpid());
  const fs::path beside = installed.location.parent_path();
  // Folders beside the bundle begin with a dot, those in the temporary folder do not; the process
  // id stands between prefix and random suffix in both.
  const std::vector<fs::path> swept = {beside / (".velmor-update-" + dead + "-aaaaaa"),
                                       beside / (".velmor-backup-" + dead + "-bbbbbb"),
                                       installed.temporary / ("velmor-update-" + dead + "-cccccc")};
  // Each name is spared for its own reason: a running process's id, our own id, a running id in
  // the temporary folder, and two names that carry no process id at all.
  const std::vector<fs::path> kept = {beside / (".velmor-update-" + live + "-dddddd"),
                                      beside / (".velmor-update-" + ours + "-eeeeee"),
                                      installed.temporary / ("velmor-backup-" + live + "-ffffff"),
                                      installed.temporary / "velmor-update-XYZ123",
                                      installed.temporary / "velmor-update-notes"};
  // The swept folders hold a bundle, so removing them has to go down through their contents.
  for (const auto& folder : swept) write_bundle(folder / "current_app", this_platform.old_files);
  for (const auto& folder : kept) fs::create_directories(folder);
  const fs::path elsewhere = installed.scratch / "elsewhere";
  write_bundle(elsewhere, this_platform.old_files);
  // By its name the link would qualify for the sweep. It points at a whole bundle, so deleting
  // through it would show up in the comparison of contents.
  fs::create_directory_symlink(elsewhere, installed.temporary / ("velmor-update-" + dead + "-gggggg"));

  sweep_interrupted_installs(installed.location, installed.temporary);
  for (const auto& folder : swept) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const auto& folder : kept) EXPECT_TRUE(fs::exists(folder)) << folder;
  EXPECT_EQ(contents(elsewhere), contents(installed.location));  // a link is not followed
  EXPECT_EQ(contents(installed.location), installed.before);     // a bundle in place is not replaced
}

}  // namespace
}  // namespace velmor::updates

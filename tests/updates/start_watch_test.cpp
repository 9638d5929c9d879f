// The way back from an update whose program does not start: the watch on a time of the
// test's own, its command line, and the new program's confirmation.
#include "updates/start_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "bundle_fixtures.h"

namespace velmor::updates {
namespace {

using namespace testing;
using Tree = std::map<std::string, std::string>;

// Real files with a made-up process and clock: time moves only when the watch pauses, so the whole
// start limit passes without waiting. The process is a flag, which lets a test end it at a chosen
// pause.
class FakeWatch final : public WatchSystem {
 public:
  ScriptedMoves scripted;
  bool runs = true;
  std::vector<pid_t> ended;
  std::function<void(int pause)> at_pause;  // the test's events, by the pause's number

  // The link itself is looked at, so a dangling link still counts as existing. A lookup that fails
  // counts as absent instead of throwing.
  bool exists(const fs::path& path) override {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
  }
  bool process_runs(pid_t) override { return runs; }
  // Records the request and clears the flag, so the watch sees the process gone at its next look.
  // No signal is sent, which matters because the pid in these tests is the test's own.
  void end_process(pid_t pid) override {
    ended.push_back(pid);
    runs = false;
  }
  std::chrono::steady_clock::time_point now() override { return time; }
  void pause(std::chrono::milliseconds interval) override {
    time += interval;
    // The clock has already moved when the event runs. Pauses are numbered from 1, and counted
    // only while a callback is set.
    if (at_pause) at_pause(++pauses);
  }
  BundleMoves& moves() override { return scripted; }

  // Starts at the clock's epoch, so the distance from the epoch is the total time paused.
  std::chrono::steady_clock::time_point time{};
  int pauses = 0;
};

// A finished install: the new version at the install location, the previous one kept in
// the backup folder of this process.
struct Updated {
  // Must stay ahead of location, whose initializer uses it.
  TempFolder scratch;
  fs::path location = scratch / "Apps/velmor";
  // Snapshots of both trees, taken before the watch runs, to tell afterwards which version is in
  // place.
  Tree previous, current;
  StartWatch watch;

  Updated() {
    write_bundle(location, release_files(InstalledShape::linux_layout, "6.0.4", "new"));
    // The name carries this process's pid because confirm_started removes only backups named for
    // the process that calls it.
    const fs::path backup = scratch / ("Apps/.velmor-backup-" + std::to_string(::getpid()) + "-abcdef");
    write_bundle(backup / previous_bundle_name, release_files(InstalledShape::linux_layout, "6.0.3", "old"));
    previous = contents(backup / previous_bundle_name);
    current = contents(location);
    watch = StartWatch{location, backup, "bin/velmor", ::getpid()};
  }
};

TEST(StartWatch, ThePreviousVersionComesBackUnlessTheNewOneStarts) {
  enum class Event { none, confirmed, process_ends };
  struct Case {
    const char* name;
    Event event;  // at the fifth look
    std::optional<std::errc> exchange_error;
    std::map<int, std::errc> rename_errors;
    WatchOutcome outcome;
    // Which snapshot the install location must equal afterwards: previous if true, current if
    // false.
    bool previous_in_place;
    bool ended;  // the watch ended the process
  } cases[] = {
      {"the new version started", Event::confirmed, std::nullopt, {}, WatchOutcome::started, false, false},
      {"the new version ended first", Event::process_ends, std::nullopt, {}, WatchOutcome::put_back, true, false},
      {"the new version did not start in time", Event::none, std::nullopt, {}, WatchOutcome::put_back, true, true},
      {"no swap on this file system: two moves", Event::process_ends, std::errc::invalid_argument, {},
       WatchOutcome::put_back, true, false},
      {"nothing can be moved", Event::process_ends, std::errc::io_error, {{0, std::errc::io_error}},
       WatchOutcome::not_put_back, false, false},
  };
  for (const auto& c : cases) {
    Updated updated;
    FakeWatch system;
    system.scripted.exchange_error = c.exchange_error;
    system.scripted.rename_errors = c.rename_errors;
    // Four pauses pass without an event, so the watch has to keep looking and not decide at its
    // first look.
    system.at_pause = [&](int pause) {
      if (pause != 5) return;
      // Runs in the process whose pid is in the backup's name, so it removes this very backup, as
      // the new program would.
      if (c.event == Event::confirmed) confirm_started(updated.location);
      if (c.event == Event::process_ends) system.runs = false;
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(await_start(updated.watch, system), c.outcome) << c.name;
    (void)::testing::internal::GetCapturedStderr();
    // Whole trees are compared, so a mix of old and new files fails. When nothing can be moved,
    // the new version must be left complete.
    EXPECT_EQ(contents(updated.location), c.previous_in_place ? updated.previous : updated.current) << c.name;
    // The backup goes once it is no longer needed; it stays where it is the only copy.
    EXPECT_EQ(fs::exists(updated.watch.backup), c.outcome == WatchOutcome::not_put_back) << c.name;
    // A process that ended by itself must not be ended again; only the one that runs past the
    // limit is.
    EXPECT_EQ(system.ended, c.ended ? std::vector<pid_t>{::getpid()} : std::vector<pid_t>{}) << c.name;
    if (c.ended) {
      // The time paused is exactly the limit: the watch neither gives up early nor goes on pausing
      // after it.
      EXPECT_EQ(system.time - std::chrono::steady_clock::time_point{}, start_limit) << c.name;
    }
  }
}

TEST(StartWatch, ConfirmingRemovesOnlyThisProcesssBackups) {
  Updated updated;
  const fs::path apps = updated.location.parent_path();
  // One name has the backup form with another pid, the other only resembles a backup and lacks the
  // leading dot. Neither may be touched.
  const fs::path another = apps / ".velmor-backup-1234567-abcdef", not_a_backup = apps / "velmor-backup-notes";
  fs::create_directories(another / previous_bundle_name);
  fs::create_directories(not_a_backup);
  confirm_started(updated.location);
  EXPECT_FALSE(fs::exists(updated.watch.backup));
  EXPECT_TRUE(fs::exists(another));
  EXPECT_TRUE(fs::exists(not_a_backup));
  EXPECT_EQ(contents(updated.location), updated.current);
}

TEST(StartWatch, ReadsOnlyItsOwnCommandLine) {
  const std::string pid = std::to_string(::getpid());
  const std::string backup = "/opt/apps/.velmor-backup-" + pid + "-abcdef";
  // The first case is well formed and each other one breaks a single rule: a missing pid, a
  // different flag, a relative location, a backup that is not beside the location, a backup named
  // for another pid or not named as one, a program path that climbs out or is absolute, and a pid
  // with trailing text.
  struct Case {
    std::vector<std::string> arguments;
    bool read;
  } cases[] = {
      {{"--await-update-start", "/opt/apps/velmor", backup, "bin/velmor", pid}, true},
      {{"--await-update-start", "/opt/apps/velmor", backup, "bin/velmor"}, false},
      {{"--install", "/opt/apps/velmor", backup, "bin/velmor", pid}, false},
      {{"--await-update-start", "apps/velmor", backup, "bin/velmor", pid}, false},
      {{"--await-update-start", "/opt/other/velmor", backup, "bin/velmor", pid}, false},
      {{"--await-update-start", "/opt/apps/velmor", "/opt/apps/.velmor-backup-1-abcdef", "bin/velmor", pid}, false},
      {{"--await-update-start", "/opt/apps/velmor", "/opt/apps/mine", "bin/velmor", pid}, false},
      {{"--await-update-start", "/opt/apps/velmor", backup, "../../bin/sh", pid}, false},
      {{"--await-update-start", "/opt/apps/velmor", backup, "/bin/sh", pid}, false},
      {{"--await-update-start", "/opt/apps/velmor", backup, "bin/velmor", pid + "x"}, false},
  };
  for (const auto& c : cases) {
    // The views point into the case's strings, which outlive the call.
    const std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
    const auto watch = read_watch_arguments(views);
    // Indexing up to 3 is in range, as the shortest case has four arguments.
    EXPECT_EQ(watch.has_value(), c.read) << c.arguments[1] << " " << c.arguments[2] << " " << c.arguments[3];
    if (watch) {
      EXPECT_EQ(watch->install_location, "/opt/apps/velmor");
      EXPECT_EQ(watch->backup, backup);
      EXPECT_EQ(watch->program, "bin/velmor");
      EXPECT_EQ(watch->pid, ::getpid());
    }
  }
}

}  // namespace
}  // namespace velmor::updates

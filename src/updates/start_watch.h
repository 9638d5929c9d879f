// The way back from an update whose program cannot start.
//
// An install leaves the previous bundle in a backup folder beside the new one
// (bundle_install.h). Before the restart, the program starts a watch: the previous
// program itself, run from the backup in a process of its own session,
//
//   <backup>/current_app/<program> --await-update-start <install location> <backup> <program> <pid>
//
// where <program> is the program's path inside a bundle ("bin/velmor") and <pid> the
// process that is about to become the new program (a restart keeps the process). The new program has started once its main window has loaded its first
// page: it then removes the backup folders of its own process (confirm_started), and
// the watch, seeing the backup gone, ends. Should the process end first (the new
// program crashed, or could not even be executed) or not start within start_limit, the
// watch ends it if it still runs, puts the previous bundle back in its place, and
// starts the previous program from there; the new one goes with the backup folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/expected.h"
#include "updates/bundle_install.h"
#include "updates/updater_error.h"

namespace velmor::updates {

inline constexpr std::string_view await_start_argument = "--await-update-start";

// How long a new program may take to load its first page before it counts as one that
// cannot start, and how often the watch looks.
inline constexpr std::chrono::seconds start_limit{90};
inline constexpr std::chrono::milliseconds watch_interval{100};

struct StartWatch {
  std::filesystem::path install_location;
  std::filesystem::path backup;   // holds the previous bundle as previous_bundle_name
  std::filesystem::path program;  // the program's path inside a bundle: "bin/velmor"
  pid_t pid = 0;                  // the process that becomes the new program
};

// Starts the watch (the previous program from the backup, with the arguments above),
// in a session of its own so that it outlives this process, with nothing on its
// standard input. Any thread.
expected<void, UpdaterError> start_watch(const StartWatch& watch);

// The watch's command line after the program's name, or nullopt when it is not one:
// exactly await_start_argument and four values, absolute paths, a backup named as
// installs name theirs and lying beside the install location, a program path inside
// the bundle, and a process number.
std::optional<StartWatch> read_watch_arguments(std::span<const std::string_view> arguments);

// What the watch looks at and does, as a seam: tests drive it with time of their own.
class WatchSystem {
 public:
  virtual ~WatchSystem() = default;
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Whether `pid` is a live process (not one that has ended and is not yet reaped).
  virtual bool process_runs(pid_t pid) = 0;
  virtual void end_process(pid_t pid) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void pause(std::chrono::milliseconds interval) = 0;
  virtual BundleMoves& moves() = 0;
};

WatchSystem& system_watch();

enum class WatchOutcome {
  started,       // the new program started; the backup is gone
  put_back,      // the previous bundle is in its place again: start it
  not_put_back,  // the new program did not start, and the previous bundle could not be put back
};

// Waits as described above. Diagnostic lines say what happened.
WatchOutcome await_start(const StartWatch& watch, WatchSystem& system);

// The new program, once its main window has loaded its first page: the backups that the
// install which started this process left beside `install_location` are removed, which
// tells the watch that the program started. Any thread but the main one (it removes
// a whole bundle).
void confirm_started(const std::filesystem::path& install_location);

}  // namespace velmor::updates

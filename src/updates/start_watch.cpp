/*
 * Guards a restart into a newly installed bundle from a second process, and undoes the install
 * when the new program does not come up. start_watch spawns the old program with a command line
 * that read_watch_arguments decodes on the other side, where await_start polls until it has an
 * outcome. The processes share no channel but the backup folder: confirm_started has it removed,
 * and await_start takes its absence for success. The backup must be in place before start_watch
 * runs, as the spawned program lives in it.
 */
#include "updates/start_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnostics.h"

extern char** environ;

namespace velmor::updates {
namespace {

namespace fs = std::filesystem;

class SystemWatch final : public WatchSystem {
 public:
  bool exists(const fs::path& path) override {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at the path still counts as
    // present.
    return fs::exists(fs::symlink_status(path, ec));
  }

  bool process_runs(pid_t pid) override {
    // Signal 0 delivers nothing and only tests the number; EPERM means the process exists but may
    // not be signalled by us.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
#if defined(__linux__)
    // An ended process that its parent has not reaped yet still answers kill(); its
    // state says it is a zombie: "pid (name) Z ...".
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
      // The name may itself hold ")", so the last one counts: in "42 (a)b) Z 1" it is at index 7,
      // and the state at 9.
      const size_t name_end = line.rfind(')');
      if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z') return false;
    }
#endif
    return true;
  }

  void end_process(pid_t pid) override { (void)::kill(pid, SIGKILL); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void pause(std::chrono::milliseconds interval) override { std::this_thread::sleep_for(interval); }
  BundleMoves& moves() override { return system_moves(); }
};

// Judges the text alone, without looking at the disk. A trailing slash yields an empty last part,
// so "bin/velmor/" is refused too.
bool is_plain_relative(const fs::path& path) {
  if (path.empty() || path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == ".." || part == "." || part.empty()) return false;
  }
  return true;
}

std::optional<pid_t> read_pid(std::string_view text) {
  // Nine digits reach at most 999999999, which fits a 32-bit pid_t, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  // The number may end up in kill(), where 0 would mean the caller's whole process group; 1 is the
  // system's first process.
  if (pid <= 1) return std::nullopt;
  return pid;
}

// The previous bundle back at the install location; the new one goes into the backup
// folder in its place, to be removed with it.
bool put_back(const StartWatch& watch, BundleMoves& moves) {
  const fs::path previous = watch.backup / previous_bundle_name;
  std::error_code failed = moves.exchange(previous, watch.install_location);
  if (failed) {
    // Without an exchange, two renames do the same, leaving the install location empty in between.
    // If the second fails, the new bundle is moved back so that something stays installed.
    const fs::path unstarted = watch.backup / "unstarted_app";
    failed = moves.rename(watch.install_location, unstarted);
    if (!failed) {
      failed = moves.rename(previous, watch.install_location);
      if (failed) (void)moves.rename(unstarted, watch.install_location);
    }
  }
  if (failed) {
    diag("update: the previous version could not be put back (" + failed.message() + "); it is kept at " +
         quoted_name(previous.string()));
    return false;
  }
  // Reached only after a successful swap: on failure the backup still holds the previous bundle
  // and must stay.
  remove_bundle_tree(watch.backup);
  return true;
}

}  // namespace

WatchSystem& system_watch() {
  static SystemWatch watch;
  return watch;
}

expected<void, UpdaterError> start_watch(const StartWatch& watch) {
  const fs::path previous_program = watch.backup / previous_bundle_name / watch.program;
  std::vector<std::string> arguments{previous_program.string(),        std::string(await_start_argument),
                                     watch.install_location.string(), watch.backup.string(),
                                     watch.program.string(),          std::to_string(watch.pid)};
  // These pointers lead into the strings of `arguments`, which must not change or go away before
  // the spawn.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, previous_program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    return unexpected(UpdaterError{UpdaterErrorKind::io, "the watch of the new version's start could not be started: " +
                                                             std::string(std::strerror(spawned))});
  }
  return {};
}

std::optional<StartWatch> read_watch_arguments(std::span<const std::string_view> arguments) {
  if (arguments.size() != 5 || arguments[0] != await_start_argument) return std::nullopt;
  StartWatch watch{fs::path(arguments[1]), fs::path(arguments[2]), fs::path(arguments[3]), 0};
  const auto pid = read_pid(arguments[4]);
  if (!pid || !watch.install_location.is_absolute() || !watch.install_location.has_relative_path() ||
      watch.backup.parent_path() != watch.install_location.parent_path() || !is_plain_relative(watch.program)) {
    return std::nullopt;
  }
  const std::string backup_name = watch.backup.filename().string();
  // The closing "-" makes the number match whole: process 42 does not accept a folder made for
  // 421.
  if (!backup_name.starts_with("." + std::string(backup_folder_prefix) + std::to_string(*pid) + "-")) {
    return std::nullopt;
  }
  watch.pid = *pid;
  return watch;
}

WatchOutcome await_start(const StartWatch& watch, WatchSystem& system) {
  const auto deadline = system.now() + start_limit;
  while (true) {
    if (!system.exists(watch.backup)) return WatchOutcome::started;
    const bool runs = system.process_runs(watch.pid);
    if (!runs) break;
    // Tested after the backup and the process, so a start confirmed by the last look still counts,
    // even past the limit.
    if (system.now() >= deadline) {
      diag("update: the new version has not started in " + std::to_string(start_limit.count()) + " s; it is ended");
      system.end_process(watch.pid);
      break;
    }
    system.pause(watch_interval);
  }
  // The process may have confirmed just before it ended.
  if (!system.exists(watch.backup)) return WatchOutcome::started;
  diag("update: the new version did not start; the previous version is put back in " +
       quoted_name(watch.install_location.string()));
  return put_back(watch, system.moves()) ? WatchOutcome::put_back : WatchOutcome::not_put_back;
}

// The restart keeps the process number, so getpid() here equals the one in the backup's name.
void confirm_started(const fs::path& install_location) { remove_kept_backups(install_location, ::getpid()); }

}  // namespace velmor::updates

// download_and_install: the offered release's archive fetched whole into memory, its
// signature verified, and only then handed to install_bundle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/once_function.h"
#include "updates/bundle_install.h"
#include "updates/http.h"
#include "updates/updater.h"

namespace velmor::updates {

// The archive is held whole in memory, as the protocol wants it; a body longer than
// this ends the download instead of the process's memory (a release is a few hundred
// MB).
inline constexpr std::size_t download_max_bytes = std::size_t{2} << 30;
// The install's requests have no time limit, so a server that goes quiet would hold
// the one install there may be for ever: less than this many bytes a second, over this
// many seconds, ends a request of the install (its check and its download).
inline constexpr HttpRequest::LowSpeedLimit install_low_speed_limit{1024, 60};

struct DownloadCallbacks {
  // For each piece of the body: its length, and the total length the server declared.
  std::function<void(std::size_t piece, std::optional<std::uint64_t> total)> on_piece;
  // Once the body is complete.
  std::function<void()> on_complete;
};

// Where the verification and the install run: a task that may block, off the HTTP
// client's thread. False when the task was refused (and destroyed).
using BlockingTaskRunner = std::function<bool(OnceFunction<void()>)>;

// Any thread; returns at once (after `done` when the install location is no bundle,
// which is then not downloaded for). GET of the update's download address (Accept
// "application/octet-stream" unless its settings name one), then, on a task of
// `run_task`: verify_update_signature, then install_bundle with `install`, whose
// install location is replaced by the update's. `done` gets the outcome once: a status
// outside 200 to 299 as UpdaterError::download_status, a failed request with the HTTP
// client's text, then the verification's or the install's error. If the client or the
// runner drops the work, `done` is dropped unrun.
void download_and_install(const AvailableUpdate& update, HttpClient& http, BlockingTaskRunner run_task,
                          BundleInstall install, DownloadCallbacks callbacks,
                          OnceFunction<void(expected<InstalledRelease, UpdaterError>)> done);

}  // namespace velmor::updates

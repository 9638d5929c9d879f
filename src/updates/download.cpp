#include "updates/download.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "base/error.h"
#include "updates/minisign.h"
#include "updates/release_claims.h"

namespace velmor::updates {
namespace {

// The body as it arrives. It grows by realloc, which moves large blocks by remapping
// their pages rather than copying them: a few hundred MB never exist twice in memory
// while they grow, as they would in a string that doubles.
class ReceivedBytes {
 public:
  ReceivedBytes() = default;
  ReceivedBytes(const ReceivedBytes&) = delete;
  ReceivedBytes& operator=(const ReceivedBytes&) = delete;
  ~ReceivedBytes() { std::free(data_); }

  bool append(std::string_view piece) {
    if (piece.size() > capacity_ - size_) {
      const std::size_t wanted = std::max(size_ + piece.size(), capacity_ + capacity_ / 2 + (std::size_t{1} << 16));
      void* grown = std::realloc(data_, wanted);
      if (!grown) return false;
      data_ = static_cast<std::uint8_t*>(grown);
      capacity_ = wanted;
    }
    std::memcpy(data_ + size_, piece.data(), piece.size());
    size_ += piece.size();
    return true;
  }

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The texts are the updater's own, normalised: they parse. Were the offer's not, its
// 0.0.0 would match no signed or unpacked version, since those must also be newer.
semver::Version version_of(const std::string& text) {
  auto parsed = semver::parse(text);
  return parsed ? *parsed : semver::Version{};
}

// The signature over the bytes, then what its trusted comment says against the offer,
// now that the comment is known to be the publisher's.
expected<void, UpdaterError> verify_release(std::span<const std::uint8_t> bytes, const AvailableUpdate& update) {
  VELMOR_TRY_STATUS(verify_update_signature(bytes, update.signature, update.transport.pubkey));
  const semver::Version offered = version_of(update.version), running = version_of(update.current_version);
  return check_signed_release(update.signature, OfferedRelease{offered, running, update.signed_platforms});
}

}  // namespace

void download_and_install(const AvailableUpdate& update, HttpClient& http, BlockingTaskRunner run_task,
                          BundleInstall install, DownloadCallbacks callbacks,
                          OnceFunction<void(expected<InstalledRelease, UpdaterError>)> done) {
  // Nothing is fetched for a place that will not be replaced.
  if (auto owned = check_install_location(update.install_location, update.installed_shape, update.running); !owned) {
    return std::move(done)(unexpected(std::move(owned).error()));
  }
  auto body = std::make_shared<ReceivedBytes>();
  HttpRequest request =
      update_request(update.download_url.href(), update.transport, update.current_version, "application/octet-stream");
  request.max_body = download_max_bytes;
  request.low_speed_limit = install_low_speed_limit;
  request.on_piece = [body, on_piece = callbacks.on_piece](std::string_view piece, std::optional<std::uint64_t> total) {
    if (!body->append(piece)) return false;
    if (on_piece) on_piece(piece.size(), total);
    return true;
  };
  install.install_location = update.install_location;
  install.installed_shape = update.installed_shape;
  install.running = update.running;
  install.signature = update.signature;
  install.offered_version = version_of(update.version);
  install.running_version = version_of(update.current_version);
  auto verify_and_install = [body, update, install = std::move(install)]() -> expected<InstalledRelease, UpdaterError> {
    VELMOR_TRY_STATUS(verify_release(body->bytes(), update));
    return install_bundle(body->bytes(), install);
  };
  http.get(std::move(request), [run_task = std::move(run_task), on_complete = std::move(callbacks.on_complete),
                                verify_and_install = std::move(verify_and_install),
                                done = std::move(done)](HttpResult result) mutable {
    if (!result) return std::move(done)(unexpected(UpdaterError{UpdaterErrorKind::network, result.error().message}));
    if (result->status < 200 || result->status > 299) {
      return std::move(done)(unexpected(UpdaterError::download_status(result->status, result->reason)));
    }
    if (on_complete) on_complete();
    run_task([verify_and_install = std::move(verify_and_install), done = std::move(done)]() mutable {
      std::move(done)(verify_and_install());
    });
  });
}

}  // namespace velmor::updates

/*
 * Settles what updates run with: given replacements win, and the gaps are filled from the
 * environment or on first use.
 */
#include "updates/update_context.h"

#include "base/error.h"
#include "updates/curl_client.h"

namespace velmor::updates {
namespace {

UpdateInstallPlace place_from(std::optional<UpdateInstallPlace> given) {
  UpdateInstallPlace place =
      given ? std::move(*given) : UpdateInstallPlace{temporary_folder(platform::process_environment()), nullptr, {}, {}};
  if (!place.start_watch) place.start_watch = start_watch;
  return place;
}

}  // namespace

UpdateContext::UpdateContext(Inputs inputs)
    : inputs_(std::move(inputs)), install_place_(place_from(std::move(inputs_.seams.install_place))) {}

expected<HttpClient*, Error> UpdateContext::http_client() {
  // Held while the client is made, so simultaneous first callers share one.
  std::lock_guard lock(http_mutex_);
  UpdateSeams& seams = inputs_.seams;
  if (!seams.http) {
    // libcurl's set-up costs start-up time: the first check, seconds later, pays it.
    VELMOR_TRY(seams.http, CurlClient::create({.ca_file = seams.dev_ca_file, .proxy = seams.dev_proxy}));
  }
  return seams.http.get();
}

}  // namespace velmor::updates

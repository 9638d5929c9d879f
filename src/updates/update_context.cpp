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

UpdateContext::UpdateContext(Parts parts)
    : parts_(std::move(parts)), install_place_(place_from(std::move(parts_.seams.install_place))) {}

expected<HttpClient*, Error> UpdateContext::http_client() {
  std::lock_guard lock(http_mutex_);
  UpdateSeams& seams = parts_.seams;
  if (!seams.http) {
    // libcurl's set-up costs start-up time: the first check, seconds later, pays it.
    VELMOR_TRY(seams.http, CurlClient::create({.ca_file = seams.dev_ca_file, .proxy = seams.dev_proxy}));
  }
  return seams.http.get();
}

}  // namespace velmor::updates

#include "updates/update_context.h"

#include <cstdlib>

#include "updates/curl_client.h"

namespace velmor::updates {
namespace {

CurlClient::Options client_options() {
  CurlClient::Options options;
#if VELMOR_DEV_LOOPBACK
  // The development build reaches its port-less https hosts through the loopback dev
  // server, as its web view does; both variables or neither.
  const char* proxy = std::getenv("VELMOR_DEV_PROXY");
  const char* ca = std::getenv("VELMOR_DEV_CA");
  if (proxy && ca) {
    options.proxy = proxy;
    options.ca_file = ca;
  }
#endif
  return options;
}

UpdateInstallPlace place_from(std::optional<UpdateInstallPlace> given) {
  if (given) return std::move(*given);
  return UpdateInstallPlace{temporary_folder(platform::process_environment()), nullptr};
}

}  // namespace

UpdateContext::UpdateContext(Parts parts)
    : parts_(std::move(parts)), install_place_(place_from(std::move(parts_.install_place))) {}

expected<HttpClient*, Error> UpdateContext::http_client() {
  std::lock_guard lock(http_mutex_);
  if (!parts_.http) {
    // libcurl's set-up costs start-up time: the first check, seconds later, pays it.
    auto client = CurlClient::create(client_options());
    if (!client) return unexpected(std::move(client).error());
    parts_.http = std::move(*client);
  }
  return parts_.http.get();
}

}  // namespace velmor::updates

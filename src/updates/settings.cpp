#include "updates/settings.h"

#include "base/url.h"

namespace velmor::updates {

Status check_settings(const platform::Json& settings) {
  if (!settings.is_object()) return {};
  const bool insecure_allowed = settings.value("dangerousInsecureTransportProtocol", false);
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array()) return {};
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("invalid type: the updater endpoints must be addresses");
    auto address = url::parse(endpoint.get<std::string>());
    if (!address) return fail(address.error().message);
    if (address->scheme() != "https" && !insecure_allowed) {
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return {};
}

}  // namespace velmor::updates

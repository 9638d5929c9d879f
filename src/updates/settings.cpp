#include "updates/settings.h"

#include "updates/updater_error.h"

namespace velmor::updates {
namespace {

expected<bool, Error> flag(const platform::Json& section, const char* name) {
  auto it = section.find(name);
  if (it == section.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(std::string("invalid type: the updater setting ") + name + " must be a boolean");
  return it->get<bool>();
}

}  // namespace

expected<Settings, Error> read_settings(const platform::Json& section) {
  Settings settings;
  if (section.is_null()) return settings;
  if (!section.is_object()) return fail("invalid type: the updater settings must be an object");
  for (auto [name, field] : {std::pair{"dangerousInsecureTransportProtocol", &settings.dangerous_insecure_transport_protocol},
                             std::pair{"dangerousAcceptInvalidCerts", &settings.dangerous_accept_invalid_certs},
                             std::pair{"dangerousAcceptInvalidHostnames", &settings.dangerous_accept_invalid_hostnames}}) {
    auto value = flag(section, name);
    if (!value) return unexpected(std::move(value).error());
    *field = *value;
  }
  if (auto pubkey = section.find("pubkey"); pubkey != section.end() && !pubkey->is_null()) {
    if (!pubkey->is_string()) return fail("invalid type: the updater pubkey must be a string");
    settings.pubkey = pubkey->get<std::string>();
  }
  auto endpoints = section.find("endpoints");
  if (endpoints == section.end() || endpoints->is_null()) return settings;
  if (!endpoints->is_array()) return fail("invalid type: the updater endpoints must be a list of addresses");
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("invalid type: the updater endpoints must be addresses");
    auto address = url::parse(endpoint.get<std::string>());
    if (!address) return fail(address.error().message);
    if (address->scheme() != "https" && !settings.dangerous_insecure_transport_protocol) {
      return fail(UpdaterError::insecure_endpoint().message);
    }
    settings.endpoints.push_back(std::move(*address));
  }
  return settings;
}

Status check_settings(const platform::Json& section) {
  auto settings = read_settings(section);
  if (!settings) return unexpected(std::move(settings).error());
  return {};
}

}  // namespace velmor::updates

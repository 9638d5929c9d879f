/*
 * Sets the session's proxy first and its certificate exceptions after that, so a session without a
 * proxy gets no exceptions either.
 */
#include "platform/gtk/gtk.dev_network.h"

#include <webkit/webkit.h>

#include "platform/gtk/gtk.util.h"
#include "platform/gtk/wkg.session.h"

namespace velmor::gtk {

Status route_web_requests(const Options& options) {
  if (options.proxy_uri.empty()) return {};
  WebKitNetworkSession* session = network_session();
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(options.proxy_uri.c_str(), nullptr);
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  // The session keeps its own copy of the settings, so ours is freed right after the call.
  webkit_network_proxy_settings_free(proxy);
  if (options.trusted_certificates_file.empty()) return {};
  GErrorPtr error;
  GList* certificates = g_tls_certificate_list_new_from_file(options.trusted_certificates_file.c_str(), error.out());
  if (!certificates) return unexpected(error.to_error("the development certificates could not be read"));
  // Trust is given per pair of certificate and host: two certificates and three hosts make six
  // calls.
  for (GList* c = certificates; c; c = c->next) {
    for (const auto& host : options.trusted_hosts) {
      trust_certificate(G_TLS_CERTIFICATE(c->data), host.c_str());
    }
  }
  g_list_free_full(certificates, g_object_unref);
  return {};
}

}  // namespace velmor::gtk

/*
 * Keeps one process-wide session pointer and the list of certificates trusted so far. Web views
 * and both trust functions go through network_session(), which falls back to the engine's default
 * while the pointer is null, so open_network_session has to run before them or they end up on the
 * default session.
 */
#include "platform/gtk/wkg.session.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk.util.h"
#include "platform/thread_check.h"

namespace velmor::gtk {

namespace {
// Never released: web views and the engine's network process refer to it until exit.
WebKitNetworkSession* g_session = nullptr;
// Each entry holds its own certificate reference, because renew_certificate_trust passes the
// certificate to the engine again long after the caller may have released it.
std::vector<std::pair<GObjectPtr<GTlsCertificate>, std::string>> g_trusted;
}  // namespace

void open_network_session(const std::optional<platform::WebViewFolders>& folders) {
  platform::check_main_thread("gtk::open_network_session");
  if (g_session || !folders) return;
  g_session = webkit_network_session_new(folders->data.c_str(), folders->cache.c_str());
}

WebKitNetworkSession* network_session() {
  platform::check_main_thread("gtk::network_session");
  return g_session ? g_session : webkit_network_session_get_default();
}

void trust_certificate(GTlsCertificate* certificate, const char* host) {
  platform::check_main_thread("gtk::trust_certificate");
  g_trusted.emplace_back(GObjectPtr<GTlsCertificate>::retain(certificate), host);
  webkit_network_session_allow_tls_certificate_for_host(network_session(), certificate, host);
}

void renew_certificate_trust() {
  platform::check_main_thread("gtk::renew_certificate_trust");
  for (const auto& [certificate, host] : g_trusted) {
    webkit_network_session_allow_tls_certificate_for_host(network_session(), certificate.get(), host.c_str());
  }
}

}  // namespace velmor::gtk

#include "platform/gtk/wkg.session.h"

#include "platform/thread_check.h"

namespace velmor::gtk {

namespace {
// Never released: web views and the engine's network process refer to it until exit.
WebKitNetworkSession* g_session = nullptr;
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

}  // namespace velmor::gtk

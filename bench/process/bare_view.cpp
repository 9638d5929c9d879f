// velmor-bare-view: the floor the whole-process benchmarks (bench/process/run) measure
// velmor against. One window, one web view, one page-call channel that answers null at
// once, and the same network path as the dev build of velmor: nothing else. Whatever
// velmor costs above this program is ours; what this program costs is WebKit's and GTK's.
//
//   velmor-bare-view URL
//
// With VELMOR_DEV_PROXY and VELMOR_DEV_CA set, requests go through the dev server and
// its certificates are trusted for the dev hosts, exactly as velmor's dev build does it.
//
// gtk_init + a GMainLoop rather than a GtkApplication: no session-bus registration, no
// application actions or menu model; it is the least a GTK 4 program can be.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/gtk.startup_timeline.h"

#ifndef VELMOR_BARE_TRUSTED_HOSTS
#define VELMOR_BARE_TRUSTED_HOSTS ""
#endif

namespace {

constexpr int window_width = 1280;
constexpr int window_height = 832;
constexpr const char* handler_name = "bare";

std::vector<std::string> trusted_hosts() {
  std::vector<std::string> hosts;
  gchar** parts = g_strsplit(VELMOR_BARE_TRUSTED_HOSTS, ",", -1);
  for (gchar** p = parts; *p; ++p) {
    if (**p) hosts.emplace_back(*p);
  }
  g_strfreev(parts);
  return hosts;
}

// Same calls, same order and same session as velmor's backend, so that start-up and
// page loads pay for the same proxy and trust set-up in both programs.
bool route_web_requests() {
  const char* proxy_uri = g_getenv("VELMOR_DEV_PROXY");
  const char* ca_file = g_getenv("VELMOR_DEV_CA");
  if (!proxy_uri && !ca_file) return true;
  if (!proxy_uri || !ca_file) {
    std::fprintf(stderr, "velmor-bare-view: VELMOR_DEV_PROXY and VELMOR_DEV_CA go together\n");
    return false;
  }
  WebKitNetworkSession* session = webkit_network_session_get_default();
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_uri, nullptr);
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  GError* error = nullptr;
  GList* certificates = g_tls_certificate_list_new_from_file(ca_file, &error);
  if (!certificates) {
    std::fprintf(stderr, "velmor-bare-view: %s: %s\n", ca_file, error ? error->message : "no certificates");
    g_clear_error(&error);
    return false;
  }
  const auto hosts = trusted_hosts();
  for (GList* c = certificates; c; c = c->next) {
    for (const auto& host : hosts) {
      webkit_network_session_allow_tls_certificate_for_host(session, G_TLS_CERTIFICATE(c->data), host.c_str());
    }
  }
  g_list_free_full(certificates, g_object_unref);
  return true;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

gboolean on_quit_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmor-bare-view URL\n");
    return 2;
  }
  // VELMOR_DEV_TIMELINE=FILE: the same milestones as velmor's dev build, recorded by the
  // same code.
  velmor::gtk::open_startup_timeline(std::getenv("VELMOR_DEV_TIMELINE"));
  velmor::gtk::mark_startup_point("main");
  // The network session keeps its data under a folder named after the program.
  g_set_prgname("velmor-bare-view");
  gtk_init();
  if (!route_web_requests()) return 1;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "velmor-bare-view");
  gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);

  GtkWidget* view = webkit_web_view_new();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr)) {
    std::fprintf(stderr, "velmor-bare-view: the message handler could not be registered\n");
    return 1;
  }
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);

  gtk_window_set_child(GTK_WINDOW(window), view);
  velmor::gtk::watch_startup_of(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));

  // A benchmark ends us with SIGTERM: leave through the loop so WebKit takes its
  // helper processes down with it.
  g_unix_signal_add(SIGTERM, on_quit_signal, loop);
  g_unix_signal_add(SIGINT, on_quit_signal, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

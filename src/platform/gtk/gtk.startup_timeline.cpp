/*
 * Appends one JSON line per start-up milestone to a single process-wide descriptor.
 * open_startup_timeline sets it; after that, direct marks and the GTK and WebKit signal handlers
 * connected by watch_startup_of end in write_point, which does nothing while the descriptor is -1.
 */
#include "platform/gtk/gtk.startup_timeline.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace velmor::gtk {

namespace {

int timeline_fd = -1;

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The address is the program's own or the dev server's: quoting '"' and '\' is enough.
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    // Control bytes are dropped, so a newline in the text cannot break the one-line record; the
    // cast keeps UTF-8 bytes, which a signed char would make negative.
    if (static_cast<unsigned char>(*c) >= 0x20) out += *c;
  }
  return out + "\"";
}

void write_point(const char* point, const char* uri) {
  if (timeline_fd < 0) return;
  char at[32];
  g_snprintf(at, sizeof at, "%.3f", now_ms());
  std::string line = "{\"point\": " + quoted(point) + ", \"at\": " + at;
  if (uri) line += ", \"uri\": " + quoted(uri);
  line += "}\n";
  (void)!::write(timeline_fd, line.data(), line.size());  // one write a line: O_APPEND keeps it whole
}

void on_map(GtkWidget* widget, gpointer) {
  write_point("window mapped", nullptr);
  // A window can be mapped again after being hidden; only the first time counts.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_map), nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* point = event == WEBKIT_LOAD_STARTED     ? "load started"
                      : event == WEBKIT_LOAD_COMMITTED ? "load committed"
                      : event == WEBKIT_LOAD_FINISHED  ? "load finished"
                                                       : nullptr;
  if (!point) return;
  const char* uri = webkit_web_view_get_uri(view);
  write_point(point, uri ? uri : "");
}

void on_web_process(WebKitWebContext*, gpointer) { write_point("web process", nullptr); }

}  // namespace

void open_startup_timeline(const char* path) {
  // The first file opened stays for the whole run. A failed open leaves -1, so a later call may
  // still succeed.
  if (timeline_fd >= 0 || !path || !*path) return;
  timeline_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void mark_startup_point(const char* point) { write_point(point, nullptr); }

void watch_startup_of(GtkWindow* window, WebKitWebView* view) {
  if (timeline_fd < 0) return;
  write_point("window created", nullptr);
  g_signal_connect(window, "map", G_CALLBACK(on_map), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // The default context is one for the process, so it is connected once: a second connection would
  // record each web process twice.
  static bool context_watched = false;
  if (!context_watched) {
    context_watched = true;
    g_signal_connect(webkit_web_context_get_default(), "initialize-web-process-extensions",
                     G_CALLBACK(on_web_process), nullptr);
  }
}

}  // namespace velmor::gtk

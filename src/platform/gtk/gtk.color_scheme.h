// The desktop's light or dark preference, applied to GTK's own setting. GTK 4 on its
// own only reads its settings file and the theme name; desktops say their preference
// through the freedesktop settings portal. The one setting drives everything the
// program shows: GTK's native parts and WebKit's answer to the page's
// `prefers-color-scheme`, so the window's own black background never decides it.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

// What the portal's "org.freedesktop.appearance" "color-scheme" says.
enum class ColorScheme { no_preference = 0, prefer_dark = 1, prefer_light = 2 };

// Whether the GTK settings make GTK draw its dark variant (the flag, or a dark theme).
bool prefers_dark(GtkSettings* settings);

// Main thread, after GTK is initialised. Reads the portal once and follows its
// changes; without a portal (or with no preference) GTK's own setting stays as the
// user's settings file made it.
class ColorSchemeFollower {
 public:
  explicit ColorSchemeFollower(GDBusConnection* bus);
  ~ColorSchemeFollower();
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

 private:
  void apply(ColorScheme scheme);
  void read(const char* method);
  static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancel_;
  guint subscription_ = 0;
  gboolean own_prefer_dark_ = FALSE;  // the settings file's value, for "no preference"
  bool tried_read_ = false;
};

}  // namespace velmor::gtk

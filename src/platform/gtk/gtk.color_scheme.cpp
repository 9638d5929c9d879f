/*
 * Keeps GTK's dark-theme flag in step with the desktop's colour scheme. The constructor saves the
 * flag's own value, subscribes to the portal's changes and then starts one read. The read's answer
 * and later change signals both go through scheme_from() to apply(), which writes the flag.
 * prefers_dark() reads that same flag back, together with the theme's name. The callbacks carry a
 * raw pointer to the follower, so the destructor has to cut off both sources.
 */
#include "platform/gtk/gtk.color_scheme.h"

#include <cstring>

#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";

// The portal's value, however deeply it arrives wrapped: ReadOne gives "v", the older
// Read a "v" inside it.
ColorScheme scheme_from(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  // The callers' "v" format has already taken off one layer: a ReadOne answer arrives as a bare
  // uint32 and skips this loop, a Read answer goes round once. The inner value is referenced
  // before the outer one is released.
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  // Another type, or a number such as 0 or 3, stays no_preference.
  ColorScheme scheme = ColorScheme::no_preference;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(v)) {
      case 1: scheme = ColorScheme::prefer_dark; break;
      case 2: scheme = ColorScheme::prefer_light; break;
      default: break;
    }
  }
  g_variant_unref(v);
  return scheme;
}

}  // namespace

bool prefers_dark(GtkSettings* settings) {
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  GCharPtr owned(theme);
  if (dark) return true;
  // Themes whose only variant is dark say so in their name ("Adwaita-dark",
  // "Theme:dark"), as WebKit reads them too.
  const std::string name = owned.str();
  const auto ends_with = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The length check keeps the pointer inside the name: "dark" has 4 characters and cannot end
    // with the 5 of "-dark". Case is ignored, so "Theme-Dark" counts.
    return name.size() >= n && g_ascii_strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
  };
  return ends_with("-dark") || ends_with(":dark");
}

ColorSchemeFollower::ColorSchemeFollower(GDBusConnection* bus) : bus_(GObjectPtr<GDBusConnection>::retain(bus)) {
  platform::check_main_thread("gtk::ColorSchemeFollower");
  // Must be read before the first apply(), which overwrites this same property.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &own_prefer_dark_, nullptr);
  }
  if (!bus_) return;
  cancel_ = GObjectPtr<GCancellable>(g_cancellable_new());
  // Subscribing before reading means a change made while the read is under way is not missed.
  subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), portal_name, settings_interface, "SettingChanged",
                                                     portal_path, appearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &ColorSchemeFollower::on_changed, this, nullptr);
  read("ReadOne");
}

ColorSchemeFollower::~ColorSchemeFollower() {
  // A pending read then finishes with the cancelled error, on which on_read() returns without
  // touching the follower.
  if (cancel_) g_cancellable_cancel(cancel_.get());
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ColorSchemeFollower::read(const char* method) {
  // Asynchronous: a portal that is started on demand must not hold up the window. The
  // answer comes before the first frame in practice; a late one switches the scheme.
  g_dbus_connection_call(bus_.get(), portal_name, portal_path, settings_interface, method,
                         g_variant_new("(ss)", appearance, color_scheme_key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, cancel_.get(), &ColorSchemeFollower::on_read, this);
}

void ColorSchemeFollower::on_read(GObject* bus, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out());
  if (!reply) {
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // `data` is gone
    auto* self = static_cast<ColorSchemeFollower*>(data);
    // Portals before version 2 have only Read; without a portal the settings file rules.
    if (!self->tried_read_ && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      // Set before the retry, so an unknown Read ends there instead of asking again forever.
      self->tried_read_ = true;
      self->read("Read");
    }
    return;
  }
  // The call demanded "(v)", so a reply of another shape has already ended as an error above.
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  static_cast<ColorSchemeFollower*>(data)->apply(scheme_from(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

void ColorSchemeFollower::on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer data) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  // The "&s" strings are borrowed from `parameters` and not freed; `value` is a new reference,
  // released below whether or not the key matches.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, appearance) == 0 && std::strcmp(key, color_scheme_key) == 0) {
    static_cast<ColorSchemeFollower*>(data)->apply(scheme_from(value));
  }
  g_variant_unref(value);
}

void ColorSchemeFollower::apply(ColorScheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // Starts from the saved value, not the current one: with FALSE saved, scheme 1 sets TRUE and a
  // later 0 brings FALSE back.
  gboolean dark = own_prefer_dark_;
  if (scheme == ColorScheme::prefer_dark) dark = TRUE;
  if (scheme == ColorScheme::prefer_light) dark = FALSE;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace velmor::gtk

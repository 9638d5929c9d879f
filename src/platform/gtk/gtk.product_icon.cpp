#include "platform/gtk/gtk.product_icon.h"

#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

// The sizes the freedesktop icon theme and window managers use, up to the source's.
constexpr int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

constexpr const char* sizes_key = "velmor-product-icon";

void set_on_surface(GtkWidget* widget, gpointer) {
  auto* sizes = static_cast<GList*>(g_object_get_data(G_OBJECT(widget), sizes_key));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  // GTK gives the surface its themed icon (none, for this program) while realising;
  // this runs after that and puts the product's in its place.
  if (surface && GDK_IS_TOPLEVEL(surface) && sizes) gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), sizes);
}

}  // namespace

ProductIcon::ProductIcon(std::span<const uint8_t> rgba, int side) {
  if (side <= 0 || rgba.size() != static_cast<size_t>(side) * side * 4) return;
  GObjectPtr<GdkPixbuf> source(gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4,
                                                        nullptr, nullptr));
  for (int size : icon_sizes) {
    if (size > side) break;
    GObjectPtr<GdkPixbuf> scaled(size == side ? gdk_pixbuf_copy(source.get())
                                              : gdk_pixbuf_scale_simple(source.get(), size, size, GDK_INTERP_HYPER));
    if (!scaled) continue;
    sizes_.emplace_back(gdk_texture_new_for_pixbuf(scaled.get()));
  }
}

void ProductIcon::apply_to(GtkWindow* window) const {
  platform::check_main_thread("gtk::ProductIcon::apply_to");
  if (sizes_.empty() || !window) return;
  GList* list = nullptr;
  for (const auto& texture : sizes_) list = g_list_append(list, g_object_ref(texture.get()));
  g_object_set_data_full(G_OBJECT(window), sizes_key, list, [](gpointer l) {
    g_list_free_full(static_cast<GList*>(l), g_object_unref);
  });
  g_signal_connect_after(window, "realize", G_CALLBACK(set_on_surface), nullptr);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) set_on_surface(GTK_WIDGET(window), nullptr);
}

}  // namespace velmor::gtk

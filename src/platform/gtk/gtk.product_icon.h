// The product's icon as the desktop takes it: one picture at the sizes window lists,
// task switchers and About boxes ask for.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

class ProductIcon {
 public:
  ProductIcon() = default;
  // `rgba`: `side` x `side` pixels, 8-bit straight-alpha RGBA, rows top to bottom.
  // Anything else gives an empty icon.
  ProductIcon(std::span<const uint8_t> rgba, int side);

  bool empty() const { return sizes_.empty(); }
  // The largest size, or null when empty.
  GdkTexture* largest() const { return sizes_.empty() ? nullptr : sizes_.back().get(); }

  // Main thread. Gives `window` every size once it has a surface, and again whenever
  // it gets a new one. On X11 this is the window's _NET_WM_ICON; Wayland desktops take
  // the icon from the desktop entry instead.
  void apply_to(GtkWindow* window) const;

 private:
  std::vector<GObjectPtr<GdkTexture>> sizes_;  // smallest first
};

}  // namespace velmor::gtk

// A window as the configuration describes it. Backends translate what their desktop
// can show; a field without meaning on a desktop is ignored there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::platform {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class TitleBarStyle { visible, transparent, overlay };

struct WindowDefinition {
  std::string label;
  bool create_at_start = true;  // false: only the program's set-up code creates it
  std::string content_path;     // a page of the embedded assets, e.g. "index.html"
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool centered = false;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> window_controls_position;
  std::optional<Rgba> background_color;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool accept_first_mouse = false;
  bool drag_drop = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool javascript = true;
  bool link_previews = true;
  bool autofill = true;
};

}  // namespace velmor::platform

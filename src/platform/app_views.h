// The application as the program's subsystems reach it: three small views of it, each
// handed only to the parts that use it. The portable application implements all three.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "platform/menu.h"
#include "platform/page_call.h"
#include "platform/window.h"
#include "platform/window_definition.h"

namespace velmor::platform {

// The application's windows, and the main thread they live on: created from a
// definition, found by label at the moment of use, their pages sent application events.
class Windows : public MainThreadExecutor {
 public:
  // Main thread. Null when no window has the label.
  virtual Window* find_window(std::string_view label) = 0;
  // Main thread. Fails when a window has the label already or the desktop cannot make it.
  virtual expected<Window*, Error> create_window(const WindowDefinition& definition, WindowHandlers handlers) = 0;
  // Main thread. Sends an application event with a JSON payload to every page listening for it.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// The desktop's application menu: which standard items it has, and the bar it shows.
class DesktopMenu {
 public:
  virtual bool offers(PredefinedAction action) const = 0;
  // Whether an empty submenu still shows something of the desktop's own.
  virtual bool fills_empty_submenus() const = 0;
  // Main thread. Renders `bar` as the application's menu.
  virtual Status set_menu(const MenuBar& bar) = 0;

 protected:
  ~DesktopMenu() = default;
};

using DeepLinkHook = std::function<void(std::vector<std::string> addresses)>;

// The custom-scheme links the process receives.
class DeepLinkSource {
 public:
  // Main thread. The addresses the process was started with.
  virtual expected<std::vector<std::string>, Error> deep_link_launch_addresses() = 0;
  // Main thread. Where later deliveries go (a second launch, the desktop's open request).
  virtual void on_deep_links(DeepLinkHook hook) = 0;

 protected:
  ~DeepLinkSource() = default;
};

}  // namespace velmor::platform

/*
 * Forwards window operations to the backend's NativeWindow, each after check_main_thread with its
 * own name. The one state kept on top of the backend's is the maximized state last asked for:
 * set_maximized stores it, maximized_as_requested prefers it, and maximize_applied clears it.
 */
#include "platform/window.h"

#include "platform/thread_check.h"

namespace velmor::platform {

Window::Window(std::string label, std::unique_ptr<NativeWindow> native, WindowHandlers handlers)
    : label_(std::move(label)), native_(std::move(native)), handlers_(std::move(handlers)) {}

Window::~Window() = default;

Status Window::show() { check_main_thread("Window::show"); return native_->show(); }
Status Window::hide() { check_main_thread("Window::hide"); return native_->hide(); }
Status Window::focus() { check_main_thread("Window::focus"); return native_->focus(); }
bool Window::is_visible() const { check_main_thread("Window::is_visible"); return native_->is_visible(); }
Status Window::start_drag() { check_main_thread("Window::start_drag"); return native_->start_drag(); }
expected<bool, Error> Window::is_maximized() { check_main_thread("Window::is_maximized"); return native_->is_maximized(); }
Status Window::set_maximized(bool maximized) {
  check_main_thread("Window::set_maximized");
  auto asked = native_->set_maximized(maximized);
  // Stored only once the backend has accepted the request; a refused one leaves the earlier
  // request, if there is one, in force.
  if (asked) requested_maximized_ = maximized;
  return asked;
}
expected<bool, Error> Window::maximized_as_requested() {
  check_main_thread("Window::maximized_as_requested");
  auto maximized = native_->is_maximized();
  if (!maximized) return maximized;
  // While set_maximized(true) waits to be applied this gives true though the backend still says
  // false, so a toggle built on it asks for false next. With no request pending the backend's
  // answer counts.
  return requested_maximized_.value_or(*maximized);
}
expected<bool, Error> Window::is_resizable() { check_main_thread("Window::is_resizable"); return native_->is_resizable(); }
expected<std::string, Error> Window::page_address() {
  check_main_thread("Window::page_address");
  return native_->page_address();
}
Status Window::end_web_process() {
  check_main_thread("Window::end_web_process");
  return native_->end_web_process();
}

Status Window::navigate(const std::string& address) {
  check_main_thread("Window::navigate");
  return native_->navigate(address);
}
Status Window::eval(const std::string& script) { check_main_thread("Window::eval"); return native_->eval(script); }

}  // namespace velmor::platform

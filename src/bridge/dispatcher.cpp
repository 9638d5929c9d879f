#include "bridge/dispatcher.h"

#include <string_view>

#include "base/diagnostics.h"
#include "base/url.h"
#include "shell/config.h"
#include "shell/web_app.h"
#include "updates/update_check.h"

namespace velmor::bridge {
namespace {

constexpr const char* window_unavailable = "window unavailable";

platform::Window* calling_main_window(platform::Application& app, const platform::PageCall& call) {
  if (call.window_label != shell::main_window_label) return nullptr;
  return app.find_window(shell::main_window_label);
}

}  // namespace

bool caller_shows_web_app(const platform::PageCall& call) {
  if (call.window_label != shell::main_window_label || !call.page_address) return false;
  auto page = url::parse(*call.page_address);
  return page && shell::is_web_app_origin(*page) && page->username().empty() && page->password().empty();
}

void run_as_task(rt::Runtime& runtime, platform::PageCall& call, std::function<Reply(platform::PageCall&)> body,
                 std::string fault_message) {
  runtime.spawn([call = std::move(call), body = std::move(body), fault = std::move(fault_message)]() mutable {
    Reply reply;
    try {
      reply = body(call);
    } catch (const std::exception& e) {
      diag(call.command + " failed: " + e.what());
      reply = Reply::failure(fault);
    } catch (...) {
      diag(call.command + " failed");
      reply = Reply::failure(fault);
    }
    std::move(call.responder).reply(std::move(reply));
  });
}

Reply window_drag(platform::Application& app, const platform::PageCall& call) {
  platform::Window* window = calling_main_window(app, call);
  if (!window) return Reply::failure(window_unavailable);
  if (!window->start_drag()) return Reply::failure(window_unavailable);
  return Reply::success(nullptr);
}

Reply window_zoom(platform::Application& app, const platform::PageCall& call) {
  platform::Window* window = calling_main_window(app, call);
  if (!window) return Reply::failure(window_unavailable);
  auto resizable = window->is_resizable();
  if (!resizable) return Reply::failure(window_unavailable);
  if (!*resizable) return Reply::success(nullptr);
  auto maximized = window->is_maximized();
  if (!maximized) return Reply::failure(window_unavailable);
  if (!window->set_maximized(!*maximized)) return Reply::failure(window_unavailable);
  return Reply::success(nullptr);
}

bool dispatch(platform::Application& app, rt::Runtime& runtime, platform::PageCall& call) {
  const std::string_view name = call.command;
  Reply reply;
  if (name == "velmor_window_drag") {
    reply = window_drag(app, call);
  } else if (name == "velmor_window_zoom") {
    reply = window_zoom(app, call);
  } else if (name == "velmor_update_check") {
    updates::check_command(app, runtime, std::move(call.responder));
    return true;
  } else if (name == "notification_listener_ready") {
    if (caller_shows_web_app(call)) return false;  // the alert bridge answers here once it exists
    reply = Reply::failure("Alerts are unavailable. Try again.");
  } else {
    // Outside the table, or a command whose body this build does not have yet.
    return false;
  }
  std::move(call.responder).reply(std::move(reply));
  return true;
}

}  // namespace velmor::bridge

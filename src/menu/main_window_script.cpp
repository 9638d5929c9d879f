#include "menu/main_window_script.h"

#include "shell/config.h"
#include "shell/lifecycle.h"

namespace velmor::menu {
namespace {

// Window objects live on the main thread; requests made elsewhere go there.
void on_main_thread(platform::Application& app, OnceFunction<void()> request) {
  if (app.is_main_thread()) {
    std::move(request)();
  } else {
    (void)app.post(std::move(request));  // refused once the loop is gone: nothing to show then
  }
}

void evaluate(platform::Application& app, const std::string& script, bool bring_forward) {
  // Looked up at the moment of use: nothing keeps a handle to the window.
  platform::Window* window =
      bring_forward ? shell::bring_main_window_forward(app) : app.find_window(shell::main_window_label);
  if (window) (void)window->eval(script);
}

}  // namespace

void eval_in_main_window(platform::Application& app, std::string script) {
  on_main_thread(app, [&app, script = std::move(script)] { evaluate(app, script, false); });
}

void focus_and_eval_in_main_window(platform::Application& app, std::string script) {
  on_main_thread(app, [&app, script = std::move(script)] { evaluate(app, script, true); });
}

}  // namespace velmor::menu

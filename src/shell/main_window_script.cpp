#include "shell/main_window_script.h"

#include "shell/config.h"
#include "shell/lifecycle.h"

namespace velmor::shell {
namespace {

// Window objects live on the main thread; requests made elsewhere go there.
void on_main_thread(platform::Windows& windows, OnceFunction<void()> request) {
  if (windows.is_main_thread()) {
    std::move(request)();
  } else {
    (void)windows.post(std::move(request));  // refused once the loop is gone: nothing to show then
  }
}

void evaluate(platform::Windows& windows, const std::string& script, bool bring_forward) {
  // Looked up at the moment of use: nothing keeps a handle to the window.
  platform::Window* window =
      bring_forward ? bring_main_window_forward(windows) : windows.find_window(main_window_label);
  if (window) (void)window->eval(script);
}

}  // namespace

void eval_in_main_window(platform::Windows& windows, std::string script) {
  on_main_thread(windows, [&windows, script = std::move(script)] { evaluate(windows, script, false); });
}

void focus_and_eval_in_main_window(platform::Windows& windows, std::string script) {
  on_main_thread(windows, [&windows, script = std::move(script)] { evaluate(windows, script, true); });
}

}  // namespace velmor::shell

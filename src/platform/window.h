// Windows of the window shell. `Window` is the portable object that the program sees;
// `NativeWindow` is the small part each backend supplies. Every method of both is
// main-thread only (checked): code on other threads hands work to the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/page_call.h"
#include "platform/window_definition.h"

namespace velmor::platform {

class Application;

// --- per-window handlers, attached when the window is built -----------------------

enum class NavigationDecision { allow, cancel };

// The person's action (a click, a key press) that a request came from, as the engine
// tells it of that very request: each action has its own number, so a second request of
// the same action can be told from a new action's. nullopt when no person's action led
// to the request, or when the engine cannot tell which did.
using UserGesture = std::optional<std::uint64_t>;

// A top-level navigation of the web view; embedded frames' navigations never reach the
// handler. A backend whose engine tells frames apart only once a load has its answer
// (GTK) asks there, before the answer is shown: then the request has been sent, and a
// cancel leaves the page on the screen.
struct NavigationRequest {
  std::string address;  // the target, as the web view reports it
  // The address of the document the window has committed, the page on the screen that
  // the navigation would replace; nullopt before the window's first document.
  std::optional<std::string> page;
  UserGesture gesture;  // the person's action that started this navigation
};
using NavigationHandler = std::function<NavigationDecision(const NavigationRequest& request)>;
// A page asks for a new window; true would allow one (the program never does).
using NewWindowHandler = std::function<bool(std::string_view address, UserGesture gesture)>;

struct DownloadEvent {
  enum class Kind { requested, finished };
  Kind kind = Kind::requested;
  std::string source;          // requested: the source address
  std::string suggested_name;  // requested: the file name the engine suggests (from the server)
  // requested: the person's action (a click, a key press) that started the download.
  UserGesture user_gesture;
  // requested, set by the handler: where the download goes, and whether a file already
  // there is replaced. The backend replaces it only once the download has completed;
  // a download that fails or is cancelled leaves it as it was.
  std::filesystem::path destination;
  bool replace_existing = false;
  bool succeeded = false;  // finished
};
// Returns true to let the download go on (to `destination`), false to refuse it.
using DownloadHandler = std::function<bool(DownloadEvent& event)>;

struct WindowHandlers {
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
};

// --- events of any window, delivered to the application's hooks -------------------

struct WindowEvent {
  // maximized_changed: the window manager has maximised or restored the window, at the
  // program's request or the person's.
  enum class Kind { close_requested, focus_changed, resized, moved, scale_changed, maximized_changed, destroyed };
  explicit WindowEvent(Kind k, bool now_focused = false) : kind(k), focused(now_focused) {}
  Kind kind;
  bool focused = false;  // focus_changed: the new state

  // close_requested: keep the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

// A main-frame load of a window's web view. `committed`: a new document has replaced the
// window's page; a load that is stopped, cancelled, fails before it commits or turns into
// a download never gets there, and the page that was on the screen stays.
struct PageLoad {
  enum class Stage { started, committed, finished };
  Stage stage;
  std::string address;
};

// A fault of a window's web view as the engine reports it. What to do about it is the
// program's to decide; the backend only tells.
struct PageFault {
  enum class Kind {
    process_ended,  // the web process of the page is gone; its document with it
    unresponsive,   // the web process stopped answering the engine
    responsive,     // ... and answers again
    load_failed,    // a main-frame load failed (a load given up for another is no failure)
  };
  // Why a web process ended.
  enum class Ending { crashed, memory_limit, ended_by_program };
  Kind kind;
  Ending ending = Ending::crashed;  // process_ended
  std::string address;              // load_failed: the address that did not load
  std::string error;                // load_failed: the engine's description

  static PageFault of(Kind kind) { return PageFault{kind, Ending::crashed, {}, {}}; }
  static PageFault ended(Ending why) { return PageFault{Kind::process_ended, why, {}, {}}; }
  static PageFault failed_load(std::string address, std::string error) {
    return PageFault{Kind::load_failed, Ending::crashed, std::move(address), std::move(error)};
  }
};

// --- the backend's part ------------------------------------------------------------

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual bool is_visible() const = 0;
  // Starts an interactive move driven by the pointer event being handled, as a press
  // on a title bar would.
  virtual Status start_drag() = 0;
  virtual expected<bool, Error> is_maximized() = 0;
  virtual Status set_maximized(bool maximized) = 0;
  virtual expected<bool, Error> is_resizable() = 0;
  virtual expected<std::string, Error> page_address() = 0;
  virtual Status navigate(const std::string& address) = 0;
  virtual Status eval(const std::string& script) = 0;
  // Ends the page's web process (a hung one too); the engine then reports it as ended
  // by the program. The window stays and can load again.
  virtual Status end_web_process() = 0;
};

// --- the portable window --------------------------------------------------------------

class Window {
 public:
  Window(std::string label, std::unique_ptr<NativeWindow> native, WindowHandlers handlers);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }

  Status show();
  Status hide();
  Status focus();
  bool is_visible() const;
  Status start_drag();
  expected<bool, Error> is_maximized();
  // Asks the window manager, which may apply it only later.
  Status set_maximized(bool maximized);
  // The state last asked for with set_maximized until the window manager has applied a
  // change (maximized_changed), the window's own state otherwise: two quick requests in
  // a row each see the one before.
  expected<bool, Error> maximized_as_requested();
  expected<bool, Error> is_resizable();
  expected<std::string, Error> page_address();
  Status navigate(const std::string& address);
  Status eval(const std::string& script);
  Status end_web_process();

  // Backend-facing: the handlers attached at creation.
  const WindowHandlers& handlers() const { return handlers_; }
  // The application, on maximized_changed: the window's own state counts again.
  void maximize_applied() { requested_maximized_.reset(); }
  NativeWindow& native() { return *native_; }

 private:
  std::string label_;
  std::unique_ptr<NativeWindow> native_;
  WindowHandlers handlers_;
  std::optional<bool> requested_maximized_;  // asked for, no change applied since
};

}  // namespace velmor::platform

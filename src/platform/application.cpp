/*
 * Connects the desktop backend to the program: the builder collects hooks, `build` moves them with
 * the backend into an application, and the backend then reports events by window label. Each
 * report finds its window, updates the state kept here and passes on to the hook, if one is set.
 * That state is the list of open windows and, by label and event name, the ids of the pages' event
 * listeners, which `emit` consults and page loads, process ends and window closing clear. Nearly
 * all of it runs on the main thread.
 */
#include "platform/application.h"

#include <algorithm>

#include "base/diagnostics.h"
#include "platform/page_api.h"
#include "platform/thread_check.h"

namespace velmor::platform {

ApplicationBuilder::ApplicationBuilder(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)) {}
ApplicationBuilder::~ApplicationBuilder() = default;
ApplicationBuilder::ApplicationBuilder(ApplicationBuilder&&) noexcept = default;

// Like the other setters, this replaces an earlier hook instead of adding to it. A hook left unset
// is skipped where it would be called.
ApplicationBuilder& ApplicationBuilder::on_page_call(CommandHook hook) {
  hooks_.page_call = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventHook hook) {
  hooks_.window_event = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::on_page_load(PageLoadHook hook) {
  hooks_.page_load = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::on_menu_event(MenuEventHook hook) {
  hooks_.menu_event = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::on_page_fault(PageFaultHook hook) {
  hooks_.page_fault = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::on_network_change(NetworkHook hook) {
  hooks_.network = std::move(hook);
  return *this;
}
ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  hooks_.setup = std::move(hook);
  return *this;
}

// Uses the builder up, since its backend and hooks are moved out. The backend is given a reference
// to the application during init; that stays good because the object lives on the heap and only
// its owning pointer moves to the caller. If init fails, the application is destroyed and the
// error returned.
expected<std::unique_ptr<Application>, Error> ApplicationBuilder::build(Context context) {
  check_main_thread("ApplicationBuilder::build");
  std::unique_ptr<Application> app(new Application(std::move(*this), std::move(context)));
  VELMOR_TRY_STATUS(app->backend_->init(*app, app->context_.product_name, app->context_.deep_link_schemes));
  return app;
}

Application::Application(ApplicationBuilder&& b, Context context)
    : backend_(std::move(b.backend_)),
      context_(std::move(context)),
      hooks_(std::move(b.hooks_)) {}

Application::~Application() {
  // Windows go before the backend that made their native parts.
  windows_.clear();
}

// The pointer is owned by the window list. It survives the list growing, as each window is
// allocated separately, but not the closing of that window.
Window* Application::find_window(std::string_view label) {
  check_main_thread("Application::find_window");
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

expected<Window*, Error> Application::create_window(const WindowDefinition& definition, WindowHandlers handlers) {
  check_main_thread("Application::create_window");
  if (definition.label.empty()) return fail("a window needs a label");
  if (find_window(definition.label)) return fail("a window labelled " + definition.label + " already exists");
  // The window joins the list only after its native part exists, so a failure leaves no entry
  // behind, and an event reported during this call finds no window under the label.
  VELMOR_TRY(auto native, backend_->create_window(definition, context_.init_scripts));
  windows_.push_back(std::make_unique<Window>(definition.label, std::move(native), std::move(handlers)));
  return windows_.back().get();
}

Status Application::set_menu(const MenuBar& bar) {
  check_main_thread("Application::set_menu");
  return backend_->set_menu(bar);
}

void Application::emit(std::string_view event, const Json& payload) {
  check_main_thread("Application::emit");
  for (auto& window : windows_) {
    auto by_label = listeners_.find(window->label());
    if (by_label == listeners_.end()) continue;
    auto by_event = by_label->second.find(event);
    // Unlistening can leave an empty id set behind, which counts as nobody listening. Otherwise
    // the script runs once per window, however many ids the set holds.
    if (by_event == by_label->second.end() || by_event->second.empty()) continue;
    // The page's listeners get it from the portable API's own script, on every backend.
    (void)window->eval(page_api::event_dispatch_script(event, payload));  // best effort, like every shell request
  }
}

expected<std::vector<std::string>, Error> Application::deep_link_launch_addresses() {
  check_main_thread("Application::deep_link_launch_addresses");
  return backend_->launch_addresses();
}

void Application::on_deep_links(DeepLinkHook hook) {
  check_main_thread("Application::on_deep_links");
  deep_link_hook_ = std::move(hook);
}

int Application::run(RunEventHook on_run_event) {
  check_main_thread("Application::run");
  // Stored before the loop starts, because `loop_ready` sends the ready event through it.
  run_event_hook_ = std::move(on_run_event);
  return backend_->run();
}

void Application::exit(int status) {
  check_main_thread("Application::exit");
  backend_->exit(status);
}

void Application::restart() {
  check_main_thread("Application::restart");
  backend_->restart();
}

void Application::loop_ready() {
  check_main_thread("Application::loop_ready");
  if (setup_done_) return;
  // Set before the hook runs, so a repeated report, even one made during set-up, does nothing.
  // After a failed set-up the ready event is not sent.
  setup_done_ = true;
  if (hooks_.setup) {
    if (auto status = hooks_.setup(); !status) {
      diag("error while running the set-up routine: " + status.error().message);
      backend_->exit(1);
      return;
    }
  }
  if (run_event_hook_) {
    RunEvent ready{RunEvent::Kind::ready};
    run_event_hook_(ready);
  }
}

void Application::run_event(const RunEvent& reported) {
  check_main_thread("Application::run_event");
  // The hook gets a changeable copy, and its decision is read back from that copy: an exit request
  // it does not prevent ends the loop with the status the copy then holds.
  RunEvent event = reported;
  if (run_event_hook_) run_event_hook_(event);
  if (event.kind == RunEvent::Kind::exit_requested && !event.exit_prevented()) backend_->exit(event.exit_status);
}

void Application::window_event(std::string_view label, WindowEvent& event) {
  check_main_thread("Application::window_event");
  Window* window = find_window(label);
  if (!window) return;
  // The window is brought up to date before the hook looks at it.
  if (event.kind == WindowEvent::Kind::maximized_changed) window->maximize_applied();
  if (hooks_.window_event) hooks_.window_event(*window, event);
  // Closing goes by label, not through `window`: if the hook has already closed it, the lookup
  // finds nothing and returns.
  if (event.kind == WindowEvent::Kind::close_requested && !event.close_prevented()) close_window(label);
}

void Application::close_window(std::string_view label) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [label](const auto& w) { return w->label() == label; });
  if (it == windows_.end()) return;
  // Out of the list first: whatever the native part's destruction sets off finds no
  // half-gone window under the label.
  std::unique_ptr<Window> closing = std::move(*it);
  windows_.erase(it);
  // `closing` is destroyed at the end of the function, so the subscriptions are gone too by the
  // time the native part is.
  if (auto by_label = listeners_.find(label); by_label != listeners_.end()) listeners_.erase(by_label);
}

void Application::page_load(std::string_view label, const PageLoad& load) {
  check_main_thread("Application::page_load");
  // A new document starts without the old one's event subscriptions.
  if (load.stage == PageLoad::Stage::committed) {
    if (auto it = listeners_.find(label); it != listeners_.end()) listeners_.erase(it);
  }
  Window* window = find_window(label);
  if (!window) return;
  if (hooks_.page_load) hooks_.page_load(*window, load);
}

bool Application::page_fault(std::string_view label, const PageFault& fault) {
  check_main_thread("Application::page_fault");
  Window* window = find_window(label);
  if (!window) return false;
  // A document that died with its process listens to nothing any more.
  if (fault.kind == PageFault::Kind::process_ended) {
    if (auto it = listeners_.find(label); it != listeners_.end()) listeners_.erase(it);
  }
  // False also stands for no hook and, above, for an unknown window.
  return hooks_.page_fault && hooks_.page_fault(*window, fault);
}

void Application::network_changed(bool available) {
  check_main_thread("Application::network_changed");
  if (hooks_.network) hooks_.network(available);
}

void Application::menu_clicked(std::string_view id) {
  check_main_thread("Application::menu_clicked");
  if (hooks_.menu_event) hooks_.menu_event(id);
}

void Application::page_call(std::string_view label, std::optional<std::string> page_address, std::string command,
                            std::string args_json, Responder responder) {
  check_main_thread("Application::page_call");
  std::optional<std::string_view> address;
  if (page_address) address = *page_address;
  const bool allowed =
      context_.permissions && context_.permissions(PermissionRequest{command, label, address});
  // Without a permission check in the context, every call is refused.
  if (!allowed) {
    std::move(responder).fail(not_allowed_text(command));
    return;
  }
  // Only a caller the check lets through gets its arguments parsed.
  auto args = read_page_call_arguments(args_json);
  if (!args) {
    std::move(responder).fail(std::move(args).error());
    return;
  }
  // The call owns its strings, and `command` and `page_address` are moved from here on, so later
  // code must read them from `call`.
  PageCall call{std::move(command), std::move(*args), std::string(label), std::move(page_address),
                std::move(responder)};
  if (call.command == page_api::event_listen_operation || call.command == page_api::event_unlisten_operation) {
    event_subscription(call, call.command == page_api::event_listen_operation);
    return;
  }
  const bool handled = hooks_.page_call && hooks_.page_call(call);
  // The hook may have taken the responder out of the call; only one still present is answered
  // here.
  if (!handled && call.responder) std::move(call.responder).fail(not_found_text(call.command));
}

void Application::event_subscription(PageCall& call, bool listen) {
  auto event = call.string_arg("event");
  if (!event) return std::move(call.responder).fail(event.error());
  auto& by_event = listeners_[call.window_label];
  if (listen) {
    // One counter serves all windows and events, so an id is not handed out twice: listeners added
    // one after another get n and n + 1, even in different windows.
    const uint64_t id = next_listener_id_++;
    by_event[*event].insert(id);
    return std::move(call.responder).succeed(id);
  }
  auto id = call.unsigned_arg("id");
  if (!id) return std::move(call.responder).fail(id.error());
  // An unknown event or id removes nothing and still succeeds, so unlistening twice is harmless.
  if (auto it = by_event.find(*event); it != by_event.end()) it->second.erase(*id);
  std::move(call.responder).succeed(nullptr);
}

void Application::deep_links_opened(std::vector<std::string> addresses) {
  check_main_thread("Application::deep_links_opened");
  // Links delivered before a hook is set are dropped, not queued.
  if (deep_link_hook_) deep_link_hook_(std::move(addresses));
}

LocalResponse Application::serve_local(std::string_view path) const {
  if (context_.local_origin) return context_.local_origin(path);
  // With no local origin configured, the answer is the default response: status 404 and an empty
  // body.
  return LocalResponse{};
}

const WindowHandlers* Application::handlers(std::string_view label) {
  Window* window = find_window(label);
  return window ? &window->handlers() : nullptr;
}

bool Application::decide_download(std::string_view label, DownloadEvent& event) {
  check_main_thread("Application::decide_download");
  // Nothing is saved that no handler has looked at.
  const WindowHandlers* window_handlers = handlers(label);
  // A missing window or a missing download handler both refuse the download.
  return window_handlers && window_handlers->on_download && window_handlers->on_download(event);
}

}  // namespace velmor::platform

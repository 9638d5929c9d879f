#include "platform/gtk/wkg.navigation.h"

#include <libsoup/soup.h>

#include <algorithm>

#include "platform/gtk/gtk.util.h"
#include "platform/gtk/wkg.session.h"

namespace velmor::gtk {
namespace {

// Navigations of a person's action waiting for their answer. A page can start many from
// one click, which must not keep a record of the person's next action out; the oldest
// goes first.
constexpr std::size_t waiting_action_navigations = 32;

// Whether a response asks to be saved rather than shown. WebKit shows anything whose
// type it supports; responses of registered schemes carry no header table, but the
// file name WebKit took from their Content-Disposition.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return webkit_uri_response_get_suggested_filename(response) != nullptr;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

std::string address_of(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

std::string address_of(WebKitNavigationAction* action) {
  return address_of(action ? webkit_navigation_action_get_request(action) : nullptr);
}

}  // namespace

NavigationRequests::NavigationRequests(platform::BackendHost& host, std::string label, WebKitWebView* view,
                                       const CommittedDocument& document)
    : host_(host), label_(std::move(label)), view_(view), document_(document),
      input_(gtk_event_controller_legacy_new()) {
  connect(view_, "decide-policy", &NavigationRequests::on_decide_policy, this);
  connect(view_, "create", &NavigationRequests::on_create, this);
  // Each press (button, key, touch) is a person's action of its own; requests the engine
  // says came from one are told apart by it. Watched before the view handles the event,
  // and never taken from it.
  gtk_event_controller_set_propagation_phase(input_, GTK_PHASE_CAPTURE);
  connect(input_, "event", &NavigationRequests::on_input, this);
  gtk_widget_add_controller(GTK_WIDGET(view_), input_);
}

NavigationRequests::~NavigationRequests() {
  g_signal_handlers_disconnect_by_data(input_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

platform::UserGesture NavigationRequests::take_download_action(const char* address) {
  if (!address) return std::nullopt;
  return action_of(address);
}

platform::UserGesture NavigationRequests::action_of(const std::string& address, bool keep) {
  auto it = std::find_if(action_navigations_.begin(), action_navigations_.end(),
                         [&](const ActionNavigation& n) { return n.address == address; });
  if (it == action_navigations_.end()) return std::nullopt;
  const std::uint64_t action = it->action;
  if (!keep) action_navigations_.erase(it);
  return action;
}

const platform::WindowHandlers* NavigationRequests::handlers() const { return host_.handlers(label_); }

gboolean NavigationRequests::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<NavigationRequests*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return self->decide_response(decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  return self->decide_action(decision, type);
}

gboolean NavigationRequests::decide_response(WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const std::string address = address_of(webkit_response_policy_decision_get_request(response_decision));
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const bool saved = response && is_attachment(response);
  // The navigation handler is for top-level navigations, and this is the first point
  // at which WebKitGTK 2.50 tells them from an embedded frame's (a navigation action
  // does not say which frame it targets). So the handler is asked once the main
  // frame's answer is in, before anything of it is shown: an embedded frame, such as a
  // payment provider's widget, loads whatever host it needs and never sends the user
  // to the browser, and the page on the screen stays when the handler cancels.
  // An answer that is saved keeps its navigation's action for the download.
  const platform::UserGesture action = action_of(address, saved);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    const platform::WindowHandlers* window_handlers = handlers();
    const platform::NavigationRequest request{address, document_.address(), action};
    if (window_handlers && window_handlers->on_navigation &&
        window_handlers->on_navigation(request) == platform::NavigationDecision::cancel) {
      if (saved) (void)action_of(address);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (saved) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  return FALSE;  // WebKit's default: show what it can, leave the rest
}

gboolean NavigationRequests::decide_action(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // The network process may have been started anew since the last navigation.
  renew_certificate_trust();
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string address = address_of(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (!request_new_window(action, address)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    decided_new_window_ = address;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Its answer, or the download it turns into, is told which of the person's actions
  // started it.
  if (action && webkit_navigation_action_is_user_gesture(action)) {
    if (action_navigations_.size() == waiting_action_navigations) action_navigations_.pop_front();
    action_navigations_.push_back(ActionNavigation{address, input_serial_});
  }
  // Navigations go to the navigation handler with the main frame's response, above.
  webkit_policy_decision_use(decision);
  return TRUE;
}

bool NavigationRequests::request_new_window(WebKitNavigationAction* action, const std::string& address) {
  const platform::WindowHandlers* window_handlers = handlers();
  if (!window_handlers || !window_handlers->on_new_window) return false;
  platform::UserGesture gesture;
  if (action && webkit_navigation_action_is_user_gesture(action)) gesture = input_serial_;
  return window_handlers->on_new_window(address, gesture);
}

gboolean NavigationRequests::on_input(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_TOUCH_BEGIN:
      ++static_cast<NavigationRequests*>(data)->input_serial_;
      break;
    default:
      break;
  }
  return FALSE;
}

GtkWidget* NavigationRequests::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<NavigationRequests*>(data);
  const std::string address = address_of(action);
  // A link with a target was already put to the handler by the policy decision;
  // script-opened windows come here directly.
  const bool decided = self->decided_new_window_ && *self->decided_new_window_ == address;
  self->decided_new_window_.reset();
  if (!decided) (void)self->request_new_window(action, address);
  return nullptr;  // this shell never opens a second web view
}

}  // namespace velmor::gtk

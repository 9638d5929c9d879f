// The navigation requests of one web view, put to the window's handlers: a main-frame
// navigation once its response is in, a new window (a link with a target, a script's
// window.open) with the person's action it came from. A response that asks to be saved
// becomes a download. Only translates: whether anything goes ahead is the handlers'
// answer.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/backend.h"

namespace velmor::gtk {

class NavigationRequests {
 public:
  // Main thread. Watches `view` (which outlives this object) for the window `label`.
  NavigationRequests(platform::BackendHost& host, std::string label, WebKitWebView* view);
  ~NavigationRequests();
  NavigationRequests(const NavigationRequests&) = delete;
  NavigationRequests& operator=(const NavigationRequests&) = delete;

  // Whether a person's action started the latest navigation, if that navigation went
  // to `address`: the download it turned into is told. nullopt for any other address.
  std::optional<bool> user_gesture_of(const char* address) const;

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_input(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer self);
  gboolean decide_response(WebKitPolicyDecision* decision);
  gboolean decide_action(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // Puts a new-window request to the window's handler, with the person's action it came
  // from when the engine says there was one.
  bool request_new_window(WebKitNavigationAction* action, const std::string& address);
  const platform::WindowHandlers* handlers() const;

  platform::BackendHost& host_;
  std::string label_;
  WebKitWebView* view_;
  GtkEventController* input_;  // the view's, watched for presses
  // A new window the policy decision already put to the handler, so that the engine's
  // request to create it that follows is not put again.
  std::optional<std::string> decided_new_window_;
  // Presses seen on the view so far: the number of the person's latest action.
  uint64_t input_serial_ = 0;
  // The latest navigation action, for the download it may turn into.
  struct NavigationGesture {
    std::string address;
    bool user_gesture = false;
  };
  std::optional<NavigationGesture> last_navigation_;
};

}  // namespace velmor::gtk

// The navigation requests of one web view, put to the window's handlers: a main-frame
// navigation once its response is in, a new window (a link with a target, a script's
// window.open), each with the person's action it came from. A response that asks to be
// saved becomes a download, which is told its action too. Only translates: whether
// anything goes ahead is the handlers' answer.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/backend.h"
#include "platform/gtk/wkg.document.h"

namespace velmor::gtk {

class NavigationRequests {
 public:
  // Main thread. Watches `view` (which outlives this object, as does `document`, its
  // committed document) for the window `label`.
  NavigationRequests(platform::BackendHost& host, std::string label, WebKitWebView* view,
                     const CommittedDocument& document);
  ~NavigationRequests();
  NavigationRequests(const NavigationRequests&) = delete;
  NavigationRequests& operator=(const NavigationRequests&) = delete;

  // The person's action that started the navigation a download of `address` came from;
  // nullopt when no navigation of a person's action to that address is waiting for its
  // download. Each answers for one download.
  platform::UserGesture take_download_action(const char* address);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_input(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer self);
  gboolean decide_response(WebKitPolicyDecision* decision);
  gboolean decide_action(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // The person's action of the oldest navigation to `address` that is waiting for its
  // answer; taken from the waiting ones unless `keep`.
  platform::UserGesture action_of(const std::string& address, bool keep = false);
  // Puts a new-window request to the window's handler, with the person's action it came
  // from when the engine says there was one.
  bool request_new_window(WebKitNavigationAction* action, const std::string& address);
  const platform::WindowHandlers* handlers() const;

  platform::BackendHost& host_;
  std::string label_;
  WebKitWebView* view_;
  const CommittedDocument& document_;
  GtkEventController* input_;  // the view's, watched for presses
  // A new window the policy decision already put to the handler, so that the engine's
  // request to create it that follows is not put again.
  std::optional<std::string> decided_new_window_;
  // Presses seen on the view so far: the number of the person's latest action.
  uint64_t input_serial_ = 0;
  // Navigations of any frame that a person's action started, oldest first, each until
  // its answer is shown, refused or saved. WebKit tells the action only with the
  // navigation, not with its answer or the download that answer becomes; the request's
  // address ties them together. A navigation no action started is not kept: whatever
  // finds no record here came from none.
  struct ActionNavigation {
    std::string address;
    std::uint64_t action = 0;
  };
  std::deque<ActionNavigation> action_navigations_;
};

}  // namespace velmor::gtk

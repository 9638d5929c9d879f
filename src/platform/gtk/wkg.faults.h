// What the engine says of a web view's faults, told to the program as
// platform::PageFault: its web process ended or stopped answering, a main-frame load
// failed; and whether the system has a network. Only reports: what to do is the
// program's.
#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "platform/backend.h"
#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

// The fault a main-frame `load-failed` stands for; nullopt for a load that was only
// given up (replaced by another load, turned into a download, stopped).
std::optional<platform::PageFault> load_fault(const char* address, const GError* error);

class FaultReporter {
 public:
  // Main thread. Watches `view` (which outlives this object) and the system's network.
  FaultReporter(platform::BackendHost& host, std::string label, WebKitWebView* view);
  ~FaultReporter();
  FaultReporter(const FaultReporter&) = delete;
  FaultReporter& operator=(const FaultReporter&) = delete;

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_responsive_changed(GObject* view, GParamSpec* pspec, gpointer self);
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);

  platform::BackendHost& host_;
  std::string label_;
  WebKitWebView* view_;
  GNetworkMonitor* monitor_;  // the process's default monitor, not ours to free
  bool network_available_;
};

}  // namespace velmor::gtk

/*
 * Turns WebKit and GLib signals into calls on the host. Each static handler gets its reporter back
 * through the data pointer; faults go out under the stored label, network turns without one.
 * load_fault needs no reporter: it only sorts a load's error into a fault or nothing.
 */
#include "platform/gtk/wkg.faults.h"

#include "platform/thread_check.h"

namespace velmor::gtk {

std::optional<platform::PageFault> load_fault(const char* address, const GError* error) {
  if (error) {
    // A load that another load, a download, the policy or a media player took the place
    // of did not fail.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD)) {
      return std::nullopt;
    }
  }
  // A null error still counts as a failed load; a null address or message becomes empty text.
  return platform::PageFault::failed_load(address ? address : "", error && error->message ? error->message : "");
}

FaultReporter::FaultReporter(platform::BackendHost& host, std::string label, WebKitWebView* view)
    : host_(host), label_(std::move(label)), view_(view), monitor_(g_network_monitor_get_default()) {
  platform::check_main_thread("gtk::FaultReporter");
  // Read before the signal is connected, so the first change has a real state to be compared with.
  network_available_ = g_network_monitor_get_network_available(monitor_) != FALSE;
  connect(view_, "web-process-terminated", &FaultReporter::on_terminated, this);
  connect(view_, "notify::is-web-process-responsive", &FaultReporter::on_responsive_changed, this);
  connect(monitor_, "network-changed", &FaultReporter::on_network_changed, this);
}

FaultReporter::~FaultReporter() {
  // The monitor belongs to the process and the view outlives this object: left connected, both
  // would call the handlers with a dangling pointer.
  g_signal_handlers_disconnect_by_data(monitor_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

void FaultReporter::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<FaultReporter*>(data);
  using Ending = platform::PageFault::Ending;
  // A reason that matches neither test below is reported as a crash.
  Ending ending = Ending::crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) ending = Ending::memory_limit;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) ending = Ending::ended_by_program;
  (void)self->host_.page_fault(self->label_, platform::PageFault::ended(ending));
}

void FaultReporter::on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<FaultReporter*>(data);
  const bool responsive = webkit_web_view_get_is_web_process_responsive(self->view_) != FALSE;
  using Kind = platform::PageFault::Kind;
  (void)self->host_.page_fault(self->label_, platform::PageFault::of(responsive ? Kind::responsive : Kind::unresponsive));
}

void FaultReporter::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<FaultReporter*>(data);
  // The monitor also says "changed" when only a route moved: report the turns only.
  const bool now = available != FALSE;
  // With true stored, a signal carrying true is dropped, while one carrying false is stored and
  // told once.
  if (now == self->network_available_) return;
  self->network_available_ = now;
  self->host_.network_changed(now);
}

}  // namespace velmor::gtk

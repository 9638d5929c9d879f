#include "platform/gtk/wkg.download.h"

#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {
namespace {

struct DownloadState {
  platform::BackendHost* host;
  std::string label;
  std::optional<bool> user_gesture;
  bool accepted = false;
  bool failed = false;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  platform::DownloadEvent event;
  event.kind = platform::DownloadEvent::Kind::requested;
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    if (const char* uri = webkit_uri_request_get_uri(request)) event.source = uri;
  }
  event.suggested_name = suggested ? suggested : "";
  event.user_gesture = state->user_gesture;
  const bool go_on = state->host->decide_download(state->label, event);
  if (!go_on || event.destination.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  state->accepted = true;
  // WebKit writes to a file of its own beside the destination and moves it into place
  // when the download completes, so a replaced file survives a failed or cancelled one.
  webkit_download_set_allow_overwrite(download, event.replace_existing);
  webkit_download_set_destination(download, event.destination.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadState*>(data)->failed = true; }

void on_download_finished(WebKitDownload*, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  if (!state->accepted) return;  // refused: the handler already knows
  platform::DownloadEvent event;
  event.kind = platform::DownloadEvent::Kind::finished;
  event.succeeded = !state->failed;
  (void)state->host->decide_download(state->label, event);
}

}  // namespace

void follow_download(WebKitDownload* download, platform::BackendHost& host, std::string label,
                     std::optional<bool> user_gesture) {
  auto* state = new DownloadState{&host, std::move(label), user_gesture};
  g_object_set_data_full(G_OBJECT(download), "velmor-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  connect(download, "decide-destination", &on_decide_destination, state);
  connect(download, "failed", &on_download_failed, state);
  connect(download, "finished", &on_download_finished, state);
}

}  // namespace velmor::gtk

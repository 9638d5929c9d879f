#include "platform/gtk/wkg.download.h"

#include <filesystem>

#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {
namespace {

struct DownloadState {
  platform::BackendHost* host;
  std::string label;
  platform::UserGesture user_gesture;
  bool accepted = false;
  bool failed = false;
  // When a file is to be replaced: where the download really goes, beside it, and the
  // file it takes the place of once complete.
  std::optional<std::filesystem::path> partial;
  std::filesystem::path replaces;
};

// A name beside `destination` that nothing has: the download is written there first.
std::filesystem::path partial_beside(const std::filesystem::path& destination) {
  GCharPtr tag(g_uuid_string_random());
  return destination.parent_path() / ("." + destination.filename().string() + "." + tag.str() + ".part");
}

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
  // WebKit writes into the destination itself and removes it when the download fails:
  // a file being replaced would be lost. So the download goes beside it and takes its
  // place only once complete.
  std::filesystem::path destination = event.destination;
  if (event.replace_existing) {
    state->replaces = destination;
    state->partial = destination = partial_beside(destination);
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadState*>(data)->failed = true; }

void on_download_finished(WebKitDownload*, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  if (!state->accepted) return;  // refused: the handler already knows
  if (state->partial) {
    std::error_code ec;
    if (!state->failed) std::filesystem::rename(*state->partial, state->replaces, ec);
    if (state->failed || ec) {
      state->failed = true;
      std::filesystem::remove(*state->partial, ec);
    }
  }
  platform::DownloadEvent event;
  event.kind = platform::DownloadEvent::Kind::finished;
  event.succeeded = !state->failed;
  (void)state->host->decide_download(state->label, event);
}

}  // namespace

void follow_download(WebKitDownload* download, platform::BackendHost& host, std::string label,
                     platform::UserGesture user_gesture) {
  auto* state = new DownloadState{&host, std::move(label), user_gesture, false, false, std::nullopt, {}};
  g_object_set_data_full(G_OBJECT(download), "velmor-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  connect(download, "decide-destination", &on_decide_destination, state);
  connect(download, "failed", &on_download_failed, state);
  connect(download, "finished", &on_download_finished, state);
}

}  // namespace velmor::gtk

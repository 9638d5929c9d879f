/*
 * Answers the engine's requests for the local scheme. Registration stores the host in a
 * process-wide atomic pointer, and the request callback loads it for each request, turns the
 * address into a decoded path, asks the host for a response and hands that to WebKit as a memory
 * stream with status and headers. Whatever yields no path gets the prepared 404.
 */
#include "platform/gtk/wkg.local_scheme.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {
namespace {

std::atomic<platform::BackendHost*> g_scheme_host{nullptr};

void finish_with(WebKitURISchemeRequest* request, const platform::LocalResponse& response) {
  // g_bytes_new copies the body, so the stream does not depend on the response staying alive; the
  // stream holds its own reference to the bytes, which lets ours go below.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> r(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(r.get(), static_cast<guint>(response.status), nullptr);
  if (!response.mime_type.empty()) webkit_uri_scheme_response_set_content_type(r.get(), response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Replaces instead of appending, so a Content-Type among the response's own headers cannot leave
  // a second, different value beside the MIME type.
  if (!response.mime_type.empty()) soup_message_headers_replace(headers, "Content-Type", response.mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(r.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r.get());
}

// The decoded path `address` asks of the local origin; nullopt for any other host or
// an address that does not parse.
std::optional<std::string> local_path(const char* address) {
  // Kept encoded, so that the single decoding of the path happens below, where an escaped slash
  // can still be told from a real one.
  GUri* uri = g_uri_parse(address, G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  std::optional<std::string> out;
  const char* host = g_uri_get_host(uri);
  if (host && platform::Backend::local_host == host) {
    const char* path = g_uri_get_path(uri);
    // An empty path becomes "/". An escaped slash makes the decoding fail: "/a%20b" gives "/a b",
    // but "/a%2Fb" gives null and so ends in the 404.
    GCharPtr decoded(g_uri_unescape_string(path && *path ? path : "/", "/"));
    if (decoded) out = decoded.str();
  }
  g_uri_unref(uri);
  return out;
}

void on_local_request(WebKitURISchemeRequest* request, gpointer) {
  platform::LocalResponse response{404, "text/plain;charset=utf-8", "not found", {}};
  platform::BackendHost* host = g_scheme_host.load();
  if (host) {
    if (auto path = local_path(webkit_uri_scheme_request_get_uri(request))) response = host->serve_local(*path);
  }
  finish_with(request, response);
}

}  // namespace

void register_local_scheme(platform::BackendHost* host) {
  static bool registered = false;
  // Stored on every call, null included: after a null the scheme stays registered and requests get
  // the 404. A null first call registers nothing and leaves that to the first real host.
  g_scheme_host.store(host);
  if (registered || !host) return;
  registered = true;
  const std::string scheme(platform::Backend::local_scheme);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmor::gtk

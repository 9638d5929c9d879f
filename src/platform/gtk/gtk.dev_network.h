// Development builds route the web views' requests through the loopback proxy and trust
// its certificates for the development hosts only (docs/dev-loopback.md).
#pragma once

#include "base/error.h"
#include "platform/gtk/gtk.backend.h"

namespace velmor::gtk {

// Main thread, once the network session is open. Points the web views' network session
// at `options.proxy_uri` and trusts the certificates of `options.trusted_certificates_file`
// for `options.trusted_hosts`; nothing changes when no proxy was asked for.
Status route_web_requests(const Options& options);

}  // namespace velmor::gtk

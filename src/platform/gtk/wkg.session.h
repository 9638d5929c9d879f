// The network session that every web view of the process shares. It is created with
// explicit folders for website data and caches, so that the network cache lies exactly
// where the program's folders say (start-up purges it) and not where the engine's
// defaults, which follow the program's name, would put it.
#pragma once

#include <webkit/webkit.h>

#include <optional>

#include "platform/folders.h"

namespace velmor::gtk {

// Main thread. Creates the process's persistent session with its files in `folders`;
// nullopt keeps the engine's default session. Only the first call creates a session.
void open_network_session(const std::optional<platform::WebViewFolders>& folders);

// Main thread. The session open_network_session made (the engine's default before that
// or without folders). Lives as long as the process.
WebKitNetworkSession* network_session();

// Main thread. Trusts `certificate` for `host` in the session's network process, and
// again in every network process the engine starts after that one ends: the engine
// forgets such trust with the process (development certificates only).
void trust_certificate(GTlsCertificate* certificate, const char* host);

// Main thread. Tells the network process of now the trust given so far. Before every
// navigation: a network process started since does not know it. Cheap when nothing was
// trusted.
void renew_certificate_trust();

}  // namespace velmor::gtk

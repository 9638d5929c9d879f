// The program's end of the page API's transport: it loads the web-process extension that gives
// pages their API (wkg.web_extension.cpp), and turns each call that extension sends into
// one BackendHost::page_call whose reply goes back to the page exactly once. Which
// documents may call is decided by wkg.ipc.cpp and wkg.document.cpp.
#pragma once

#include <webkit/webkit.h>

#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/gtk/wkg.document.h"

namespace velmor::gtk {

// Loads the web-process extension that carries the page API from `directory` into every web process
// of the default web context and hands it the page-side API's script. Before the first
// web view; false when the extension is not there (then pages get no page-side API).
bool load_web_extension(const std::string& directory);

// Main thread. Whether `message`, received by the web view of the window `label`, is a
// page call; if so it is answered: refused at once when `document` does not accept its
// caller, otherwise put to `host` with a responder that replies once, from any thread
// (a responder dropped unanswered replies with a failure).
bool answer_page_call(WebKitUserMessage* message, const CommittedDocument& document, platform::BackendHost& host,
                      std::string_view label);

}  // namespace velmor::gtk

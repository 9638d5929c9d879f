// What the two halves of page calls say to each other: the web-process extension that
// gives top-level documents the page-side API the program hands it, and the web view in
// the program that answers. Both sides include this header; it needs nothing but GLib's type strings.
#pragma once

namespace velmor::gtk::extension_protocol {

// The extension's file name as shipped (its CMake target's OUTPUT_NAME); the program
// looks for it in its extensions folder.
inline constexpr const char* extension_name = "libvelmor-page-bridge.so";

// Program -> each web process as it starts (the extensions' initialisation user data):
// (s) the page-side API's factory, platform::page_api::ipc_api_factory. The extension
// has no script of its own, so every desktop's pages get the same API.
inline constexpr const char* initialization_format = "s";

// Web process -> program, one per page call (webkit_web_page_send_message_to_view):
// (b main frame, s address of the calling document, s its origin as the engine
//  serialises it ("null" when opaque), s command name as a JSON string, s arguments as
//  JSON text). Address and origin are read from the calling document by getters the
// extension took before any page script ran, not from anything the page passes; the
// name travels as JSON so that a NUL or a lone surrogate in it reaches the program as
// written instead of cutting it short.
inline constexpr const char* call_message = "velmor-call";
inline constexpr const char* call_format = "(bssss)";

// The most a call's message may carry, its four texts together. Both halves refuse a
// bigger one before anything of it is parsed, so a page cannot make the program parse
// without bound.
inline constexpr unsigned long max_call_bytes = 1024 * 1024;

// Program -> web process, the reply to one call: (b success, s JSON value or message).
inline constexpr const char* reply_message = "velmor-reply";
inline constexpr const char* reply_format = "(bs)";

// Text a page receives when its call's message is over `max_call_bytes`.
inline constexpr const char* oversized_text = "the page call is larger than 1 MiB";

// Text a page receives when its call was refused before reaching the application: it
// does not come from the document committed in the web view's main frame.
inline constexpr const char* refused_text = "page calls are only available to the top-level document";

// Text a page receives when the program let go of its call without answering it.
inline constexpr const char* unanswered_text = "the call ended without an answer";

// Text a page receives when a success value could not be turned into a JavaScript value.
inline constexpr const char* unconvertible_text = "the reply could not be converted for the page";

}  // namespace velmor::gtk::extension_protocol

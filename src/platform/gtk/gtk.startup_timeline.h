// The start-up's milestones, written as they happen so that the process benchmark can
// lay two programs' start-ups side by side. Both velmor's dev build and the benchmark's
// bare web view record through this one file, so every point both programs have is
// measured the same way.
//
// One JSON line per event, {"point", "at" (ms since the epoch, CLOCK_REALTIME, the
// clock the benchmark reads when it starts the program), "uri" (loads only)}, appended
// to the file given to open_startup_timeline. Until a file is open every call does
// nothing: the release build never opens one.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace velmor::gtk {

// Main thread only, before any other call. An empty or unopenable path leaves it off.
void open_startup_timeline(const char* path);

// Records `point` now: "main", "registered", "window created", ...
void mark_startup_point(const char* point);

// Records the window's first mapping and the view's load events (started, committed,
// finished, with the address) and every web process the default context starts.
void watch_startup_of(GtkWindow* window, WebKitWebView* view);

}  // namespace velmor::gtk

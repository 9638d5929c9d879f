/*
 * Turns SIGTERM and SIGINT into ordinary calls of on_quit_ through GLib sources, so the callback
 * is free of the limits on code inside a signal handler.
 */
#include "platform/gtk/gtk.signals.h"

#include <glib-unix.h>

#include <csignal>

namespace velmor::gtk {

QuitSignals::QuitSignals(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {
  const auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<QuitSignals*>(self)->on_quit_();
    return G_SOURCE_CONTINUE;
  };
  term_ = g_unix_signal_add(SIGTERM, on_signal, this);
  intr_ = g_unix_signal_add(SIGINT, on_signal, this);
}

QuitSignals::~QuitSignals() {
  // The sources hold a bare `this`.
  g_source_remove(term_);
  g_source_remove(intr_);
}

}  // namespace velmor::gtk

#include <exception>
#include <string>

#include "base/diagnostics.h"
#include "base/main_thread_queue.h"
#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

// --- the main context's queue ------------------------------------------------------------
//
// One queue for the process and one GSource on the default main context that runs it.
// post_to_main() appends under a mutex and wakes the source only when the queue goes
// from idle to busy (g_source_set_ready_time is safe from any thread: it takes the
// context's lock and wakes the context), so a burst of page-call replies from workers
// costs one wake-up, not one source each. The source runs the tasks in order; when the
// loop ends the queue is closed: what is left is destroyed unrun and later posts are
// refused, so a worker waiting in rt::run_on_main_and_wait() sees its channel close.

namespace {

class MainContextQueue {
 public:
  // Created on first use, from any thread, and never destroyed: workers may still post
  // (and be refused) while the process ends.
  static MainContextQueue& get() {
    static MainContextQueue* queue = new MainContextQueue();
    return *queue;
  }

  bool post(OnceFunction<void()> task) {
    switch (queue_.push(std::move(task))) {
      case rt::MainThreadQueue::Pushed::refused: return false;
      case rt::MainThreadQueue::Pushed::queued: return true;
      case rt::MainThreadQueue::Pushed::wake: break;
    }
    g_source_set_ready_time(source_, 0);
    return true;
  }

  void close() { queue_.close(); }
  void reopen() { queue_.reopen(); }

 private:
  MainContextQueue() {
    static GSourceFuncs funcs = {};
    funcs.dispatch = &MainContextQueue::dispatch;
    source_ = g_source_new(&funcs, sizeof(GSource));
    g_source_set_name(source_, "velmor main-thread queue");
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    // A task that iterates the context itself (a nested loop) still lets later tasks
    // run, as separate idle sources did.
    g_source_set_can_recurse(source_, TRUE);
    g_source_attach(source_, nullptr);
  }

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    // Disarm before running: a post from now on arms the source again.
    g_source_set_ready_time(source, -1);
    try {
      get().queue_.run();
    } catch (const std::exception& e) {
      diag(std::string("main-thread task failed: ") + e.what());
      g_source_set_ready_time(source, 0);  // the tasks after it are still queued
    } catch (...) {
      diag("main-thread task failed: unknown exception");
      g_source_set_ready_time(source, 0);
    }
    return G_SOURCE_CONTINUE;
  }

  rt::MainThreadQueue queue_;
  GSource* source_ = nullptr;  // attached to the default main context for good
};

}  // namespace

bool post_to_main(OnceFunction<void()> task) { return MainContextQueue::get().post(std::move(task)); }

void mark_main_loop_ended(bool ended) {
  if (ended) MainContextQueue::get().close();
  else MainContextQueue::get().reopen();
}

}  // namespace velmor::gtk

// The portable window shell on the in-memory backend: permission gate, command hook,
// argument reader, event subscriptions, hooks and the main thread's queue.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>

#include "base/run_on_main.h"
#include "platform/application.h"
#include "platform/page_api.h"
#include "platform/sim/sim.backend.h"

namespace velmor::platform {
namespace {

using sim::CallResult;
using Stage = PageLoad::Stage;

constexpr const char* kPage = "https://app.example/";

// Builds and runs one application at a time. The backend is owned by the builder and then by the
// application; sim is a plain pointer into it, valid as long as app holds that application.
struct Fixture : testing::Test {
  sim::Backend* sim = nullptr;
  std::unique_ptr<Application> app;
  // Shared by the run hook in start() and the hooks a test adds, so that one list shows their
  // order across all kinds.
  std::vector<std::string> hook_log;

  // Takes the temporary that builder() returns. Inside, the parameter has a name and is an lvalue,
  // so the call goes to the overload below and not back to this one.
  void start(ApplicationBuilder&& builder, Context context = {}) { start(builder, std::move(context)); }
  void start(ApplicationBuilder& builder, Context context = {}) {
    // The default gate is filled in only when the test brought none. It lets through the window
    // "main" at kPage, for every operation but "forbidden"; a call without an address compares
    // unequal and is refused.
    if (!context.permissions) {
      context.permissions = [](const PermissionRequest& r) {
        return r.window_label == "main" && r.page_address == std::optional<std::string_view>(kPage) &&
               r.operation != "forbidden";
      };
    }
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    // app has to be set before run(), because a set-up hook run from there may already create
    // windows through it.
    app = std::move(*built);
    app->run([this](const RunEvent& e) {
      hook_log.push_back(e.kind == RunEvent::Kind::ready ? "ready" : "run-event");
    });
  }

  ApplicationBuilder builder() {
    auto backend = sim::Backend::create();
    // Read before the move, which leaves the local pointer empty. Each call points sim at a new
    // backend, so a test with several cases must start the new application before it goes on.
    sim = backend.get();
    return ApplicationBuilder(std::move(backend));
  }

  // A failure is recorded and gives null instead of ending the test, so a caller that uses the
  // pointer has to check it first.
  Window* make_window(const std::string& label) {
    WindowDefinition def;
    def.label = label;
    def.content_path = "index.html";
    auto w = app->create_window(def, {});
    EXPECT_TRUE(w);
    return w ? *w : nullptr;
  }
};

TEST_F(Fixture, PageCallPassesTheGateThenTheHook) {
  start(builder().on_page_call([](PageCall& call) {
    // Returning false tells the shell that the command is not handled, and it answers "not found"
    // itself. Returning true means that the hook has taken care of the reply.
    if (call.command != "echo") return false;
    auto text = call.string_arg("text");
    // Replying consumes the responder, hence the std::move; the two branches make sure that it is
    // used once.
    if (!text) std::move(call.responder).fail(text.error());
    else std::move(call.responder).succeed(*text + " from " + call.window_label);
    return true;
  }));
  make_window("main");

  auto ok = sim->call("main", kPage, "echo", {{"text", "hi"}});
  EXPECT_EQ(ok->value(), "hi from main");

  // The first four cases stop at the gate, by window, address, missing address and operation. The
  // fifth passes it but no hook takes the command, and the last two fail in the argument reader.
  struct Case {
    const char* label;
    std::optional<std::string> address;
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"other", kPage, "echo", {{"text", "x"}}, "Command echo not allowed by ACL"},
      {"main", "https://app.example:8443/", "echo", {{"text", "x"}}, "Command echo not allowed by ACL"},
      {"main", std::nullopt, "echo", {{"text", "x"}}, "Command echo not allowed by ACL"},
      {"main", kPage, "forbidden", Json::object(), "Command forbidden not allowed by ACL"},
      {"main", kPage, "unknown", Json::object(), "Command unknown not found"},
      {"main", kPage, "echo", Json::object(),
       "invalid args `text` for command `echo`: command echo missing required key text"},
      {"main", kPage, "echo", {{"text", 5}},
       "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = sim->call(c.label, c.address, c.command, c.args);
    // However a call ends, the page gets exactly one reply: none would leave it waiting.
    EXPECT_EQ(r->reply_count(), 1u) << c.command;
    EXPECT_EQ(r->error(), c.error) << c.label << " " << c.command;
  }

  // The arguments are parsed only for a caller the check lets through: a refused one
  // learns nothing else, whatever it sent.
  EXPECT_EQ(sim->call_text("other", kPage, "echo", "{not json")->error(), "Command echo not allowed by ACL");
  // The same broken text as above, now from a caller the gate accepts, gets the parse error.
  EXPECT_EQ(sim->call_text("main", kPage, "echo", "{not json")->error(), platform::invalid_arguments_text);
}

TEST_F(Fixture, ArgumentsPastTheDepthOrSizeLimitAreRefusedWithOneLine) {
  std::vector<Json> seen;  // copies of what reached the hook
  start(builder().on_page_call([&seen](PageCall& call) {
    seen.push_back(call.args);
    std::move(call.responder).succeed(nullptr);
    return true;
  }));
  make_window("main");
  // With 2 levels of brackets this gives [[1]]. 100,000 arrays make 200,001 bytes and 100,000
  // objects 600,001, both under the size limit of 1,048,576, so it is the depth that stops them.
  const auto deep = [](std::size_t levels, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  const std::string nested_line = "[velmor] page call arguments refused: nested deeper than 64 levels\n";
  // Both limits are tested at the edge. The object around 63 arrays is level 64 and passes; one
  // more array is refused. A string of max_page_call_bytes - 2 characters plus its two quotes is
  // exactly the limit, and one more character is over it.
  struct Case {
    const char* name;
    std::string args;
    const char* error;  // null: reaches the hook
    std::string line;
  } cases[] = {
      {"64 levels", "{\"a\":" + deep(63, "[", "]") + "}", nullptr, ""},
      {"65 levels", "{\"a\":" + deep(64, "[", "]") + "}", nested_arguments_text, nested_line},
      {"100,000 arrays", deep(100000, "[", "]"), nested_arguments_text, nested_line},
      {"100,000 objects", deep(100000, "{\"k\":", "}"), nested_arguments_text, nested_line},
      {"1 MiB", "\"" + std::string(max_page_call_bytes - 2, 'x') + "\"", nullptr, ""},
      {"over 1 MiB", "\"" + std::string(max_page_call_bytes - 1, 'x') + "\"", oversized_arguments_text,
       "[velmor] page call arguments refused: longer than 1048576 bytes\n"},
  };
  for (const auto& c : cases) {
    seen.clear();
    // Captured around the single call, so each case sees its own output: one line for a refusal,
    // nothing for a call that goes through.
    testing::internal::CaptureStderr();
    auto r = sim->call_text("main", kPage, "echo", c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_EQ(r->reply_count(), 1u) << c.name;
    if (c.error) {
      EXPECT_EQ(r->error(), c.error) << c.name;
      EXPECT_TRUE(seen.empty()) << c.name;
    } else {
      EXPECT_TRUE(r->ok()) << c.name;
      EXPECT_EQ(seen.size(), 1u) << c.name;
    }
  }
}

TEST_F(Fixture, ContextWithoutPermissionsRefusesEverything) {
  Context context;
  // A gate is set, so start() leaves it in place instead of adding its default. The hook reports a
  // failure if it is ever reached.
  context.permissions = [](const PermissionRequest&) { return false; };
  start(builder().on_page_call([](PageCall&) -> bool { ADD_FAILURE() << "hook reached"; return false; }),
        std::move(context));
  make_window("main");
  EXPECT_EQ(sim->call("main", kPage, "anything")->error(), "Command anything not allowed by ACL");
}

TEST_F(Fixture, EventsReachOnlyListeningPagesUntilTheirNextDocument) {
  start(builder());
  auto* main = make_window("main");
  ASSERT_NE(main, nullptr);

  // Emitted before anyone subscribes. It is not kept for later, as the count of 1 further down
  // shows.
  app->emit("push-route", "nobody listens");
  // Subscribing is a page call like any other and passes the gate, but the shell answers it
  // itself: no command hook is installed here.
  auto listen = sim->call("main", kPage, "event:listen", {{"event", "push-route"}});
  ASSERT_TRUE(listen->ok());
  app->emit("push-route", "/inbox");
  app->emit("other-event", 1);
  ASSERT_EQ(sim->window("main")->delivered_events().size(), 1u);
  EXPECT_EQ(sim->window("main")->delivered_events()[0].second, "/inbox");
  // Delivery means evaluating a script in the page, and exactly one has run: neither the early
  // event nor "other-event" produced any.
  EXPECT_EQ(sim->window("main")->evaluated, std::vector<std::string>{page_api::event_dispatch_script("push-route", "/inbox")});

  // A load that never commits (stopped, or saved as a download) leaves the page and its
  // subscriptions; a new document starts without them.
  sim->page_load("main", Stage::started, kPage);
  app->emit("push-route", "/kept");
  ASSERT_EQ(sim->window("main")->delivered_events().size(), 2u);
  sim->page_load("main", Stage::started, kPage);
  // The commit is what drops the subscriptions. The started load before it did not, which is why
  // "/kept" arrived and "/lost" does not.
  sim->commit_document("main");
  app->emit("push-route", "/lost");
  EXPECT_EQ(sim->window("main")->delivered_events().size(), 2u);

  auto again = sim->call("main", kPage, "event:listen", {{"event", "push-route"}});
  // The value that listening returned is the id that ends the subscription. The count stays at 2
  // because neither "/lost" nor "/gone" is delivered.
  auto un = sim->call("main", kPage, "event:unlisten", {{"event", "push-route"}, {"id", again->value()}});
  EXPECT_TRUE(un->ok());
  app->emit("push-route", "/gone");
  EXPECT_EQ(sim->window("main")->delivered_events().size(), 2u);
}

TEST_F(Fixture, HooksRunInOrderAndWorkReachesTheMainThreadStepByStep) {
  start(builder()
            .setup([this]() -> Status {
              // The hook uses app, which works because start() sets it before the run; "setup" is
              // therefore logged ahead of "ready".
              hook_log.push_back("setup");
              WindowDefinition def;
              def.label = "main";
              return app->create_window(def, {}) ? Status{} : fail("no window");
            })
            .on_window_event([this](Window& w, WindowEvent& e) {
              // Any kind other than a close request is logged as ":focus", which is enough for the
              // two kinds this test causes.
              hook_log.push_back(w.label() + (e.kind == WindowEvent::Kind::close_requested ? ":close" : ":focus"));
              if (e.kind == WindowEvent::Kind::close_requested) {
                // Keeping the window and hiding it are separate steps: without the first it would
                // be closed, without the second it would stay visible.
                e.prevent_close();
                (void)w.hide();
              }
            })
            .on_page_load([this](Window& w, const PageLoad& l) {
              hook_log.push_back(w.label() + (l.stage == Stage::started ? ":started " : ":finished ") + l.address);
            })
            .on_menu_event([this](std::string_view id) { hook_log.push_back("menu:" + std::string(id)); }));

  EXPECT_EQ(sim->created_windows(), std::vector<std::string>{"main"});
  EXPECT_TRUE(sim->request_close("main"));
  EXPECT_FALSE(sim->window("main")->visible);
  sim->set_focus("main", true);
  sim->page_load("main", Stage::finished, kPage);
  sim->click_menu("open-settings");
  // Arrives at the run hook in start(), which logs everything but "ready" as "run-event".
  sim->reopen();

  // Work handed over from another thread runs only when the test steps the queue.
  int ran = 0;
  std::thread([&] { EXPECT_TRUE(app->post([&] { ++ran; })); }).join();
  EXPECT_EQ(ran, 0);
  // One step runs one task and returns true; the next finds the queue empty and returns false.
  EXPECT_TRUE(sim->step());
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(sim->step());

  EXPECT_EQ(hook_log, (std::vector<std::string>{"setup", "ready", "main:close", "main:focus",
                                                "main:finished https://app.example/", "menu:open-settings",
                                                "run-event"}));
}

// Closing is the application's: the backend only reports the request.
TEST_F(Fixture, CloseRequestClosesTheWindowUnlessTheHookKeepsIt) {
  struct Case {
    const char* name;
    WindowEventHook hook;
    bool kept;
  } cases[] = {
      {"no hook", nullptr, false},
      {"hook that lets it close", [](Window&, WindowEvent&) {}, false},
      {"hook that keeps it", [](Window&, WindowEvent& e) { e.prevent_close(); }, true},
      {"hook that keeps it only hidden",
       [](Window& w, WindowEvent& e) {
         e.prevent_close();
         (void)w.hide();
       },
       true},
  };
  for (auto& c : cases) {
    auto b = builder();
    // For the "no hook" case nothing is registered at all, which is not the same as a hook that
    // does nothing.
    if (c.hook) b.on_window_event(c.hook);
    start(b);
    make_window("main");
    make_window("other");
    // The subscription is made before the close, so that the check on the new window below can
    // show that it went with the old page.
    ASSERT_TRUE(sim->call("main", kPage, "event:listen", {{"event", "push-route"}})->ok());

    EXPECT_EQ(sim->request_close("main"), c.kept) << c.name;
    if (c.kept) {
      ASSERT_NE(app->find_window("main"), nullptr) << c.name;
      ASSERT_NE(sim->window("main"), nullptr) << c.name;
      // Only the hook hides; the shell itself leaves a kept window as it was.
      EXPECT_EQ(sim->window("main")->visible, std::string(c.name) != "hook that keeps it only hidden") << c.name;
      EXPECT_TRUE(sim->closed_windows().empty()) << c.name;
    } else {
      // The application and the backend must both have let go of the window; either one alone
      // would leave a dangling label.
      EXPECT_EQ(app->find_window("main"), nullptr) << c.name;
      EXPECT_EQ(sim->window("main"), nullptr) << c.name;
      EXPECT_EQ(sim->closed_windows(), std::vector<std::string>{"main"}) << c.name;
      // A new window under the label starts without the closed page's subscriptions.
      make_window("main");
      app->emit("push-route", "/inbox");
      EXPECT_TRUE(sim->window("main")->delivered_events().empty()) << c.name;
    }
    EXPECT_NE(app->find_window("other"), nullptr) << c.name;
  }
}

TEST_F(Fixture, DownloadGoesOnOnlyWhenTheWindowsHandlerSaysSo) {
  // The "bare" window has no download handler, and the table expects a refusal there, just as for
  // a label without a window.
  start(builder());
  make_window("bare");
  WindowDefinition def;
  def.label = "main";
  WindowHandlers handlers;
  handlers.on_download = [](DownloadEvent& e) {
    // rfind with position 0 tests for the prefix. An "http:" source returns here, before the
    // destination is written, so the proposed path stays.
    if (e.source.rfind("https:", 0) != 0) return false;
    e.destination = "/chosen/report.pdf";
    return true;
  };
  ASSERT_TRUE(app->create_window(def, std::move(handlers)));

  struct Case {
    const char* label;
    const char* source;
    bool goes_on;
    const char* destination;
  } cases[] = {
      {"bare", "https://files.example/report.pdf", false, "/proposed/report.pdf"},
      {"no such window", "https://files.example/report.pdf", false, "/proposed/report.pdf"},
      {"main", "https://files.example/report.pdf", true, "/chosen/report.pdf"},
      {"main", "http://files.example/report.pdf", false, "/proposed/report.pdf"},
  };
  for (const auto& c : cases) {
    // A new event per case, since the handler writes its choice into it.
    DownloadEvent event;
    event.source = c.source;
    event.destination = "/proposed/report.pdf";
    EXPECT_EQ(sim->download(c.label, event), c.goes_on) << c.label << " " << c.source;
    EXPECT_EQ(event.destination, c.destination) << c.label << " " << c.source;
  }
}

TEST_F(Fixture, ExitRequestEndsTheLoopWithItsStatusUnlessTheHookKeepsRunning) {
  for (const bool keep_running : {false, true}) {
    // Built and run here instead of through start(), because the run hook has to be able to call
    // prevent_exit().
    auto built = builder().build({});
    ASSERT_TRUE(built);
    app = std::move(*built);
    app->run([keep_running](RunEvent& e) {
      if (e.kind == RunEvent::Kind::exit_requested && keep_running) e.prevent_exit();
    });
    sim->exit_requested(7);
    if (keep_running) {
      // With the exit prevented there is no status and the queue still takes work. In the other
      // branch the loop has ended with 7 and post() returns false.
      EXPECT_FALSE(sim->exit_status());
      EXPECT_TRUE(app->post([] {}));
    } else {
      EXPECT_EQ(sim->exit_status(), 7);
      EXPECT_FALSE(app->post([] {}));
    }
  }
}

// Building succeeds; the failure comes up during the run, which ends with status 1 and one line on
// stderr carrying the hook's message. Capturing starts before start() because the line is written
// inside it.
TEST_F(Fixture, FailingSetupEndsTheApplication) {
  testing::internal::CaptureStderr();
  start(builder().setup([]() -> Status { return fail("the first menu entry is not the app submenu"); }));
  EXPECT_EQ(sim->exit_status(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] error while running the set-up routine: the first menu entry is not the app submenu\n");
  EXPECT_FALSE(app->post([] {}));
}

TEST_F(Fixture, TheMainThreadIsTheProcesssOne) {
  start(builder());
  EXPECT_TRUE(app->is_main_thread());
  EXPECT_TRUE(on_main_thread());
  // Both questions are asked again from a worker, where the application and the free function have
  // to agree on no.
  std::thread([&] {
    EXPECT_FALSE(app->is_main_thread());
    EXPECT_FALSE(on_main_thread());
  }).join();
}

TEST_F(Fixture, ExitDropsQueuedWorkUnrunAndReleasesAWaitingWorker) {
  start(builder());
  // A queued task whose destructor hands work over again, as a reply's last reference
  // does: destroyed unrun at exit, and its own post is refused rather than deadlocking.
  struct PostsWhenDestroyed {
    Application* app;
    bool* reposted;
    PostsWhenDestroyed(Application* a, bool* r) : app(a), reposted(r) {}
    // The source gives up its pointer, so that moving the task into the queue does not make an
    // emptied guard post when it is destroyed. Only the last holder does.
    PostsWhenDestroyed(PostsWhenDestroyed&& o) noexcept : app(std::exchange(o.app, nullptr)), reposted(o.reposted) {}
    ~PostsWhenDestroyed() {
      if (app) *reposted = app->post([] {});
    }
  };
  // reposted starts as true, so finding false later proves both that the destructor ran and that
  // its post was refused.
  bool ran = false, reposted = true;
  EXPECT_TRUE(app->post([&ran, guard = PostsWhenDestroyed(app.get(), &reposted)] { ran = true; }));

  // Starts at 0, which is neither the 1 the task would return nor the empty result expected after
  // the exit.
  std::optional<int> waited = 0;
  // The worker blocks until its task has run or been dropped. The loop below waits for two queued
  // tasks, so the exit is sure to meet both of them.
  std::thread worker([&] { waited = rt::run_on_main_and_wait(*app, [&] { return ran = true, 1; }); });
  while (sim->queued() < 2) std::this_thread::yield();
  app->exit(0);
  // Returns only if the exit has released the waiting worker; the task it waits for is never run.
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(reposted);
  EXPECT_EQ(waited, std::nullopt);
  EXPECT_EQ(sim->queued(), 0u);
  EXPECT_FALSE(app->post([] {}));
}

TEST_F(Fixture, TheContextsScriptsGoToEveryWindow) {
  Context context;
  context.init_scripts = {InitScript{"window.x = 1;", true}};
  start(builder(), std::move(context));
  // make_window() passes no scripts of its own, so the one script found in each window comes from
  // the context, with its main-frame flag kept.
  for (const char* label : {"main", "second"}) {
    make_window(label);
    ASSERT_EQ(sim->window(label)->scripts.size(), 1u);
    EXPECT_EQ(sim->window(label)->scripts[0].source, "window.x = 1;");
    EXPECT_TRUE(sim->window(label)->scripts[0].main_frame_only);
  }
}

}  // namespace
}  // namespace velmor::platform

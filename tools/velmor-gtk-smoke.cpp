// Manual smoke program for the GTK backend: one window on a built-in test page that
// exercises page calls, rejections, events, embedded frames and the window operations,
// printing what happens as "smoke: ..." lines. Run it under a desktop or
//   xvfb-run -a dbus-run-session -- build/gtk/tools/velmor-gtk-smoke --auto
//
// Flags:
//   --auto                   end after the page's checks (status 0 when all passed)
//   --restart                restart once shortly after the page's checks (then --auto)
//   velmor://...             deep links (a second launch hands them to the first)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/os_services.h"
#include "platform/gtk/gtk.backend.h"

using namespace velmor;
using platform::Json;

namespace {

// The main page runs its checks one after another: check() waits for the reply to "report" before
// going on, so the printed lines keep the script's order. Failures are counted in the page and go
// to the host with "done". Partway through, the script replaces JSON.stringify to test that invoke
// is unaffected, which is why details are formatted with the copy saved in json at the start.
// Command names and expected texts here are matched in answer_call, so change both together.
constexpr const char* index_html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>smoke</title>
<style>
  html, body { margin: 0; background: #000; color: #ddd; font: 14px sans-serif; }
  #bar { height: 64px; background: #222; }
  #log { padding: 12px 16px; white-space: pre-wrap; }
  iframe { width: 45%; height: 120px; border: 1px solid #555; margin: 0 8px; }
</style>
<script>
  // The first page script: the init script must already have run.
  window.__smokeInitSeen = window.__SMOKE_INIT__ === 'ran';
</script>
</head><body>
<div id="bar">drag area: press here to move the window</div>
<div id="log"></div>
<iframe id="cross" sandbox="allow-scripts" srcdoc="<script>(async function(){var r={};r.api=typeof window.__VELMOR_IPC__;var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.velmorIpc;r.handler=!!h;if(h){try{var v=await h.postMessage({s:'0000',c:'echo',a:JSON.stringify({from:'frame'})});r.raw='resolved '+JSON.stringify(v);}catch(e){r.raw='rejected '+(e&&e.message||e);}}try{r.parent=typeof parent.__VELMOR_IPC__;}catch(e){r.parent='blocked';}parent.postMessage({frame:'cross',r:r},'*');})();</script>"></iframe>
<iframe id="same" src="app://localhost/frame.html"></iframe>
<script>
(async function () {
  var ipc = window.__VELMOR_IPC__;
  var json = JSON.stringify;
  var log = document.getElementById('log');
  var failures = 0;
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  async function check(name, ok, detail) {
    if (!ok) failures++;
    log.textContent += (ok ? 'PASS ' : 'FAIL ') + name + (detail ? '  (' + detail + ')' : '') + '\n';
    await ipc.invoke('report', { name: name, ok: !!ok, detail: String(detail || '') });
  }
  var frames = {};
  window.addEventListener('message', function (e) { if (e.data && e.data.frame) frames[e.data.frame] = e.data.r; });
  document.getElementById('bar').addEventListener('mousedown', function () {
    ipc.invoke('drag').then(function () { log.textContent += 'drag started\n'; },
                            function (e) { log.textContent += 'drag refused: ' + e + '\n'; });
  });

  await check('init script ran before page scripts', window.__smokeInitSeen);
  var d = Object.getOwnPropertyDescriptor(window, '__VELMOR_IPC__');
  await check('api frozen and fixed', Object.isFrozen(ipc) && !d.writable && !d.configurable &&
              Object.keys(ipc).join() === 'invoke,listen');
  var v = await ipc.invoke('echo', { a: 1, s: 'x\u2028y', n: null, l: [true, 2.5] });
  await check('invoke round-trips JSON', v.a === 1 && v.s === 'x\u2028y' && v.n === null && v.l[1] === 2.5,
              json(v));
  try {
    await ipc.invoke('fail');
    await check('rejection is the plain message', false, 'resolved');
  } catch (e) {
    await check('rejection is the plain message', e === 'boom: the shell\'s own text', typeof e + ' ' + e);
  }
  try {
    await ipc.invoke('no-such-command');
    await check('unknown command rejects', false, 'resolved');
  } catch (e) {
    await check('unknown command rejects', e === 'Command no-such-command not found', e);
  }
  var got = [];
  var unlisten = await ipc.listen('ping', function (e) { got.push(e); });
  await ipc.invoke('emit', { n: 5 });
  await sleep(300);
  await check('events reach listen()', got.length === 1 && got[0].event === 'ping' && got[0].payload.n === 5,
              json(got));
  await unlisten();
  await ipc.invoke('emit', { n: 6 });
  await sleep(300);
  await check('unlisten stops delivery', got.length === 1, json(got));

  // No message handler a page could post to, and replacing what the API used.
  var handlers = window.webkit && window.webkit.messageHandlers;
  await check('no message handler to post to', !(handlers && handlers.velmorIpc), typeof handlers);
  Promise.prototype.then = (function (orig) { return orig; })(Promise.prototype.then);
  JSON.stringify = function () { return '{"replaced":true}'; };
  v = await ipc.invoke('echo', { b: 2 });
  await check('page replacements do not reach invoke', v && v.b === 2 && !v.replaced, json(v));
  try { window.__VELMOR_IPC__ = null; } catch (e) {}
  await check('api cannot be replaced', window.__VELMOR_IPC__ === ipc);

  for (var i = 0; i < 50 && !(frames.cross && frames.same); i++) await sleep(100);
  var c = frames.cross || {};
  await check('cross-origin frame has no api', c.api === 'undefined', json(c));
  await check('cross-origin frame cannot reach the host', !c.handler && c.parent !== 'object', json(c));
  var s = frames.same || {};
  await check('same-origin frame has no api of its own', s.api === 'undefined', json(s));
  await check('same-origin frame cannot reach the host directly', !s.handler, json(s));

  var fetched = await fetch('app://localhost/index.html');
  await check('local responses carry their headers', fetched.status === 200 && fetched.headers.get('X-Smoke') === '1',
              fetched.status + ' ' + fetched.headers.get('X-Smoke'));
  v = await ipc.invoke('echo-later', { w: 1 });
  await check('a reply from another thread arrives', v && v.w === 1, json(v));
  try {
    v = await ipc.invoke('drop');
    await check('an unanswered call is refused', false, 'resolved ' + String(v));
  } catch (e) {
    await check('an unanswered call is refused', e === 'the call ended without an answer', String(e));
  }

  window.open('app://localhost/popup.html');
  var a = document.createElement('a');
  a.href = 'app://localhost/blank-target.html';
  a.target = '_blank';
  document.body.appendChild(a);
  a.click();
  var d2 = document.createElement('a');
  var blobAddress = URL.createObjectURL(new Blob(['downloaded by the smoke program\n'], { type: 'text/plain' }));
  d2.href = blobAddress;
  d2.download = 'smoke.txt';
  document.body.appendChild(d2);
  d2.click();
  var rec;
  for (var k = 0; k < 50; k++) {
    rec = await ipc.invoke('records');
    if (rec.downloads.length >= 2) break;
    await sleep(100);
  }
  // No person clicked: the engine blocks the script's pop-ups or tells the handler so.
  await check('pop-ups without a click come without a user action',
              rec.new_windows.every(function (w) { return w.indexOf('by a person') < 0; }), json(rec.new_windows));
  await check('downloads go to the handler', rec.downloads.join() ===
              'requested ' + blobAddress + ',finished ok', json(rec.downloads));
  await check('the page stayed', location.href === 'app://localhost/index.html', location.href);

  var before = await ipc.invoke('maximized');
  await ipc.invoke('set-maximized', { value: !before });
  await sleep(700);
  var after = await ipc.invoke('maximized');
  await check('maximise toggles', after === !before, before + ' -> ' + after);
  await ipc.invoke('set-maximized', { value: before });
  await sleep(500);

  await ipc.invoke('done', { failures: failures });
})().catch(function (e) { window.__VELMOR_IPC__.invoke('report', { name: 'page script', ok: false, detail: String(e) }); });
</script>
</body></html>)HTML";

// The page of the "same" iframe. It posts what it could see to its parent under the key 'same',
// where the main page polls for it, up to 50 times 100 ms. If a message handler is visible, it
// also tries a raw echo carrying "from", which answer_call prints as an error.
constexpr const char* frame_html = R"HTML(<!doctype html><meta charset="utf-8"><body style="color:#aaa">same-origin frame
<script>
(async function () {
  var r = { api: typeof window.__VELMOR_IPC__ };
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmorIpc;
  r.handler = !!h;
  if (h) {
    try { r.raw = 'resolved ' + JSON.stringify(await h.postMessage({ s: '0000', c: 'echo', a: JSON.stringify({ from: 'frame' }) })); }
    catch (e) { r.raw = 'rejected ' + (e && e.message || e); }
  }
  parent.postMessage({ frame: 'same', r: r }, '*');
})();
</script>)HTML";

// What the window handlers saw, kept so that the page can ask for it with "records" and judge it.
// The page compares these strings, so their wording is part of the checks.
struct Records {
  std::vector<std::string> new_windows;
  std::vector<std::string> downloads;  // "requested <source>", "finished ok|failed"
};
// One instance, made on first use and shared by the window handlers and answer_call. There is no
// lock: the detached threads in answer_call must keep away from it.
Records& records() {
  static Records r;
  return r;
}

void say(const std::string& line) {
  std::printf("smoke: %s\n", line.c_str());
  // Flushed line by line, so output shows at once through a pipe and nothing is left in the buffer
  // if the process is replaced for a restart.
  std::fflush(stdout);
}

// The smoke window: the program's shape, with the overlay title bar.
platform::WindowDefinition smoke_window() {
  platform::WindowDefinition window;
  // report_run_event looks the window up by this label on reopen, so the two must match.
  window.label = "main";
  window.content_path = "index.html";
  window.title = "Velmor smoke";
  window.inner_size = {1280, 832};
  window.min_inner_size = platform::LogicalSize{390, 640};
  window.title_bar_style = platform::TitleBarStyle::overlay;
  window.hidden_title = true;
  window.window_controls_position = platform::LogicalPosition{16, 32};
  window.background_color = platform::Rgba{0, 0, 0, 255};
  return window;
}

platform::LocalResponse serve_smoke_page(std::string_view path) {
  if (path == "/index.html") return platform::LocalResponse{200, "text/html", index_html, {{"X-Smoke", "1"}}};
  if (path == "/frame.html") return platform::LocalResponse{200, "text/html", frame_html, {}};
  if (path == "/file.txt") {
    return platform::LocalResponse{200, "text/plain", "downloaded by the smoke program\n",
                                   {{"Content-Disposition", "attachment; filename=\"smoke.txt\""}}};
  }
  return platform::LocalResponse{404, "text/plain", "not found", {}};
}

platform::Context smoke_context() {
  platform::Context context;
  context.product_name = "Velmor";
  context.version = "0.0.0";
  context.deep_link_schemes = {"velmor"};
  // The first script in the page's head compares this value with 'ran'. If the init script came
  // later than that, the first check would fail.
  context.init_scripts = {platform::InitScript{"window.__SMOKE_INIT__ = 'ran';", true}};
  context.local_origin = serve_smoke_page;
  // Logs the request and grants it. A request without a page address is printed with "<unknown>".
  context.permissions = [](const platform::PermissionRequest& request) {
    say("permission asked for " + std::string(request.operation) + " from " +
        std::string(request.page_address.value_or("<unknown>")));
    return true;
  };
  return context;
}

// How the run goes: by itself (--auto), restarting once (--restart), or by hand.
struct RunMode {
  bool automatic = false;
  // run_mode sets automatic together with this, and finish_checks looks at this one first.
  bool restart = false;
};

// The page's "done": the download's file is judged too, then the run ends as its mode says.
void finish_checks(platform::Application& app, platform::PageCall& call, int& status, RunMode mode) {
  // A "done" without a failure count is taken as one failure, so a malformed call cannot end with
  // status 0.
  status = call.args.value("failures", 1) == 0 ? 0 : 1;
  // The same path that on_download chose. The page waits for the download's records before it
  // sends "done", so the file is normally complete by now. A missing file leaves the line empty
  // and fails the comparison; getline drops the newline that the body ends with.
  std::ifstream file(std::filesystem::temp_directory_path() / "velmor-smoke-download.txt");
  std::string line;
  std::getline(file, line);
  if (line != "downloaded by the smoke program") {
    say("FAIL the download's file: '" + line + "'");
    status = 1;
  } else {
    say("PASS the download's file has the body");
  }
  // This is the page's own count, or -1 if it sent none; a bad download file changes the status
  // but not this number.
  say("page checks done, failures: " + std::to_string(call.args.value("failures", -1)));
  // The reply goes first, because the run may be ended just below.
  std::move(call.responder).succeed(nullptr);
  // Tested before automatic, since --restart sets both and would otherwise just exit. With neither
  // set the window stays open for use by hand.
  if (mode.restart) {
    say("restarting");
    app.restart();
  } else if (mode.automatic) {
    app.exit(status);
  }
}

// The window commands the page checks: drag, and ask or set the maximised state.
bool answer_window_call(platform::Application& app, platform::PageCall& call) {
  platform::Window* window = app.find_window(call.window_label);
  if (call.command == "drag") {
    auto s = window->start_drag();
    // A refusal reaches the page as a rejection with the backend's message, which the page shows
    // after "drag refused: ".
    if (s) std::move(call.responder).succeed(nullptr);
    else std::move(call.responder).fail(s.error().message);
  } else if (call.command == "maximized") {
    auto m = window->is_maximized();
    // A failed query answers null instead of rejecting the call.
    std::move(call.responder).succeed(m ? Json(*m) : Json(nullptr));
  } else if (call.command == "set-maximized") {
    (void)window->set_maximized(call.args.value("value", false));
    // Answered whatever the window said. The page judges the outcome by waiting 700 ms and asking
    // for "maximized" again.
    std::move(call.responder).succeed(nullptr);
  } else {
    // Nobody knows the command. The responder is left untouched, and the page expects a rejection
    // such as "Command no-such-command not found".
    return false;
  }
  return true;
}

// The page's calls: replies now, later, from another thread or never; events; reports.
bool answer_call(platform::Application& app, platform::PageCall& call, int& status, RunMode mode) {
  // The branches move only the responder out of the call, so this reference and call.args stay
  // usable after a reply.
  const std::string& cmd = call.command;
  if (cmd == "echo") {
    // The frames' probes send "from" and the main page's echo calls do not, so its presence means
    // that a frame got through to the host.
    if (call.args.is_object() && call.args.contains("from")) say("ERROR: a frame's call reached the host");
    std::move(call.responder).succeed(call.args);
  } else if (cmd == "echo-later") {
    // Answered from another thread, as a worker would.
    std::thread([r = std::move(call.responder), args = call.args]() mutable { std::move(r).succeed(args); }).detach();
  } else if (cmd == "drop") {
    // Never answered, and the reply channel ends on another thread.
    std::thread([r = std::move(call.responder)]() mutable { platform::Responder gone = std::move(r); }).detach();
  } else if (cmd == "records") {
    // The page polls this until downloads has two entries, one for the request and one for the
    // end, or until 50 tries are over.
    std::move(call.responder).succeed(Json{{"new_windows", records().new_windows}, {"downloads", records().downloads}});
  } else if (cmd == "fail") {
    // The page compares the rejection with this exact text, which also proves that it arrives as a
    // plain string and not as an error object.
    std::move(call.responder).fail("boom: the shell's own text");
  } else if (cmd == "emit") {
    // The call is answered before the event is sent, so its reply says nothing about delivery; the
    // page therefore sleeps 300 ms before it counts what its listener got.
    std::move(call.responder).succeed(nullptr);
    app.emit("ping", call.args);
  } else if (cmd == "report") {
    // For example, ok true with the name "a reply from another thread arrives" and the detail
    // {"w":1} prints "PASS a reply from another thread arrives  ({"w":1})". A missing ok counts as
    // a failure, and an empty detail leaves out the brackets.
    say(std::string(call.args.value("ok", false) ? "PASS " : "FAIL ") + call.args.value("name", "?") +
        (call.args.value("detail", "").empty() ? "" : "  (" + call.args.value("detail", "") + ")"));
    std::move(call.responder).succeed(nullptr);
  } else if (cmd == "done") {
    finish_checks(app, call, status, mode);
  } else {
    return answer_window_call(app, call);
  }
  // True means the call was taken, even if the reply comes later or, for "drop", not at all: the
  // responder has then left with its thread.
  return true;
}

// Turns closing the window into hiding it, so that the window is still there for report_run_event
// to show on reopen. Focus changes are just logged.
void report_window_event(platform::Window& w, platform::WindowEvent& e) {
  using K = platform::WindowEvent::Kind;
  if (e.kind == K::close_requested) {
    say("close requested for " + w.label() + "; hiding it");
    e.prevent_close();
    (void)w.hide();
  } else if (e.kind == K::focus_changed) {
    say(std::string("focus ") + (e.focused ? "gained" : "lost") + " by " + w.label());
  }
}

// Navigation allowed and reported, new windows refused and recorded, downloads to a
// file of the program's choosing.
platform::WindowHandlers smoke_handlers() {
  platform::WindowHandlers handlers;
  handlers.on_navigation = [](const platform::NavigationRequest& request) {
    say("navigation " + request.address + (request.gesture ? " by a person" : ""));
    return platform::NavigationDecision::allow;
  };
  handlers.on_new_window = [](std::string_view address, platform::UserGesture gesture) {
    say("new window refused: " + std::string(address));
    // The page searches these records for "by a person" and fails its pop-up check if it finds it.
    // Reword the suffix here alone and that check could no longer fail.
    records().new_windows.push_back(std::string(address) + (gesture ? " by a person" : ""));
    return false;
  };
  handlers.on_download = [](platform::DownloadEvent& event) {
    if (event.kind == platform::DownloadEvent::Kind::requested) {
      // Logged before the destination is replaced, so the line shows the path the event came with,
      // not the one used.
      say("download " + event.source + " -> " + event.destination.string());
      records().downloads.push_back("requested " + event.source);
      // finish_checks reads the file back from this very path.
      event.destination = std::filesystem::temp_directory_path() / "velmor-smoke-download.txt";
    } else {
      say(std::string("download finished, ") + (event.succeeded ? "succeeded" : "failed"));
      // The page expects the two records joined as "requested <source>,finished ok", so a failed
      // or repeated download fails its check.
      records().downloads.push_back(std::string("finished ") + (event.succeeded ? "ok" : "failed"));
    }
    return true;
  };
  return handlers;
}

// The menu's check item, flipped by its own clicks.
std::shared_ptr<platform::MenuEntry>& check_item() {
  // Empty until set_up fills it. The menu and the click hook share the one entry, so a flip in the
  // hook changes the item that the menu was built with.
  static std::shared_ptr<platform::MenuEntry> item;
  return item;
}

// Prepares the program in order: launch addresses, menu, deep-link hook, window. The first error
// from the menu or the window is returned and the rest is skipped.
Status set_up(platform::Application& app) {
  if (auto launch = app.deep_link_launch_addresses()) {
    for (const auto& a : *launch) say("launch address " + a);
  }
  auto bar = platform::MenuBar::standard("Velmor");
  check_item() = platform::MenuEntry::check("smoke-check", "Smoke Check", false);
  // Goes in second place: entries A, B become A, Smoke, B. The standard bar must have at least one
  // entry for this position to exist.
  bar.entries.insert(bar.entries.begin() + 1,
                     platform::MenuEntry::submenu(
                         "Smoke", {platform::MenuEntry::plain("smoke-settings", "Settings…", "CmdOrCtrl+,"),
                                   platform::MenuEntry::separator(), check_item()}));
  if (auto s = app.set_menu(bar); !s) return s;
  app.on_deep_links([](std::vector<std::string> addresses) {
    for (const auto& a : addresses) say("deep link " + a);
  });
  // The window comes last, so the menu and the deep-link hook are in place before its page starts
  // making calls.
  if (auto w = app.create_window(smoke_window(), smoke_handlers()); !w) return unexpected(w.error());
  return {};
}

void report_run_event(platform::Application& app, const platform::RunEvent& e) {
  using K = platform::RunEvent::Kind;
  if (e.kind == K::ready) {
    say("ready");
    // Being set is enough, whatever the value. The panel is opened from a posted task and not from
    // within the ready event.
    if (getenv("VELMOR_SMOKE_SAVE_PANEL")) {
      (void)app.post([&app] {
        auto chosen = app.services().save_panel.choose_destination("smoke-save.txt");
        say("save panel: " + (chosen ? "\"" + *chosen + "\"" : std::string("cancelled")));
      });
    }
  }
  if (e.kind == K::reopen) {
    say(std::string("reopen, visible windows: ") + (e.has_visible_windows ? "yes" : "no"));
    // Brings back the window that a close request has hidden.
    if (auto* w = app.find_window("main")) (void)w->show();
  }
  if (e.kind == K::exit_requested) say("exit requested");
  if (e.kind == K::exit) say("exit");
}

// Works out how the run ends. Arguments it does not know, deep links among them, are passed over
// here; the backend gets the full list.
RunMode run_mode(int argc, char** argv) {
  RunMode mode;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--auto") == 0) mode.automatic = true;
    if (std::strcmp(argv[i], "--restart") == 0) mode.restart = mode.automatic = true;
  }
  // Set by main before the restart. It overrides the flags, because a new process given --restart
  // again would otherwise restart without end.
  if (getenv("VELMOR_SMOKE_RESTARTED")) {
    say("this is the restarted process");
    mode = {.automatic = true, .restart = false};
  }
  return mode;
}

}  // namespace

int main(int argc, char** argv) {
  const RunMode mode = run_mode(argc, argv);
  auto backend = gtk::Backend::create(argc, argv);
  if (!backend) {
    std::fprintf(stderr, "smoke: %s\n", backend.error().message.c_str());
    return 1;
  }

  // Stays -1 until finish_checks sets 0 or 1. Shared ownership lets the page-call hook keep it for
  // as long as the hook itself lives.
  auto status = std::make_shared<int>(-1);
  platform::Application* application = nullptr;  // set once built; the hooks run only after
  platform::ApplicationBuilder builder(std::move(*backend));
  // The pointer is captured by reference because it is still null here; a copy would stay null.
  builder.on_page_call([status, mode, &application](platform::PageCall& call) {
    return answer_call(*application, call, *status, mode);
  });
  builder.on_window_event(report_window_event);
  builder.on_page_load([](platform::Window&, const platform::PageLoad& load) {
    using Stage = platform::PageLoad::Stage;
    // Any stage other than started and committed is printed as finished.
    const char* stage = load.stage == Stage::started     ? "started "
                        : load.stage == Stage::committed ? "committed "
                                                         : "finished ";
    say(std::string("page load ") + stage + load.address);
  });
  builder.on_menu_event([](std::string_view id) {
    say("menu " + std::string(id));
    // The item is tested first because it is empty until set_up has run.
    if (id == "smoke-check" && check_item()) (void)check_item()->set_checked(!check_item()->checked());
  });
  builder.setup([&application] { return set_up(*application); });

  auto app = builder.build(smoke_context());
  if (!app) {
    std::fprintf(stderr, "smoke: %s\n", app.error().message.c_str());
    return 1;
  }
  // Must come before run(), whose hooks go through this pointer.
  application = app->get();
  const int code = (*app)->run([&application](const platform::RunEvent& e) { report_run_event(*application, e); });
  // Destroys the application before a possible restart, since replacing the process by exec runs
  // no destructors.
  app->reset();
  // The new process inherits the environment, so this has to be set before the exec for run_mode
  // to see it there.
  if (mode.restart) setenv("VELMOR_SMOKE_RESTARTED", "1", 1);
  // A successful exec does not return, so the lines after this are reached only when no restart
  // took place.
  if (auto s = gtk::exec_restart_if_requested(); !s) {
    std::fprintf(stderr, "smoke: %s\n", s.error().message.c_str());
    return 1;
  }
  say("exit status " + std::to_string(code));
  return code;
}

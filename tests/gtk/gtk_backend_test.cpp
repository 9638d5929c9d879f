// The GTK backend's translations that need no display: accelerators, the page-call
// message check, the page-side scripts, the autostart item and the browser launcher;
// and the main context's queue, driven by iterating the default context.
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gtk/gtk.backend.h"
#include "platform/gtk/gtk.menu.h"
#include "platform/gtk/gtk.services.h"
#include "platform/gtk/gtk.util.h"
#include "platform/gtk/wkg.document.h"
#include "platform/gtk/wkg.ipc.h"
#include "platform/thread_check.h"
#include "support/files.h"
#include "support/on_destroy.h"

namespace velmor::gtk {
namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

TEST(GtkAccelerator, MapsModifiersAndKeys) {
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+,"), "<Control>comma");
  EXPECT_EQ(gtk_accelerator("CmdOrCtrl+Shift+N"), "<Control><Shift>n");
  EXPECT_EQ(gtk_accelerator("Cmd+Q"), "<Control>q");
  EXPECT_EQ(gtk_accelerator("Alt+F4"), "<Alt>F4");
  EXPECT_EQ(gtk_accelerator("Ctrl++"), "<Control>plus");
  EXPECT_EQ(gtk_accelerator("Shift+Enter"), "<Shift>Return");
  EXPECT_EQ(gtk_accelerator("Escape"), "Escape");
  EXPECT_EQ(gtk_accelerator(""), std::nullopt);
  EXPECT_EQ(gtk_accelerator("Hyper+X"), std::nullopt);
  EXPECT_EQ(gtk_accelerator("Ctrl+NoSuchKey"), std::nullopt);
}

// Calls as the web process reports them (the calling document's own address and
// origin), against the document the web view committed.
TEST(PageCallAcceptance, OnlyTheCommittedMainFrameDocumentSpeaks) {
  CommittedDocument app;
  app.committed("https://app.example/inbox?x=1");
  struct Case {
    const char* what;
    bool main_frame;
    const char* document;
    const char* origin;
    bool accepted;
  };
  const Case cases[] = {
      {"the committed document", true, "https://app.example/inbox?x=1", "https://app.example", true},
      {"after a same-document change the engine has not told yet", true, "https://app.example/other#f",
       "https://app.example", true},
      {"an embedded frame", false, "https://app.example/inbox?x=1", "https://app.example", false},
      {"a document of another site left in an old process", true, "https://evil.example/", "https://evil.example",
       false},
      {"a sandboxed page of the committed host: an opaque origin", true, "https://app.example/upload", "null", false},
      {"an origin that is not the address's", true, "https://evil.example/", "https://app.example", false},
      {"an address that is not the origin's", true, "https://app.example/", "https://evil.example", false},
      {"another scheme", true, "http://app.example/inbox?x=1", "http://app.example", false},
      {"another port", true, "https://app.example:8443/inbox?x=1", "https://app.example:8443", false},
      {"a subdomain", true, "https://www.app.example/", "https://www.app.example", false},
      {"a data: document", true, "data:text/html,<script>1</script>", "null", false},
      {"about:blank", true, "about:blank", "https://app.example", false},
      {"no origin", true, "https://app.example/inbox?x=1", "", false},
      {"no address", true, "", "https://app.example", false},
  };
  for (const auto& c : cases) {
    std::string refusal;
    auto call = accept_page_call({c.main_frame, c.document, c.origin, R"("echo")", "{}"}, app, refusal);
    EXPECT_EQ(call.has_value(), c.accepted) << c.what;
    if (call) {
      EXPECT_EQ(call->document_address, c.document) << "attributed to the calling document: " << c.what;
    } else {
      EXPECT_EQ(refusal, extension_protocol::refused_text) << c.what;
    }
  }

  std::string refusal;
  EXPECT_FALSE(accept_page_call({true, "https://app.example/", "https://app.example", R"("echo")", "{}"},
                                CommittedDocument{}, refusal))
      << "nothing speaks before the first document commits";
}

TEST(PageCallAcceptance, DecodesTheNameAndLeavesTheArgumentsUnparsed) {
  CommittedDocument doc;
  doc.committed("https://app.example/");
  std::string refusal;
  const auto call = [&](std::string name, std::string args) {
    return accept_page_call({true, "https://app.example/", "https://app.example", std::move(name), std::move(args)},
                            doc, refusal);
  };
  auto ok = call(R"("echo")", R"({"a":[1,"x"]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->command, "echo");
  EXPECT_EQ(ok->args_json, R"({"a":[1,"x"]})");
  // Arguments are the permission check's to let through before anyone parses them.
  EXPECT_TRUE(call(R"("echo")", "{not json"));

  // A NUL in the name stays in it, so it cannot pass for a shorter one.
  auto nul = call(R"("velmor_window_zoom\u0000x")", "{}");
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->command, std::string("velmor_window_zoom\0x", 20));

  for (const char* name : {"", "42", "{not json", R"("\ud800")"}) {
    EXPECT_FALSE(call(name, "{}")) << name;
    EXPECT_EQ(refusal, "invalid page call: no command name") << name;
  }
}

TEST(PageCallAcceptance, AMessageOverOneMebibyteIsRefusedBeforeAnythingIsRead) {
  CommittedDocument doc;
  doc.committed("https://app.example/");
  const std::string address = "https://app.example/", origin = "https://app.example", name = R"("echo")";
  const size_t room = extension_protocol::max_call_bytes - address.size() - origin.size() - name.size();
  std::string refusal;
  // At the limit: accepted, whatever the arguments hold.
  EXPECT_TRUE(accept_page_call({true, address, origin, name, std::string(room, ' ')}, doc, refusal));
  // One byte over: refused with the fixed text, even from a caller that would be refused
  // anyway and with a name that is not JSON: nothing was looked at.
  const std::string over(extension_protocol::max_call_bytes, '[');
  for (const auto& envelope : {CallEnvelope{true, address, origin, name, std::string(room + 1, ' ')},
                               CallEnvelope{false, address, "null", "{", over}}) {
    EXPECT_FALSE(accept_page_call(envelope, doc, refusal));
    EXPECT_EQ(refusal, extension_protocol::oversized_text);
  }
}

TEST(CommittedDocument, FollowsCommitsAndSameDocumentChangesOnly) {
  CommittedDocument docs;
  EXPECT_FALSE(docs.address());
  docs.load_started();
  docs.committed("https://app.example/");
  EXPECT_EQ(docs.address(), "https://app.example/");

  // Same-document changes move the address within the origin only; the engine's early
  // move to a navigation's target (a program's load, back/forward) is not one.
  docs.address_changed("https://app.example/inbox#top");
  EXPECT_EQ(docs.address(), "https://app.example/inbox#top");
  for (const char* elsewhere : {"https://evil.example/", "http://app.example/inbox", "https://app.example:8443/"}) {
    docs.address_changed(std::string(elsewhere));
    EXPECT_EQ(docs.address(), "https://app.example/inbox#top") << elsewhere;
  }

  // Leaving: until the next document commits, the one on screen still speaks for itself;
  // afterwards it is refused.
  docs.load_started();
  docs.address_changed("https://app.example/next");  // the target, before it commits
  EXPECT_EQ(docs.address(), "https://app.example/inbox#top");
  EXPECT_TRUE(docs.accepts("https://app.example", "https://app.example/inbox#top"));
  EXPECT_FALSE(docs.accepts("https://evil.example", "https://evil.example/"));
  docs.committed("https://evil.example/");
  EXPECT_FALSE(docs.accepts("https://app.example", "https://app.example/inbox#top"));
  EXPECT_TRUE(docs.accepts("https://evil.example", "https://evil.example/"));

  // A load that never commits (failed, stopped, saved as a download) leaves the page as
  // it was, same-document changes included.
  docs.load_started();
  docs.load_abandoned();
  docs.address_changed("https://evil.example/#x");
  EXPECT_EQ(docs.address(), "https://evil.example/#x");
}

TEST(LoginItems, AutostartEntryLifecycle) {
  TempFolder dir;
  const auto path = dir.path() / "autostart" / "ai.velmor.app.desktop";
  LoginItems items(path, "ai.velmor.app", "/opt/velmor/bin/velmor", "ai.velmor.app");
  items.set_name("Velmor");
  EXPECT_EQ(items.status(), LoginItems::Status::not_registered);
  ASSERT_TRUE(items.register_item());
  EXPECT_EQ(items.status(), LoginItems::Status::enabled);
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\nExec=/opt/velmor/bin/velmor\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Velmor\n"), std::string::npos) << text;
  // The desktop's list of startup programs shows the product's icon beside the name.
  EXPECT_NE(text.find("\nIcon=ai.velmor.app\n"), std::string::npos) << text;
  {
    std::ofstream out(path, std::ios::app);
    out << "Hidden=true\n";
  }
  EXPECT_EQ(items.status(), LoginItems::Status::not_registered);
  ASSERT_TRUE(items.unregister_item());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(items.status(), LoginItems::Status::not_registered);
  EXPECT_TRUE(items.unregister_item());  // nothing to remove is not an error

  // Without the program's absolute path there is nothing the session could start.
  for (const char* unknown : {"", "velmor", "bin/velmor"}) {
    LoginItems nowhere(path, "Velmor", unknown, "ai.velmor.app");
    EXPECT_FALSE(nowhere.register_item()) << unknown;
    EXPECT_FALSE(std::filesystem::exists(path)) << unknown;
  }
}

TEST(LoginItems, RegisteringAgainReplacesTheEntryWhole) {
  TempFolder dir;
  const auto path = dir.path() / "autostart" / "ai.velmor.app.desktop";
  LoginItems items(path, "Velmor", "/opt/velmor/bin/velmor", "ai.velmor.app");
  ASSERT_TRUE(items.register_item());
  struct stat before {}, after {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(items.register_item());
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A new file renamed into place, never the old one rewritten where a desktop reading
  // it at login could see it half-written; and no temporary file left beside it.
  EXPECT_NE(before.st_ino, after.st_ino);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"ai.velmor.app.desktop"});
}

// The entry as the desktop reads it: GLib's own desktop-entry launcher starts the
// program the entry names, however odd the folder it was installed in. (Not with a "%"
// in it: GLib looks for the program before it undoes the "%%" escape, and so refuses
// such an entry; the quoting of "%" is checked on its own above.)
TEST(LoginItems, TheSessionStartsTheProgramTheEntryNames) {
  TempFolder dir;
  const auto folder = dir.path() / "Velmor $HOME `x` 'y' \"q\" back\\slash; (1) #2";
  std::filesystem::create_directories(folder);
  const auto program = folder / "velmor";
  const auto started = dir.path() / "started";
  write_file(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + started.string() + "'\n",
             std::filesystem::perms::owner_all);
  const auto entry = dir.path() / "autostart" / "ai.velmor.app.desktop";
  LoginItems items(entry, "Velmor", program, "ai.velmor.app");
  ASSERT_TRUE(items.register_item());

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << read_file(entry);
  GPid pid = 0;
  GErrorPtr error;
  const bool launched = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      +[](GDesktopAppInfo*, GPid child, gpointer out) { *static_cast<GPid*>(out) = child; }, &pid, error.out());
  g_object_unref(info);
  ASSERT_TRUE(launched) << error.message();
  ASSERT_GT(pid, 0);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
  g_spawn_close_pid(pid);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
  EXPECT_EQ(read_file(started), program.string()) << read_file(entry);
}

// What a launcher reported, the main context iterated until it did (at the latest
// when its verdict time is up).
velmor::Status launch(const std::string& program, const std::string& address = "https://example.com/") {
  platform::adopt_main_thread();
  std::optional<velmor::Status> outcome;
  BrowserLauncher(program).open(address, [&outcome](velmor::Status s) { outcome = std::move(s); });
  EXPECT_FALSE(outcome) << "reported inside the call";
  while (!outcome) g_main_context_iteration(nullptr, TRUE);
  return *outcome;
}

TEST(BrowserLauncher, ItsExitStatusIsTheOutcomeAndItIsReaped) {
  TempFolder dir;
  const auto exits_4 = dir.path() / "no-browser";
  write_file(exits_4, "#!/bin/sh\nexit 4\n", std::filesystem::perms::owner_all);
  struct Case {
    std::string program;
    std::string failure;  // empty: success
  } cases[] = {
      {"/bin/true", ""},
      {"/bin/false", "/bin/false ended with status 1: no browser took the address"},
      {exits_4.string(), exits_4.string() + " ended with status 4: no browser took the address"},
  };
  for (const auto& c : cases) {
    const velmor::Status outcome = launch(c.program, "https://example.com/?q=$HOME;`x`");
    EXPECT_EQ(outcome ? "" : outcome.error().message, c.failure) << c.program;
    // No other child of this test is left, so any waitable child would be the launcher.
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "the launcher would be left a zombie";
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(BrowserLauncher, AProgramThatCannotStartIsTheSystemsText) {
  TempFolder dir;
  // A program name is not looked up in PATH, not even when PATH holds one of that name.
  const auto fake = dir.path() / "xdg-open";
  write_file(fake, "#!/bin/sh\n", std::filesystem::perms::owner_all);
  const std::string path = g_getenv("PATH") ? g_getenv("PATH") : "";
  g_setenv("PATH", (dir.path().string() + ":" + path).c_str(), TRUE);
  auto by_name = launch("xdg-open");
  g_setenv("PATH", path.c_str(), TRUE);
  EXPECT_FALSE(by_name);

  auto missing = launch((dir.path() / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;
}

// pkexec is a stand-in: a script that passes its arguments on as pkexec would after an
// approval, or ends with pkexec's own statuses.
TEST(PrivilegedRunner, RunsTheProgramThroughPkexecWithItsArgumentsAsTheyAre) {
  platform::adopt_main_thread();
  TempFolder dir;
  auto stand_in = [&](const char* name, const std::string& body) {
    const auto path = dir.path() / name;
    write_file(path, "#!/bin/sh\n" + body + "\n", std::filesystem::perms::owner_all);
    return path.string();
  };
  // The program writes the arguments it got, each followed by a NUL, or fails with a line.
  const std::string program = stand_in("program", "printf '%s\\0' \"$@\" > \"$(dirname \"$0\")/got\"; exit ${FAIL:-0}");
  const std::vector<std::string> arguments{"/Apps/it's $(x)/velmor", "a b", "", "--and more"};
  struct Case {
    const char* name;
    std::string pkexec;
    std::string outcome;
  } cases[] = {
      {"dismissed", stand_in("dismissed", "exit 126"), "the administrator's approval was cancelled"},
      {"not authorised", stand_in("refused", "echo 'Not authorized' >&2; exit 127"),
       "the administrator's approval was refused: Not authorized"},
      {"missing", (dir.path() / "missing").string(), "No such file or directory"},
      {"the program fails", stand_in("failing", "echo 'velmor-update-helper: refused' >&2; exit 1"),
       "the program failed: velmor-update-helper: refused"},
      {"approved", stand_in("approved", "exec \"$@\""), "ok"},
  };
  for (const auto& c : cases) {
    auto ran = PrivilegedRunner(c.pkexec).run({program, arguments});
    const std::string outcome = ran ? "ok" : ran.error().message;
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.name << ": " << outcome;
  }
  std::string expected;
  for (const auto& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(read_file(dir.path() / "got"), expected);
  EXPECT_FALSE(PrivilegedRunner(stand_in("approved", "exec \"$@\"")).run({"relative/program", {}}));
}

TEST(Services, TheRunningExecutable) {
  ProcessInfo process;
  auto exe = process.executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "gtk_backend_tests");
}

// --- the main context's queue (post_to_main), driven by iterating the default context ---

using test_support::OnDestroy;

void iterate_until_idle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainContextQueue, RunsInOrderAndNeverInsideThePost) {
  std::vector<int> order;
  ASSERT_TRUE(post_to_main([&] {
    order.push_back(1);
    // From the main thread too: queued behind, not run here.
    EXPECT_TRUE(post_to_main([&] { order.push_back(3); }));
    order.push_back(2);
  }));
  EXPECT_TRUE(order.empty());
  iterate_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainContextQueue, TenThousandRepliesFromWorkersRunInOrderAndFast) {
  constexpr int workers = 4;
  constexpr int per_worker = 2500;
  std::vector<int> next(workers, 0);
  int ran = 0;
  bool in_order = true;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < per_worker; ++i) {
        EXPECT_TRUE(post_to_main([&, w, i] {
          in_order &= next[w] == i;
          next[w] = i + 1;
          ++ran;
        }));
      }
    });
  }
  while (ran < workers * per_worker) g_main_context_iteration(nullptr, TRUE);  // blocks until woken
  for (auto& t : threads) t.join();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ran, workers * per_worker);
  // One source and one lock per task: milliseconds. The bound only catches pathologies.
  EXPECT_LT(took, std::chrono::seconds(5));
  iterate_until_idle();
  EXPECT_EQ(ran, workers * per_worker);
}

TEST(MainContextQueue, TheLoopsEndDropsQueuedTasksUnrunAndRefusesLaterOnes) {
  bool ran = false;
  int destroyed = 0;
  ASSERT_TRUE(post_to_main([&ran, g = OnDestroy([&] { ++destroyed; })] { ran = true; }));
  ASSERT_TRUE(post_to_main([&ran, g = OnDestroy([&] { ++destroyed; })] { ran = true; }));
  mark_main_loop_ended(true);
  EXPECT_EQ(destroyed, 2);  // inside the call
  EXPECT_FALSE(post_to_main([&ran, g = OnDestroy([&] { ++destroyed; })] { ran = true; }));
  EXPECT_EQ(destroyed, 3);  // inside the call
  iterate_until_idle();
  EXPECT_FALSE(ran);

  mark_main_loop_ended(false);  // a new loop
  ASSERT_TRUE(post_to_main([&] { ran = true; }));
  iterate_until_idle();
  EXPECT_TRUE(ran);
}

TEST(MainContextQueue, AThrowingTaskIsReportedAndTheRestStillRuns) {
  bool ran = false;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(post_to_main([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(post_to_main([&] { ran = true; }));
  iterate_until_idle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] main-thread task failed: boom\n");
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmor::gtk

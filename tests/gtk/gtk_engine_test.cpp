// Checks in the real engine for what a page cannot report on its own or what needs a
// second process. One check per run, named by the first argument; "engine: ..." lines
// say what happened, and the status is 0 when the check held.
//
//   start-page-policy  The start page is served with its real policy and one inline
//                      script added to it. The policy must block that script (it would
//                      make a page call) and report the violation, while the page's own
//                      hashed script still runs and hands over to the web app.
//   deep-links         The first instance, launched with one address, starts a second
//                      launch of itself with two more. The second must hand them to the
//                      first and end; the first must see its own address at launch and
//                      then the two in order, in one delivery.
//   network-cache-purge
//                      A page with cacheable responses from a loopback server fills the
//                      web view's network cache in a launch of its own; start-up's purge
//                      over the backend's folders then removes that cache and writes its
//                      marker. The cache filled again by another launch survives the next
//                      purge, which finds the marker.
//
// Run under a display and a session bus, as ctest does:
//   xvfb-run -a dbus-run-session -- gtk_engine_test start-page-policy
#include <glib.h>
#include <libsoup/soup.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cache_purge.h"
#include "platform/application.h"
#include "platform/gtk/gtk.backend.h"
#include "shell/config.h"
#include "shell/main_window.h"
#include "shell/web_app.h"
#include "support/files.h"

using namespace velmor;

namespace {

constexpr unsigned watchdog_seconds = 60;  // a check that hangs fails well before ctest's limit

void say(const std::string& line) {
  std::printf("engine: %s\n", line.c_str());
  std::fflush(stdout);
}

int check(bool ok, const std::string& what) {
  say(std::string(ok ? "PASS " : "FAIL ") + what);
  return ok ? 0 : 1;
}

// Ends the loop with a failure if the check has not ended it by then.
void arm_watchdog(platform::Application& app) {
  g_timeout_add_seconds(
      watchdog_seconds,
      [](gpointer data) -> gboolean {
        say("FAIL the check did not finish within " + std::to_string(watchdog_seconds) + " s");
        static_cast<platform::Application*>(data)->exit(1);
        return G_SOURCE_REMOVE;
      },
      &app);
}

// --- start-page-policy -------------------------------------------------------------

constexpr const char* added_inline_script =
    R"(<script>window.__VELMOR_IPC__.invoke("velmor_take_auth_callback", {from: "inline"});</script>)";

// Runs at document start in the top frame: tells the program about every violation.
constexpr const char* violation_reporter = R"(document.addEventListener("securitypolicyviolation", (e) =>
  window.__VELMOR_IPC__.invoke("velmor_take_auth_callback", {violated: e.effectiveDirective}));)";

struct PolicyRecord {
  bool served_with_policy = false;
  std::vector<platform::Json> calls;
  std::vector<std::string> navigations;
  bool settling = false;
};

gtk::Options options_for(std::string application_id) {
  gtk::Options options;
  options.web_extension_directory = VELMOR_WEB_EXTENSION_DIR;
  options.application_id = std::move(application_id);
  return options;
}

int start_page_policy(int argc, char** argv) {
  auto backend = gtk::Backend::create(argc, argv, options_for("ai.velmor.enginetest.policy"));
  if (!backend) return check(false, "backend: " + backend.error().message);
  auto config = shell::build_config();
  if (!config) return check(false, "configuration: " + config.error().message);

  auto record = std::make_shared<PolicyRecord>();
  platform::Context context = shell::window_shell_context(*config);
  context.local_origin = [serve = context.local_origin, record](std::string_view path) {
    auto response = serve(path);
    if (path != "/index.html") return response;
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Security-Policy") record->served_with_policy = true;
    }
    if (auto at = response.body.find("<head>"); at != std::string::npos) {
      response.body.insert(at + 6, added_inline_script);
    }
    return response;
  };

  context.init_scripts.push_back(platform::InitScript{violation_reporter, true});

  platform::Application* application = nullptr;  // set once built; the hooks run only after
  platform::ApplicationBuilder builder(std::move(*backend));
  builder.on_page_call([record](platform::PageCall& call) {
    say("page call " + call.command + " " + call.args.dump() + " from " + call.page_address.value_or("?"));
    record->calls.push_back(call.args);
    std::move(call.responder).succeed(nullptr);
    return true;
  });
  // The hand-over shows as the start of the web app's load (the web app is not
  // reachable here, so it never gets an answer). Stop there, after giving any late page
  // call a moment to arrive.
  builder.on_page_load([record, &application](platform::Window&, const platform::PageLoad& load) {
    if (load.stage != platform::PageLoad::Stage::started) return;
    say("load started " + load.address);
    record->navigations.push_back(load.address);
    if (!load.address.starts_with(shell::web_app_origin()) || record->settling) return;
    record->settling = true;
    g_timeout_add(
        500,
        [](gpointer data) -> gboolean {
          static_cast<platform::Application*>(data)->exit(0);
          return G_SOURCE_REMOVE;
        },
        application);
  });
  builder.setup([config = *config, &application]() -> Status {
    platform::Application& app = *application;
    arm_watchdog(app);
    return shell::create_windows(
        app, config, [](const platform::NavigationRequest&) { return platform::NavigationDecision::allow; },
        [](std::string_view, platform::UserGesture) { return false; },
        shell::DownloadPlace{{}, app.services().save_panel});
  });
  auto app = builder.build(context);
  if (!app) return check(false, "build: " + app.error().message);
  application = app->get();
  const int status = (*app)->run([](const platform::RunEvent&) {});
  if (status != 0) return check(false, "the run ended with status " + std::to_string(status));

  const std::string hand_over = shell::web_app_origin() + "/?desktop=" + std::string(shell::version);
  bool handed_over = false, inline_ran = false, violation = false;
  for (const auto& n : record->navigations) handed_over |= n == hand_over;
  for (const auto& args : record->calls) {
    inline_ran |= args.value("from", "") == "inline";
    const std::string directive = args.value("violated", "");
    violation |= directive == "script-src" || directive == "script-src-elem";
  }
  int failures = check(record->served_with_policy, "the start page is served with its policy");
  failures += check(handed_over, "the page's own script handed over to " + hand_over);
  failures += check(!inline_ran, "the added inline script did not run");
  failures += check(violation, "the engine reported the blocked script as a policy violation");
  return failures == 0 ? 0 : 1;
}

// --- deep-links --------------------------------------------------------------------

constexpr const char* application_id = "ai.velmor.enginetest.links";
const std::vector<std::string> forwarded = {"velmor://auth/callback?code=abc&state=1", "velmor://billing/return"};

struct LinkRecord {
  std::vector<std::string> launch;
  std::vector<std::vector<std::string>> deliveries;
  int second_status = -1;
};

void maybe_finish(platform::Application& app, const LinkRecord& record) {
  if (record.second_status < 0 || record.deliveries.empty()) return;
  app.exit(0);
}

int deep_links(int argc, char** argv, bool second) {
  auto backend = gtk::Backend::create(argc, argv, options_for(application_id));
  if (!backend) return check(false, "backend: " + backend.error().message);
  platform::Context context;
  context.product_name = "Velmor engine test";
  context.version = "0.0.0";
  context.deep_link_schemes = {"velmor"};
  context.local_origin = [](std::string_view) { return platform::LocalResponse{404, "text/plain", "", {}}; };
  context.permissions = [](const platform::PermissionRequest&) { return false; };

  auto record = std::make_shared<LinkRecord>();
  platform::Application* application = nullptr;  // set once built; the hooks run only after
  platform::ApplicationBuilder builder(std::move(*backend));
  builder.setup([record, &application]() -> Status {
    platform::Application& app = *application;
    arm_watchdog(app);
    auto launch = app.deep_link_launch_addresses();
    if (!launch) return unexpected(launch.error());
    record->launch = *launch;
    app.on_deep_links([record, &app](std::vector<std::string> addresses) {
      for (const auto& a : addresses) say("delivered " + a);
      record->deliveries.push_back(std::move(addresses));
      maybe_finish(app, *record);
    });
    return {};
  });
  auto app = builder.build(context);
  if (!app) return check(false, "build: " + app.error().message);
  application = app->get();

  const int status = (*app)->run([record, second, &app = **app](const platform::RunEvent& e) {
    if (second || e.kind != platform::RunEvent::Kind::ready) return;
    std::vector<std::string> args = {"/proc/self/exe", "deep-links", "--second"};
    args.insert(args.end(), forwarded.begin(), forwarded.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
      say(std::string("FAIL could not start the second launch: ") + error->message);
      g_error_free(error);
      app.exit(1);
      return;
    }
    struct Watch {
      platform::Application* app;
      std::shared_ptr<LinkRecord> record;
    };
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid child, gint wait_status, gpointer data) {
          auto* watch = static_cast<Watch*>(data);
          watch->record->second_status = g_spawn_check_wait_status(wait_status, nullptr) ? 0 : 1;
          say("the second launch ended with status " + std::to_string(watch->record->second_status));
          g_spawn_close_pid(child);
          maybe_finish(*watch->app, *watch->record);
        },
        new Watch{&app, record}, [](gpointer data) { delete static_cast<Watch*>(data); });
  });
  if (second) return status;

  int failures = check(status == 0, "the first instance ended with status " + std::to_string(status));
  failures += check(record->launch == std::vector<std::string>{"velmor://auth/callback?code=first"},
                    "the first instance's launch address");
  failures += check(record->second_status == 0, "the second launch handed over and ended");
  failures += check(record->deliveries == std::vector<std::vector<std::string>>{forwarded},
                    "the second launch's addresses arrived in order, in one delivery");
  return failures == 0 ? 0 : 1;
}

// --- network-cache-purge -----------------------------------------------------------

namespace fs = std::filesystem;

constexpr const char* cache_application_id = "ai.velmor.enginetest.cache";

// The network cache's record files (one per cached response); their folder names carry
// the engine's cache version, which is not ours to know.
std::set<fs::path> cache_records(const fs::path& cache) {
  std::set<fs::path> records;
  std::error_code error;
  for (fs::recursive_directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    if (it->is_regular_file() && path.find("/Records/") != std::string::npos && !path.ends_with("-blob")) {
      records.insert(it->path());
    }
  }
  return records;
}

std::set<fs::path> all_files(const fs::path& folder) {
  std::set<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    files.insert(it->path());
  }
  return files;
}

// A page and its image, both cacheable for a day.
void serve_cacheable(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
  static const std::string page = R"(<!doctype html><title>cache</title><img src="/image.png">)";
  static const std::string image(4096, 'x');
  const bool is_page = std::strcmp(path, "/") == 0;
  const std::string& body = is_page ? page : image;
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control", "max-age=86400");
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, is_page ? "text/html" : "image/png", SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

struct FillRecord {
  fs::path cache;
  std::string address;
  bool polling = false;
};

// One launch: shows the page in a web view of the backend and ends once the page and
// its image are in the network cache.
int fill_network_cache(int argc, char** argv) {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, nullptr, serve_cacheable, nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    const int failed = check(false, std::string("loopback server: ") + error->message);
    g_error_free(error);
    return failed;
  }
  GSList* uris = soup_server_get_uris(server);
  auto record = std::make_shared<FillRecord>();
  record->address = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) + "/";
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  auto backend = gtk::Backend::create(argc, argv, options_for(cache_application_id));
  if (!backend) return check(false, "backend: " + backend.error().message);
  auto folders = (*backend)->folders();
  if (!folders) return check(false, "the backend knows no folders");
  record->cache = folders->network_cache_folder;

  platform::Context context;
  context.product_name = "Velmor engine test";
  context.version = "0.0.0";
  context.local_origin = [](std::string_view) { return platform::LocalResponse{404, "text/plain", "", {}}; };
  context.permissions = [](const platform::PermissionRequest&) { return false; };

  platform::Application* application = nullptr;  // set once built; the hooks run only after
  platform::ApplicationBuilder builder(std::move(*backend));
  builder.on_page_load([record, &application](platform::Window&, const platform::PageLoad& load) {
    if (load.stage != platform::PageLoad::Stage::finished || load.address != record->address || record->polling) {
      return;
    }
    say("loaded " + load.address);
    // The engine writes the cache off the page's load; watch for both records.
    record->polling = true;
    struct Poll {
      platform::Application* app;
      std::shared_ptr<FillRecord> record;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
          auto* poll = static_cast<Poll*>(data);
          if (cache_records(poll->record->cache).size() < 2) return G_SOURCE_CONTINUE;
          say("the page and its image are in " + poll->record->cache.string());
          poll->app->exit(0);
          return G_SOURCE_REMOVE;
        },
        new Poll{application, record}, [](gpointer data) { delete static_cast<Poll*>(data); });
  });
  builder.setup([record, &application]() -> Status {
    platform::Application& app = *application;
    arm_watchdog(app);
    platform::WindowDefinition definition;
    definition.label = "main";
    definition.content_path = "index.html";
    definition.title = "cache";
    definition.inner_size = {400, 300};
    platform::WindowHandlers handlers;
    handlers.on_navigation = [](const platform::NavigationRequest&) { return platform::NavigationDecision::allow; };
    auto window = app.create_window(definition, std::move(handlers));
    if (!window) return unexpected(window.error());
    return (*window)->navigate(record->address);
  });
  auto app = builder.build(context);
  if (!app) return check(false, "build: " + app.error().message);
  application = app->get();
  const int status = (*app)->run([](const platform::RunEvent&) {});
  app->reset();
  g_object_unref(server);
  return status;
}

// Runs one filling launch and waits for it and every process it started (the engine's
// web and network processes outlive it briefly): afterwards nothing writes the cache.
bool run_fill_launch() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    execl("/proc/self/exe", "gtk_engine_test", "network-cache-purge", "--fill", static_cast<char*>(nullptr));
    _exit(127);
  }
  bool ok = false;
  for (;;) {
    int wait_status = 0;
    const pid_t ended = waitpid(-1, &wait_status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) break;  // ECHILD: all of them are gone
    if (ended == child) ok = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  }
  return ok;
}

int network_cache_purge(int argc, char** argv) {
  // The user's folders go to a fresh home; the XDG defaults under it are what is used.
  const test_support::TempFolder home;
  g_setenv("HOME", home.path().c_str(), TRUE);
  g_unsetenv("XDG_DATA_HOME");
  g_unsetenv("XDG_CACHE_HOME");
  // The engine's processes become ours when the launch that started them ends.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return check(false, "adopting the launches' processes");

  auto backend = gtk::Backend::create(argc, argv, options_for(cache_application_id));
  if (!backend) return check(false, "backend: " + backend.error().message);
  const auto folders = (*backend)->folders();
  backend->reset();
  if (!folders) return check(false, "the backend knows no folders");
  const fs::path& cache = folders->network_cache_folder;
  const fs::path marker = folders->data_folder / "cache-purged-0.3.3";
  say("network cache " + cache.string());

  int failures = check(run_fill_launch(), "the first launch filled the cache");
  failures += check(cache_records(cache).size() >= 2, "the page and its image are cached in that folder");
  purge_network_cache_once(*folders);
  failures += check(!fs::exists(fs::symlink_status(cache)), "the first purge removed the network cache");
  failures += check(test_support::read_file(marker) == "1", "the first purge wrote its marker");

  failures += check(run_fill_launch(), "the next launch filled the cache again");
  const auto before = all_files(cache);
  purge_network_cache_once(*folders);
  failures += check(!before.empty() && all_files(cache) == before, "the purge with its marker in place kept the cache");

  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "start-page-policy") == 0) return start_page_policy(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "deep-links") == 0) {
    const bool second = argc >= 3 && std::strcmp(argv[2], "--second") == 0;
    return deep_links(argc, argv, second);
  }
  if (argc >= 2 && std::strcmp(argv[1], "network-cache-purge") == 0) {
    if (argc >= 3 && std::strcmp(argv[2], "--fill") == 0) return fill_network_cache(argc, argv);
    return network_cache_purge(argc, argv);
  }
  std::fprintf(stderr, "usage: gtk_engine_test start-page-policy | deep-links velmor://... | network-cache-purge\n");
  return 2;
}

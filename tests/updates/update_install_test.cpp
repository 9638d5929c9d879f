// The page's install command on the in-memory backend: a scripted update server, a
// manual runtime run on a thread of its own while this thread is the main thread (the
// administrator's step waits for it), and a bundle of the test's own on disk.
#include "updates/update_install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bundle_fixtures.h"
#include "test_signer.h"
#include "update_desktop.h"
#include "updates/administrator_install.h"
#include "updates/archive_unpack.h"
#include "updates/download.h"
#include "updates/release_claims.h"
#include "updates/release_platform.h"
#include "updates/update_check.h"

namespace velmor::updates {
namespace {

using namespace testing;
using Tree = std::map<std::string, std::string>;

// The address start() configures unless a test passes others. FakeHttp's script is keyed by the
// full address, so the same constant is both the key for the manifest's answer and the text
// expected in the list of requests.
constexpr const char* endpoint = "https://site.test/downloads/mac-update.json";
// Named in the manifest as the release's url and scripted as the archive's answer. Tests that must
// stop before the download check that this address was not requested.
constexpr const char* archive_address = "https://site.test/downloads/Velmor-6.0.4.tar.gz";

// An installed layout of the Linux build, and the release offered.
const Files old_files = release_files(InstalledShape::linux_layout, "6.0.3", "6.0.3");

// The same version goes into both version arguments of release_files, so the bundle is consistent
// within itself. An older bundle, such as 6.0.1, can then be signed and offered as something else.
std::vector<std::uint8_t> release_archive(const std::string& version = "6.0.4") {
  return make_archive(release_entries("velmor", release_files(InstalledShape::linux_layout, version, version)));
}

// What the publisher's tool signs: the archive, with the release's version and this
// platform's key in the trusted comment.
std::string release_signature(const Signer& signer, const std::vector<std::uint8_t>& archive,
                              const std::string& version = "6.0.4") {
  // The signature travels in the manifest as base64 of a whole signature file. The platform key
  // comes from the constants this build was made with, so the claim matches the platform that runs
  // the test.
  return encode_base64(signer.signature_file(
      archive, false,
      "timestamp:1\tfile:x" + release_claims_fields(version, release_platform_key(release_target, release_arch,
                                                                                   release_bundle_type))));
}

// The offered version is fixed at 6.0.4 whatever the archive holds. A 6.0.1 bundle therefore
// passes the checks of the offer and the signature, and can be refused only by what is inside it.
std::string manifest(const std::string& signature) {
  return platform::Json{{"version", "6.0.4"}, {"url", archive_address}, {"signature", signature}}.dump();
}

// Table tests call start() once per case, which renews the bundle, the application, the server and
// the context. The signer is kept across those calls, so signatures built in a case table before
// start() still match the configured key.
struct UpdateInstall : ::testing::Test, UpdateDesktop {
  TempFolder scratch;
  // The bundle has a parent folder to itself. Whatever an install leaves beside it, a backup or an
  // interrupted update, shows up as an extra entry in `share`.
  fs::path location = scratch / "share/velmor";
  // Kept apart from the bundle's parent, so a test can tell unpacked leftovers here from backups
  // there.
  fs::path temporary = scratch / "tmp";
  Signer signer;
  // The context gets this object's address. A new ScriptedMoves is assigned into it in place, so
  // that address stays valid from case to case.
  ScriptedMoves moves;
  // What start() put on disk. A failed install must leave the location equal to this, and a
  // successful one must have a backup equal to it.
  Tree before;
  std::vector<StartWatch> watches;  // the watches of the new version's start, as asked for

  void SetUp() override { start(); }

  // The installs unpack in the test's temporary folder, move through `moves` and record
  // the watches they would start.
  UpdateInstallPlace place() {
    return UpdateInstallPlace{temporary, &moves,
                              [this](const StartWatch& w) {
                                watches.push_back(w);
                                return expected<void, UpdaterError>();
                              },
                              [](const fs::path&) { return expected<void, UpdaterError>(); }};
  }

  // The order matters: the old context goes before its folder is deleted, the bundle is written
  // before its snapshot, and the new application exists before its process is configured. Scripts
  // and administrator answers must be set after this call, because it replaces both the server and
  // the simulated desktop.
  void start(std::vector<std::string> endpoints = {endpoint}) {
    context.reset();
    fs::remove_all(location.parent_path());  // what an earlier case's install kept beside it
    write_bundle(location, old_files);
    // Succeeds when the folder already exists, as it does from the second start() of a test on.
    fs::create_directories(temporary);
    before = contents(location);
    start_application();
    // The install location is derived from the running program's path, so this line is what points
    // the updater at the test's bundle. It needs the `sim` that start_application() has just set.
    sim->process.set_executable_path(location / layout_program);
    // The qualified name is needed: a plain `inputs` here would mean the variable being declared.
    // The server's ownership passes into the inputs, while `http` keeps a plain pointer to it for
    // scripting and for reading its requests.
    auto inputs = UpdateDesktop::inputs(runtime, std::move(endpoints), signer.public_key(), new_update_server());
    // The base inputs restart into nothing. Here the restart goes to the application, which lets
    // sim->restarted() tell a finished install from a refused one. Capturing `this` reads `app` at
    // the time of the call.
    inputs.restart = [this] { app->restart(); };
    // Both callbacks report success without starting a process, so an install runs to its end
    // inside the test.
    inputs.seams.install_place = UpdateInstallPlace{temporary, &moves,
                                             [this](const StartWatch& w) {
                                               watches.push_back(w);
                                               return expected<void, UpdaterError>();
                                             },
                                             [](const fs::path&) { return expected<void, UpdaterError>(); }};
    // Comes after the last change to the inputs, since they are moved from here.
    context.emplace(std::move(inputs));
    // Approved, the update helper installs the archive it is handed, as root would.
    sim->privileged_runner.on_approve(install_as_the_helper_would);
  }

  // The server offers 6.0.4 and serves `archive` with the signature over `signed_bytes`.
  void serve(HttpResult archive, const std::vector<std::uint8_t>& signed_bytes) {
    // The signature is made with the fixture's key and claims 6.0.4. A test that needs another
    // signer or manifest calls serve() first and then overwrites this entry.
    http->script[endpoint] = status(200, manifest(release_signature(signer, signed_bytes)));
    http->script[archive_address] = std::move(archive);
  }
  // One archive for both: it carries the time it was made, so two could differ.
  void serve_release() {
    const auto archive = release_archive();
    serve(status(200, text_of(archive)), archive);
  }

  // Runs the runtime on a thread of its own while this thread runs the main thread's
  // queue, until neither has anything left.
  void settle() {
    // Each side can give the other new work, so one pass is not enough. If the worker ran 3 tasks,
    // another round follows even when the main queue is empty; the loop ends after a round in
    // which neither side did anything. A request still waiting for its answer counts as idle, so
    // this also returns with an install half done.
    for (;;) {
      std::atomic<bool> done{false};
      size_t tasks = 0;
      std::thread worker([&] {
        tasks = runtime.run_until_idle();
        done = true;
      });
      // The main queue has to be served while the worker is still running: a task there may be
      // blocked on a step that runs on the main thread, and joining right away would then wait
      // forever.
      while (!done) {
        sim->run_until_idle();
        std::this_thread::yield();
      }
      // A thread must be joined before its object is destroyed. After this `tasks` can be read
      // without a race.
      worker.join();
      // Drains once more, since the worker may have queued work for the main thread after the last
      // pass above and before it set `done`.
      if (sim->run_until_idle() == 0 && tasks == 0) return;
    }
  }

  // The command's body on the runtime, as the command table runs it.
  void start_install(std::shared_ptr<sim::CallResult> result) {
    // Only queues the command; nothing runs until settle(). Both lambdas hold the result by shared
    // pointer, so a reply that comes much later still has somewhere to go.
    runtime.spawn([this, result] {
      install_command(*context, platform::Responder([result](platform::Reply r) { result->add(std::move(r)); }));
    });
  }

  // Returns once everything is idle, which does not mean that the command answered: a successful
  // install restarts and leaves the result unanswered.
  std::shared_ptr<sim::CallResult> install() {
    auto result = std::make_shared<sim::CallResult>();
    start_install(result);
    settle();
    return result;
  }

  // Unpacks the release into a folder that is gone on return, so the listing is taken first. A
  // second archive made at another time compares equal, because the listing holds each file's
  // kind, mode and bytes and not the archive's own time.
  Tree new_tree() const {
    TempFolder s;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(unpack_bundle_archive(release_archive(), s.path()));
    return contents(s.path());
  }
};

// Follows one install from the manifest to the restart, then looks at the disk, the watch that was
// asked for and the two requests that were sent.
TEST_F(UpdateInstall, ASuccessRestartsWithoutAnswering) {
  serve_release();
  ::testing::internal::CaptureStderr();
  auto result = install();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(result->answered());
  EXPECT_TRUE(sim->restarted());
  EXPECT_EQ(contents(location), new_tree());
  EXPECT_TRUE(fs::is_empty(temporary));
  // The previous version is kept beside it, and watched over until the new one starts.
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].install_location, location);
  EXPECT_EQ(watches[0].backup.parent_path(), location.parent_path());
  // The backup is a folder beside the bundle, and the previous bundle lies whole inside it under
  // its own name.
  EXPECT_EQ(contents(watches[0].backup / previous_bundle_name), before);
  EXPECT_EQ(watches[0].program, layout_program);
  EXPECT_EQ(watches[0].pid, ::getpid());

  // An ASSERT, because requests[1] is read next. The exact list also shows that the check came
  // first and that nothing else was fetched.
  ASSERT_EQ(http->urls(), (std::vector<std::string>{endpoint, archive_address}));
  const HttpRequest& download = http->requests[1];
  EXPECT_EQ(download.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/octet-stream"}}));
  // The agent names the running version, 6.0.3, not the one being installed.
  EXPECT_EQ(download.user_agent, "velmor-updater/6.0.3");
  // The download has no limit on its total time, so a large archive over a slow line can finish.
  // What bounds a stalled transfer is the rate rule below, 1024 bytes per second over 60 seconds.
  EXPECT_EQ(download.time_limit, std::nullopt);
  EXPECT_EQ(download.max_body, download_max_bytes);
  ASSERT_TRUE(download.low_speed_limit);
  EXPECT_EQ(download.low_speed_limit->seconds, 60);
  EXPECT_EQ(download.low_speed_limit->bytes_per_second, 1024);
  // The install's check has no time limit either, only the same low-speed rule.
  EXPECT_EQ(http->requests[0].time_limit, std::nullopt);
  ASSERT_TRUE(http->requests[0].low_speed_limit);
  EXPECT_EQ(http->requests[0].low_speed_limit->seconds, 60);
}

// The cases fail at successive depths: the HTTP status, the connection, the signing key, the
// signed bytes, an entry's path, the bundle's layout and the version inside it. Whatever the
// depth, there is one answer, no restart, an unchanged bundle and an empty temporary folder.
TEST_F(UpdateInstall, DownloadFailuresChangeNothing) {
  // `Velmor.app/..` cancels itself out and the second `..` climbs one level above the folder being
  // unpacked into. The archive is correctly signed, so only the check of entry paths can refuse
  // it.
  auto hostile = make_archive({file("Velmor.app/../../evil", "x")});
  // Signed with this platform's key in its comment, so the signature's claims pass and the
  // bundle's own layout has to give it away.
  auto mac_bundle = make_archive(release_entries("Velmor.app", release_files(InstalledShape::app_bundle, "6.0.4")));
  auto older = release_archive("6.0.1");
  // A second key pair. Its signature is well formed but does not belong to the public key the
  // updater was configured with.
  Signer stranger;
  struct Case {
    const char* name;
    HttpResult archive;
    std::vector<std::uint8_t> signed_bytes;
    bool signed_by_stranger = false;
    // Only the beginning of the expected text: the log and the reply are compared by prefix, so
    // more detail may follow it.
    std::string message;
  } cases[] = {
      {"404", status(404, "not here"), release_archive(), false,
       "download or install: `Download request failed with status: 404 Not Found`"},
      {"500", status(500), release_archive(), false,
       "download or install: `Download request failed with status: 500 Internal Server Error`"},
      {"a connection cut mid-body", network_error("transfer closed with 52341 bytes remaining to read"),
       release_archive(), false, "download or install: transfer closed with 52341 bytes remaining to read"},
      {"signed with another key", status(200, text_of(release_archive())), release_archive(), true,
       "download or install: The signature was created with a different key than the one provided"},
      {"one byte changed", status(200, text_of(release_archive()) + "x"), release_archive(), false,
       "download or install: The signature verification failed"},
      {"a hostile archive, signed", status(200, text_of(hostile)), hostile, false,
       R"(download or install: the archive entry "Velmor.app/../../evil" leads outside the bundle)"},
      {"a macOS bundle, signed for this platform", status(200, text_of(mac_bundle)), mac_bundle, false,
       "download or install: The release is not Velmor for this platform: it has no share/velmor/layout"},
      {"an older release, signed as the one offered", status(200, text_of(older)), older, false,
       "download or install: The release says it is version 6.0.1, but the update server offered it as 6.0.4"},
  };
  for (const auto& c : cases) {
    start();
    serve(c.archive, c.signed_bytes);
    // Runs after serve(), since it replaces the manifest that serve() scripted and leaves the
    // archive's answer alone.
    if (c.signed_by_stranger) {
      http->script[endpoint] = status(200, manifest(release_signature(stranger, c.signed_bytes)));
    }
    ::testing::internal::CaptureStderr();
    auto result = install();
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("[velmor] update install failed, " + c.message))
        << c.name;
    // Catches both a command that never answers and one that answers twice.
    EXPECT_EQ(result->reply_count(), 1u) << c.name;
    EXPECT_TRUE(result->error().starts_with(c.message)) << c.name << ": " << result->error();
    EXPECT_FALSE(sim->restarted()) << c.name;
    EXPECT_EQ(contents(location), before) << c.name;
    EXPECT_TRUE(fs::is_empty(temporary)) << c.name;
    // The file the climbing entry would create if the archive were unpacked straight into the
    // temporary folder. Unpacked one folder deeper, it would land in the temporary folder itself,
    // which the previous check covers.
    EXPECT_FALSE(fs::exists(scratch / "evil")) << c.name;
  }
}

// The reason phrase is the server's text: the page gets it as it came, the terminal
// never sees its control characters.
TEST_F(UpdateInstall, AServersReasonPhraseReachesTheLogPrintable) {
  // ESC ]0; up to BEL sets a terminal's window title, and ESC [2J clears its screen. Printed raw,
  // this reason phrase would act on the terminal and not just appear in it.
  serve(HttpResponse{404, "Not Found\x1b]0;pwned\x07\x1b[2J", ""}, release_archive());
  ::testing::internal::CaptureStderr();
  auto result = install();
  // The doubled backslashes are single ones in the log: each control byte comes out as four
  // printable characters, such as \x1b. The reply below keeps the raw bytes.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velmor] update install failed, download or install: `Download request failed with status: 404 Not "
            "Found\\x1b]0;pwned\\x07\\x1b[2J`\n");
  EXPECT_EQ(result->error(),
            "download or install: `Download request failed with status: 404 Not Found\x1b]0;pwned\x07\x1b[2J`");
}

// Runs a valid release through the ways of putting it in place: the swap, the fallback with a
// backup, and the administrator's step. The scripted failures decide which is taken.
TEST_F(UpdateInstall, InstallOutcomes) {
  using Answer = sim::PrivilegedRunner::Answer;
  using std::errc;
  struct Case {
    const char* name;
    // What the file moves will report. A swap failing with cross_device_link ends the install with
    // that error, while invalid_argument leads on to separate moves; in the last case the reply
    // names the later no-space error and not the swap's.
    MoveFailures moves;
    Answer administrator;
    std::string message;  // empty: installed, restarting
    // The administrator is asked only when the folder is not writable by us. A permission error in
    // a folder of ours is reported as it is, with 0 calls.
    size_t administrator_calls;
  } cases[] = {
      {"success", {std::nullopt, {}, true}, Answer::approve, "", 0},
      {"a swap refused", {errc::cross_device_link, {}, true}, Answer::approve,
       "download or install: Invalid cross-device link", 0},
      {"permission denied in a folder of ours", {errc::permission_denied, {}, true}, Answer::approve,
       "download or install: Permission denied", 0},
      {"a folder not ours, approved", {std::nullopt, {}, false}, Answer::approve, "", 1},
      {"a folder not ours, cancelled", {std::nullopt, {}, false}, Answer::cancel,
       "download or install: Failed to move the new app into place", 1},
      {"a folder not ours, the move fails", {std::nullopt, {}, false}, Answer::fail,
       "download or install: Failed to move the new app into place", 1},
      {"a failure after the backup: the bundle is put back",
       {errc::invalid_argument, {{1, errc::no_space_on_device}}, true}, Answer::approve,
       "download or install: No space left on device", 0},
  };
  for (const auto& c : cases) {
    // Assigned before start(), so each case begins with its own failures and none of the previous
    // case's progress.
    moves = ScriptedMoves(c.moves);
    start();
    // Set after start(), which creates a new simulated desktop and with it a new privileged
    // runner.
    sim->privileged_runner.answer(c.administrator);
    serve_release();
    ::testing::internal::CaptureStderr();
    auto result = install();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Every text ends with the empty string, so a successful case accepts any log here. A failed
    // one must have its error as the last line.
    EXPECT_TRUE(log.ends_with(c.message.empty() ? "" : "[velmor] update install failed, " + c.message + "\n"))
        << c.name << ": " << log;
    if (c.message.empty()) {
      EXPECT_FALSE(result->answered()) << c.name;
      EXPECT_TRUE(sim->restarted()) << c.name;
      // Holds for the approved case too: the helper's replacement has to produce the same tree as
      // our own.
      EXPECT_EQ(contents(location), new_tree()) << c.name;
    } else {
      EXPECT_EQ(result->error(), c.message) << c.name;
      EXPECT_FALSE(sim->restarted()) << c.name;
      EXPECT_EQ(contents(location), before) << c.name;
    }
    const auto asked = sim->privileged_runner.requests();
    ASSERT_EQ(asked.size(), c.administrator_calls) << c.name;
    if (!asked.empty()) {
      // The program run with privileges is the helper from the installed bundle, not one from the
      // release just downloaded.
      EXPECT_EQ(asked[0].program, location / platform::layout_update_helper) << c.name;
      ASSERT_EQ(asked[0].arguments.size(), 4u) << c.name;
      EXPECT_EQ(asked[0].arguments[0], location.string()) << c.name;
      // The second argument lies two levels below the temporary folder, so it sits in a folder
      // made for this install. That folder must be gone afterwards, whatever the administrator
      // answered.
      EXPECT_EQ(fs::path(asked[0].arguments[1]).parent_path().parent_path(), temporary) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(temporary)) << c.name;
    // Beside the install location: the backup of the previous version, where our own
    // replacement succeeded (the administrator's replaced root's, which went).
    const bool kept = c.message.empty() && c.moves.writable;
    // Counts the entries beside the bundle, itself included. A plain success gives 2, the bundle
    // and its backup; an approved administrator install gives 1; a failure gives 1, since a backup
    // already made was moved back.
    EXPECT_EQ(std::distance(fs::directory_iterator(location.parent_path()), fs::directory_iterator()), kept ? 2 : 1)
        << c.name;
  }
}

TEST_F(UpdateInstall, EachLaunchSweepsWhatInterruptedInstallsLeft) {
  // The folder names carry the id of the process that made them. An ended process's id marks them
  // as abandoned and not as belonging to an install still running.
  const std::string dead = std::to_string(ended_process_id());
  // Beside the bundle the folder's name starts with a dot, in the temporary folder it does not,
  // and the sweep has to know both. The inner Contents folder means that removing an empty
  // directory would not be enough.
  fs::create_directories(location.parent_path() / (".velmor-update-" + dead + "-aaaaaa/Contents"));
  fs::create_directories(temporary / ("velmor-update-" + dead + "-bbbbbb/Contents"));
  // A 204 means no update, so no install runs and whatever disappears was removed by the launch
  // itself.
  http->script[endpoint] = status(204);
  ::testing::internal::CaptureStderr();
  startup_update_check(*context);
  // Lets the startup task reach its delay before the clock moves. A wait that began after the
  // advance would count from the later time and not be due.
  runtime.run_until_idle();
  clock.advance(startup_check_delay);
  settle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[velmor] no update\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(location.parent_path()), fs::directory_iterator()),
            std::vector<fs::path>{location});
  EXPECT_TRUE(fs::is_empty(temporary));
}

// Failures found from the manifest alone. The prefix of each message names the stage: no usable
// updater, a failed check, or a check that found nothing to install.
TEST_F(UpdateInstall, BeforeTheDownload) {
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    // The running version is turned down although its signature is just "s", so the versions are
    // compared before the signature is read. The 99.0.0 offer signed as 6.0.1 also names a foreign
    // platform, yet the version is what gets reported: it is compared first.
    HttpResult manifest;
    std::string message;
  } cases[] = {
      {"no endpoint", {}, status(204),
       "updater unavailable: Updater does not have any endpoints set."},
      {"the check fails", {endpoint}, status(404), "check: Could not fetch a valid release JSON from the remote"},
      {"the update went away", {endpoint}, status(204), "nothing to install: the update went away"},
      {"only the running version", {endpoint},
       status(200, platform::Json{{"version", "6.0.3"}, {"url", archive_address}, {"signature", "s"}}.dump()),
       "nothing to install: the update went away"},
      {"an older release's real signature under a newer version", {endpoint},
       status(200, platform::Json{{"version", "99.0.0"},
                                  {"url", archive_address},
                                  {"signature", encode_base64(signer.signature_file(
                                                    release_archive(), false,
                                                    "timestamp:1\tfile:x\tversion:6.0.1\tplatform:darwin-aarch64-app"))}}
                       .dump()),
       "check: The signed release is version 6.0.1, but the update server offers it as 99.0.0"},
      {"a release signed without its version and platform", {endpoint},
       status(200, platform::Json{{"version", "99.0.0"},
                                  {"url", archive_address},
                                  {"signature", encode_base64(signer.signature_file(release_archive("6.0.1"), false))}}
                       .dump()),
       "check: The signature does not name the release's version and platform, as every release for this platform "
       "does"},
      {"a pre-release for a release", {endpoint},
       status(200, platform::Json{{"version", "6.1.0-beta.1"},
                                  {"url", archive_address},
                                  {"signature", release_signature(signer, release_archive(), "6.1.0-beta.1")}}
                       .dump()),
       "nothing to install: the update went away"},
  };
  for (const auto& c : cases) {
    start(c.endpoints);
    // Scripted even for the case without endpoints, where no request is made and the entry stays
    // unused.
    http->script[endpoint] = c.manifest;
    ::testing::internal::CaptureStderr();
    auto result = install();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[velmor] update install failed, " + c.message + "\n") << c.name;
    EXPECT_EQ(result->error(), c.message) << c.name;
    for (const auto& url : http->urls()) EXPECT_NE(url, archive_address) << c.name << ": nothing is downloaded";
    EXPECT_EQ(contents(location), before) << c.name;
  }
}

TEST_F(UpdateInstall, OnlyAnInstalledLayoutHoldingTheRunningProgramIsReplaced) {
  // Run from /usr/bin, the install location would be /usr; run through a copy of the
  // installed program, the layout is not the running program's.
  const fs::path usr = scratch / "usr";
  // Laid out like a system folder: a program in bin and no layout marker. The unrelated program
  // beside it is what would be lost if the whole folder were taken for the bundle.
  write_bundle(usr, {{"bin/velmor", "6.0.3"}, {"bin/other-program", "x"}});
  write_bundle(scratch / "copy", {{"velmor", "6.0.3"}});
  struct Case {
    const char* name;
    fs::path executable;
    // Identifies the file that is running, apart from its path. In the second case the path points
    // into the installed bundle but the identity is the copy's, so comparing paths alone would
    // accept it.
    platform::FileIdentity identity;
    fs::path kept;
    std::string why;
  } cases[] = {
      {"no marker", usr / "bin/velmor", *running_from(usr / "bin/velmor").identity, usr,
       "is not an installed Velmor (it has no share/velmor/layout)"},
      {"another file runs", location / layout_program, *running_from(scratch / "copy/velmor").identity, location,
       "does not hold the running program"},
  };
  // These cases share one application, with no start() between them. That works because a refused
  // install frees the way for the next, and because the requests are cleared by hand.
  for (const auto& c : cases) {
    // Changed after the context was built, so the install has to read the program's path and
    // identity when it is called.
    sim->process.set_executable_path(c.executable);
    sim->process.set_executable_identity(c.identity);
    serve_release();
    const Tree kept = contents(c.kept);
    http->requests.clear();
    ::testing::internal::CaptureStderr();
    auto result = install();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result->error(), "download or install: " + quoted_name(c.kept.string()) + " " + c.why + ": it is not replaced")
        << c.name;
    // The manifest is fetched and the archive is not: the location is judged after the check has
    // found an update and before the download begins.
    EXPECT_EQ(http->urls(), std::vector<std::string>{endpoint}) << c.name << ": nothing downloaded";
    EXPECT_EQ(contents(c.kept), kept) << c.name;
    EXPECT_FALSE(sim->restarted()) << c.name;
  }
}

TEST_F(UpdateInstall, ASecondInstallWhileOneRunsIsRefusedAtOnce) {
  // The first install waits for the manifest.
  auto first = std::make_shared<sim::CallResult>();
  // The endpoint has no script yet, so the request stays open and holds this install in the middle
  // of its check.
  start_install(first);
  settle();
  ASSERT_EQ(http->waiting(), 1u);
  ::testing::internal::CaptureStderr();
  auto second = install();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velmor] update install failed, update in progress: another install is still running\n");
  EXPECT_EQ(second->error(), "update in progress: another install is still running");
  EXPECT_EQ(http->waiting(), 1u);  // the second asked nothing

  // The first fails; the next call may install again.
  ::testing::internal::CaptureStderr();
  // Answers the request that the first install is waiting on. The failure has to release the claim
  // on installing, which the third call then shows.
  http->answer(status(404));
  settle();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first->error(), "check: Could not fetch a valid release JSON from the remote");
  serve_release();
  auto third = install();
  EXPECT_FALSE(third->answered());
  EXPECT_TRUE(sim->restarted());
  EXPECT_EQ(contents(location), new_tree());
}

// The simulated restart is only recorded and the application lives on, so a second call can be
// made here. A finished install keeps its claim, which prevents another one from touching the
// bundle before the restart.
TEST_F(UpdateInstall, AfterASuccessNoOtherInstallStarts) {
  serve_release();
  auto first = install();
  ASSERT_TRUE(sim->restarted());
  ::testing::internal::CaptureStderr();
  auto again = install();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(again->error(), "update in progress: another install is still running");
  EXPECT_FALSE(first->answered());
}

// Calls the download directly, without a context or a runtime, to see the callbacks in order: the
// pieces first, then completion once the whole body has arrived.
TEST(DownloadAndInstall, PiecesCarryTheDeclaredTotalThenTheBodyIsComplete) {
  TempFolder scratch;
  write_bundle(scratch / "velmor", old_files);
  fs::create_directory(scratch / "tmp");
  Signer signer;
  std::string big(300000, 'v');
  // Kept in one variable, because the signature, the served body and the expected size must all
  // refer to the same bytes.
  const auto archive =
      make_archive(release_entries("velmor", release_files(InstalledShape::linux_layout, "6.0.4", "6.0.4", {{"big", big}})));
  // Filled in by hand with what a check would have found, including the platform names that the
  // signature may claim.
  AvailableUpdate update;
  update.version = "6.0.4";
  update.current_version = "6.0.3";
  update.download_url = *url::parse(archive_address);
  update.signature = release_signature(signer, archive);
  update.signed_platforms = {release_platform_key(release_target, release_arch, release_bundle_type)};
  update.transport.pubkey = signer.public_key();
  update.install_location = scratch / "velmor";
  // Must be the program inside the install location, or the install is refused because the bundle
  // does not hold the running program.
  update.running = running_from(scratch / "velmor" / layout_program);
  FakeHttp http;
  http.script[archive_address] = status(200, text_of(archive));
  std::vector<std::string> events;
  std::optional<expected<InstalledRelease, UpdaterError>> outcome;
  size_t received = 0;
  // The task runner calls each task at once on this thread and reports it as accepted. The whole
  // install is therefore over when this call returns, and capturing locals by reference is fine.
  download_and_install(
      update, http, [](OnceFunction<void()> task) { std::move(task)(); return true; },
      [&] {
        BundleInstall install;
        install.temporary_folder = scratch / "tmp";
        return install;
      }(),
      DownloadCallbacks{[&](size_t piece, std::optional<std::uint64_t> total) {
                          received += piece;
                          // Adds an entry only when the text changes, so the result does not
                          // depend on how many pieces the body came in. A piece with no declared
                          // total would show up as "piece of 0", and a total that changed midway
                          // as a second entry.
                          if (events.empty() || events.back() != "piece of " + std::to_string(total.value_or(0))) {
                            events.push_back("piece of " + std::to_string(total.value_or(0)));
                          }
                        },
                        [&] { events.push_back("complete at " + std::to_string(received)); }},
      [&](expected<InstalledRelease, UpdaterError> r) { outcome = std::move(r); });
  // Fails if the completion callback was not called at all; the next line then looks at the result
  // it was given.
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << outcome->error().message;
  EXPECT_EQ(events, (std::vector<std::string>{"piece of " + std::to_string(archive.size()),
                                              "complete at " + std::to_string(archive.size())}));
  EXPECT_EQ(contents(scratch / "velmor").at("big"), "file 644 " + big);
}

}  // namespace
}  // namespace velmor::updates

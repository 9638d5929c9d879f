// The download policy: which sources may download, under which name, from whose action,
// one panel at a time, and what the save panel's answers do.
#include "shell/download_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/sim/sim.backend.h"
#include "shell/hosts.h"
#include "support/files.h"

namespace velmor::shell {
namespace {

namespace fs = std::filesystem;
using platform::DownloadEvent;

const std::string kWebApp = "https://" + std::string(hosts::web_app);

// The accepted rows are https addresses, with a named or a numeric host, and a blob whose embedded
// origin equals the web app's in scheme, host and port. The refused blobs each depart from that
// origin: another host, a subdomain, port 8443, plain http, or the opaque origin "null". Text
// without a scheme is refused too.
TEST(Downloads, EligibleSources) {
  struct Case {
    std::string source;
    bool eligible;
  } cases[] = {
      {"https://files.example.com/report.pdf", true},
      {kWebApp + "/export.csv", true},
      {"https://127.0.0.1/x", true},
      {"blob:" + kWebApp + "/9b2c-4f1a", true},
      {"blob:https://evil.example/9b2c", false},
      {"blob:https://sub." + std::string(hosts::web_app) + "/9b2c", false},
      {"blob:" + kWebApp + ":8443/9b2c", false},
      {"blob:http://" + std::string(hosts::web_app) + "/9b2c", false},
      {"blob:null/9b2c", false},
      {"http://files.example.com/report.pdf", false},
      {"data:text/plain,hello", false},
      {"file:///etc/passwd", false},
      {"ftp://files.example.com/x", false},
      {"report.pdf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(download_source_eligible(c.source), c.eligible) << c.source;
}

TEST(Downloads, ProposedNamesOverwriteNothing) {
  const test_support::TempFolder folder;
  const fs::path& dir = folder.path();
  test_support::write_file(dir / "report.pdf", "taken");
  test_support::write_file(dir / "report (2).pdf", "taken");
  fs::create_directories(dir / "folder");
  struct Case {
    std::string suggested;
    fs::path proposed;
  } cases[] = {
      {"new.pdf", dir / "new.pdf"},
      {"report.pdf", dir / "report (3).pdf"},
      {"folder", dir / "folder (2)"},
      {"../../etc/passwd", dir / "passwd"},
      {"", dir / "download"},
      {"..", dir / "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(proposed_destination(dir, c.suggested), c.proposed) << c.suggested;
}

// Member order matters: dir is initialised from folder, and the policy is declared after the
// backend so that it is destroyed first, while the save panel it was given still exists.
struct DownloadFixture : testing::Test {
  std::unique_ptr<sim::Backend> sim = sim::Backend::create();
  std::unique_ptr<DownloadPolicy> policy;
  test_support::TempFolder folder;
  fs::path dir = folder.path();

  void SetUp() override {
    // The Downloads folder sits below dir, so files that tests place directly in dir do not affect
    // the numbering of proposed names.
    fs::create_directories(dir / "Downloads");
    policy = std::make_unique<DownloadPolicy>(DownloadPlace{dir / "Downloads", sim->save_panel});
  }

  // Passed by non-const reference because the decision writes destination and replace_existing
  // into the event, where the tests read them.
  bool download(DownloadEvent& e) { return policy->decide(e); }
  // A download of a person's action of its own, unless `gesture` says which.
  DownloadEvent requested(std::string source, std::string suggested) {
    return requested(std::move(source), std::move(suggested), ++actions);
  }
  static DownloadEvent requested(std::string source, std::string suggested, platform::UserGesture gesture) {
    DownloadEvent e;
    e.kind = DownloadEvent::Kind::requested;
    e.source = std::move(source);
    e.suggested_name = std::move(suggested);
    e.user_gesture = gesture;
    return e;
  }
  // Starts above the actions 7, 8 and 9 that tests pick by hand, so the first counted one, 101,
  // cannot be mistaken for a repeat of theirs.
  std::uint64_t actions = 100;
};

TEST_F(DownloadFixture, RefusalsLogOneLineAndShowNoPanel) {
  struct Case {
    std::string what;
    DownloadEvent event;
    std::string line;
  } cases[] = {
      {"a source the policy does not accept", requested("http://files.example.com/a.pdf", "a.pdf"),
       "[velmor] refused a download\n"},
      // The engine tells no action, or cannot tell which started it: none did.
      {"no person's action", requested("https://files.example.com/a.pdf", "a.pdf", std::nullopt),
       "[velmor] refused a download without a user action\n"},
      {"a second download of one action", requested("https://files.example.com/b.pdf", "b.pdf", 7),
       "[velmor] refused a second download of one user action\n"},
  };
  // Uses up action 7 and opens the one panel. The result is dropped because an action counts as
  // used by the request itself, whatever the panel's outcome.
  auto first = requested("https://files.example.com/a.pdf", "a.pdf", 7);
  (void)download(first);
  ASSERT_EQ(sim->save_panel.requests().size(), 1u);
  for (auto& c : cases) {
    // Captured afresh for each case, so that exactly one line per refusal is compared.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(download(c.event)) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
  }
  EXPECT_EQ(sim->save_panel.requests().size(), 1u);

  // The person's next action gets a panel again, whichever of two actions comes first.
  for (std::uint64_t action : {9, 8}) {
    // Action 9 comes before 8 on purpose: a policy that only accepted rising numbers would refuse
    // the second. Two more panels bring the count from 1 to 3.
    auto next = requested("https://files.example.com/c.pdf", "c.pdf", action);
    (void)download(next);
  }
  EXPECT_EQ(sim->save_panel.requests().size(), 3u);
}

TEST_F(DownloadFixture, SavePanelPresetsTheNameAndItsAnswerDecides) {
  // Confirmed: the destination becomes the chosen path.
  sim->save_panel.answer((dir / "chosen.pdf").string());
  auto e = requested("https://files.example.com/report.pdf", "report.pdf");
  EXPECT_TRUE(download(e));
  EXPECT_EQ(e.destination, dir / "chosen.pdf");
  // Nothing exists at the chosen path, so there is nothing to replace.
  EXPECT_FALSE(e.replace_existing);

  // Cancelled, relative or empty location: refused, nothing logged.
  testing::internal::CaptureStderr();
  // An empty optional is a cancelled panel, while an empty string is a confirmed panel with no
  // location; both must end in a refusal.
  for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("rel/x.pdf"),
                                            std::optional<std::string>("")}) {
    sim->save_panel.answer(answer);
    auto r = requested("https://files.example.com/report.pdf", "report.pdf");
    EXPECT_FALSE(download(r));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Names: the suggestion numbered past what the Downloads folder holds, or "download"
  // when there is none; bytes that are not UTF-8 are replaced.
  test_support::write_file(dir / "Downloads/taken.pdf", "x");
  // The byte FF cannot occur in UTF-8, so it turns into the replacement character, EF BF BD in the
  // list below.
  for (const char* suggested : {"taken.pdf", "", "r\xff.pdf"}) {
    auto r = requested("https://files.example.com/x", suggested);
    (void)download(r);
  }
  // Seven panels in order: one confirmed, three refused answers, three names. report.pdf stays
  // unnumbered throughout because deciding creates no file in Downloads.
  EXPECT_EQ(sim->save_panel.requests(),
            (std::vector<std::string>{"report.pdf", "report.pdf", "report.pdf", "report.pdf", "taken (2).pdf",
                                      "download", "r\xEF\xBF\xBD.pdf"}));
}

TEST_F(DownloadFixture, OneSavePanelAtATime) {
  // The panel runs the main loop while it waits: a second request arrives meanwhile.
  std::optional<bool> second;
  std::string line;
  sim->save_panel.while_open([&] {
    testing::internal::CaptureStderr();
    // This request carries an action of its own, 102 after the first request's 101, so the open
    // panel is the only reason left to refuse it.
    auto again = requested("https://files.example.com/b.pdf", "b.pdf");
    second = download(again);
    line = testing::internal::GetCapturedStderr();
  });
  sim->save_panel.answer((dir / "a.pdf").string());
  auto first = requested("https://files.example.com/a.pdf", "a.pdf");
  EXPECT_TRUE(download(first));
  // An optional that was never set does not equal false, so this also proves that the callback ran
  // while the panel was open.
  EXPECT_EQ(second, false);
  EXPECT_EQ(line, "[velmor] refused a download while a save panel is open\n");
  EXPECT_EQ(sim->save_panel.requests(), std::vector<std::string>{"a.pdf"});

  // Once it is answered, the next request gets a panel again.
  sim->save_panel.answer((dir / "b.pdf").string());
  auto later = requested("https://files.example.com/b.pdf", "b.pdf");
  EXPECT_TRUE(download(later));
}

TEST_F(DownloadFixture, AFileIsReplacedOnlyByTheCompletedDownloadAndNeverAFolderOrALink) {
  // The person's file stays until the download completes; the backend replaces it then.
  test_support::write_file(dir / "existing.pdf", "old");
  sim->save_panel.answer((dir / "existing.pdf").string());
  auto e = requested("https://files.example.com/existing.pdf", "existing.pdf");
  EXPECT_TRUE(download(e));
  EXPECT_TRUE(e.replace_existing);
  // Deciding only marks the event for replacement; the old content must still be there afterwards.
  EXPECT_EQ(test_support::read_file(dir / "existing.pdf"), "old");

  fs::create_directories(dir / "folder/inside");
  test_support::write_file(dir / "target.txt", "keep");
  fs::create_symlink(dir / "target.txt", dir / "link.txt");
  for (const char* name : {"folder", "link.txt"}) {
    sim->save_panel.answer((dir / name).string());
    auto f = requested("https://files.example.com/x", name);
    EXPECT_TRUE(download(f)) << name;
    // The download is allowed but without leave to replace what is there. For link.txt the kind
    // must be read from the link itself, since following it would find the regular file
    // target.txt.
    EXPECT_FALSE(f.replace_existing) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "folder/inside"));
  EXPECT_TRUE(fs::exists(dir / "target.txt"));
}

TEST_F(DownloadFixture, DecidingOffTheMainThreadIsABrokenContract) {
  auto e = requested("https://files.example.com/a.pdf", "a.pdf");
  // The death test runs this statement in a child process, so the abort does not end the test run.
  // The thread is started inside the statement to make the call come from a thread other than the
  // main one.
  EXPECT_DEATH(std::thread([&] { (void)download(e); }).join(), "called off the main thread");
}

TEST_F(DownloadFixture, FinishedEventsAreAllowed) {
  // Only the kind is set. A requested event with this empty source and no action would be refused,
  // so the result shows that the request checks do not apply to finished events.
  DownloadEvent e;
  e.kind = DownloadEvent::Kind::finished;
  EXPECT_TRUE(download(e));
}

}  // namespace
}  // namespace velmor::shell

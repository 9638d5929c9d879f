// The download policy: which sources may download, and what the save panel's answers do.
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sim/sim.backend.h"
#include "shell/hosts.h"

namespace velmor::shell {
namespace {

namespace fs = std::filesystem;
using platform::DownloadEvent;

const std::string kWebApp = "https://" + std::string(hosts::web_app);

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

struct DownloadFixture : testing::Test {
  sim::Backend* sim = nullptr;
  std::unique_ptr<platform::Application> app;
  fs::path dir;

  void SetUp() override {
    auto backend = sim::Backend::create();
    sim = backend.get();
    platform::ApplicationBuilder builder(std::move(backend));
    auto built = builder.build({});
    ASSERT_TRUE(built);
    app = std::move(*built);
    dir = fs::temp_directory_path() / ("velmor-dl-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  bool download(DownloadEvent& e) { return handle_download(*app, e); }
  static DownloadEvent requested(std::string source, fs::path proposed) {
    DownloadEvent e;
    e.kind = DownloadEvent::Kind::requested;
    e.source = std::move(source);
    e.destination = std::move(proposed);
    return e;
  }
};

TEST_F(DownloadFixture, RefusedSourceLogsOneLineAndShowsNoPanel) {
  testing::internal::CaptureStderr();
  auto e = requested("http://files.example.com/a.pdf", "/tmp/a.pdf");
  EXPECT_FALSE(download(e));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] refused a download\n");
  EXPECT_TRUE(sim->save_panel.requests().empty());
}

TEST_F(DownloadFixture, SavePanelPresetsTheNameAndItsAnswerDecides) {
  // Confirmed: the destination becomes the chosen path.
  sim->save_panel.answer((dir / "chosen.pdf").string());
  auto e = requested("https://files.example.com/report.pdf", "/home/u/Downloads/report.pdf");
  EXPECT_TRUE(download(e));
  EXPECT_EQ(e.destination, dir / "chosen.pdf");

  // Cancelled, relative or empty location: refused, nothing logged.
  testing::internal::CaptureStderr();
  for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("rel/x.pdf"),
                                            std::optional<std::string>("")}) {
    sim->save_panel.answer(answer);
    auto r = requested("https://files.example.com/report.pdf", "/tmp/report.pdf");
    EXPECT_FALSE(download(r));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Names: the proposed file name, or "download" when there is none; bytes that are
  // not UTF-8 are replaced.
  for (const char* proposed : {"/tmp/", "", "/tmp/r\xff.pdf"}) {
    auto r = requested("https://files.example.com/x", proposed);
    (void)download(r);
  }
  EXPECT_EQ(sim->save_panel.requests(),
            (std::vector<std::string>{"report.pdf", "report.pdf", "report.pdf", "report.pdf", "download", "download",
                                      "r\xEF\xBF\xBD.pdf"}));
}

TEST_F(DownloadFixture, SavingOverAFileReplacesItButNeverAFolder) {
  std::ofstream(dir / "existing.pdf") << "old";
  sim->save_panel.answer((dir / "existing.pdf").string());
  auto e = requested("https://files.example.com/existing.pdf", "/tmp/existing.pdf");
  EXPECT_TRUE(download(e));
  EXPECT_FALSE(fs::exists(dir / "existing.pdf"));

  fs::create_directories(dir / "folder/inside");
  sim->save_panel.answer((dir / "folder").string());
  auto f = requested("https://files.example.com/folder", "/tmp/folder");
  EXPECT_TRUE(download(f));
  EXPECT_TRUE(fs::exists(dir / "folder/inside"));

  // A link at the chosen path is not followed: its target survives.
  std::ofstream(dir / "target.txt") << "keep";
  fs::create_symlink(dir / "target.txt", dir / "link.txt");
  sim->save_panel.answer((dir / "link.txt").string());
  auto l = requested("https://files.example.com/link.txt", "/tmp/link.txt");
  EXPECT_TRUE(download(l));
  EXPECT_TRUE(fs::exists(dir / "target.txt"));
}

TEST_F(DownloadFixture, OffTheMainThreadTheProposedDestinationStands) {
  auto e = requested("https://files.example.com/a.pdf", "/tmp/a.pdf");
  bool allowed = false;
  std::thread([&] { allowed = download(e); }).join();
  EXPECT_TRUE(allowed);
  EXPECT_EQ(e.destination, "/tmp/a.pdf");
  EXPECT_TRUE(sim->save_panel.requests().empty());
}

TEST_F(DownloadFixture, FinishedEventsAreAllowed) {
  DownloadEvent e;
  e.kind = DownloadEvent::Kind::finished;
  EXPECT_TRUE(download(e));
}

}  // namespace
}  // namespace velmor::shell

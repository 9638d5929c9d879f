/*
 * Captures standard error to check the lines that diag() writes. One test has four threads write
 * at once and looks for torn or mixed lines. The other compares printable_line() with the expected
 * escapes, then checks that diag() prints the same text between its prefix and a newline.
 */
#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velmor {
namespace {

TEST(Diagnostics, WholeLinesFromManyThreads) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) diag("thread " + std::to_string(t) + " line " + std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  std::string out = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(pos, end - pos);
    EXPECT_EQ(line.rfind("[velmor] thread ", 0), 0u) << line;
    // The thread number is one digit, so each whole line has the same length: 23 characters up to
    // the x's, then 100 of them, 123 in all.
    EXPECT_EQ(line.size(), std::string("[velmor] thread 0 line ").size() + 100) << line;
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(Diagnostics, LinesArePrintable) {
  struct Case {
    std::string text, line;
  } cases[] = {
      {"plain \\ text, caf\xc3\xa9", "plain \\ text, caf\xc3\xa9"},
      {"Not Found\x1b]0;owned\x07\x1b[2J", "Not Found\\x1b]0;owned\\x07\\x1b[2J"},
      {"two\nlines\r\tand\x7f", "two\\x0alines\\x0d\\x09and\\x7f"},
      {"C1 \xc2\x9b CSI", "C1 \\u009b CSI"},
      {"raw \x9b and \xff", "raw \\x9b and \\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_line(c.text), c.line);
    testing::internal::CaptureStderr();
    diag(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] " + c.line + "\n");
  }
}

}  // namespace
}  // namespace velmor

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
    EXPECT_EQ(line.size(), std::string("[velmor] thread 0 line ").size() + 100) << line;
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace velmor

// State owned by one thread: its owner passes, any other thread stops the process, and
// an owner that lets go hands the state on.
#include "base/sequence_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmor {
namespace {

TEST(SequenceCheckerDeathTest, AnotherThreadThanTheOwnerStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SequenceChecker owned;
  std::thread([&] { owned.check("the worker"); }).join();
  EXPECT_DEATH(owned.check("the map"), "the map called off its owning thread");
}

TEST(SequenceChecker, TheOwnerPassesAndALetGoRebinds) {
  SequenceChecker owned;
  std::thread([&] {
    owned.check("the worker");
    owned.check("the worker again");
  }).join();
  owned.detach();
  owned.check("the next owner");  // would abort without the detach
}

}  // namespace
}  // namespace velmor

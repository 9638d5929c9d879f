// Who may have alerts at all: the installed bundle and the push entitlement.
#include <gtest/gtest.h>

#include "mac_push/entitlement.h"
#include "mac_push/installed_bundle.h"
#include "platform/sim/sim.services.h"

namespace velmor::mac_push {
namespace {

// Checks the two conditions for alerts: the executable's path must have the shape of an app
// bundle, and the push entitlement must hold exactly one value. Tables of near misses drive the
// pure path check and the entitlement check, and each failed row prints its path or label. The
// bundle check proper reads its path from a simulated process, so a lookup that fails and a path
// outside a bundle both go through it. Refusals are compared by their full message, so rewording
// one breaks these tests.
TEST(InstalledBundle, ExecutableMustLieInContentsMacOSOfAnAppFolder) {
  struct Case {
    const char* path;
    bool installed;
  } cases[] = {
      {"/Applications/Velmor.app/Contents/MacOS/velmor", true},
      {"/Users/ana/Downloads/Velmor 2.app/Contents/MacOS/velmor", true},  // where it lies is not checked
      {"Velmor.app/Contents/MacOS/velmor", true},                        // a relative path has the parts too
      {"/x/.app/Contents/MacOS/velmor", true},                           // "app" after the last dot
      {"/x/Velmor.tar.app/Contents/MacOS/velmor", true},
      {"/home/dev/velmor/build/dev/src/velmor", false},
      {"/Applications/Velmor.app/Contents/macos/velmor", false},
      {"/Applications/Velmor.app/contents/MacOS/velmor", false},
      {"/Applications/Velmor.APP/Contents/MacOS/velmor", false},
      {"/Applications/Velmor.app.old/Contents/MacOS/velmor", false},
      {"/Applications/Velmor/Contents/MacOS/velmor", false},
      {"/Applications/Velmor.app/Contents/MacOS /velmor", false},
      {"/Applications/Velmor.app/Contents/Resources/velmor", false},
      {"/Applications/Velmor.app/Contents/MacOS/bin/velmor", false},
      {"/Contents/MacOS/velmor", false},  // no folder above Contents
      {"Contents/MacOS/velmor", false},
      {"MacOS/velmor", false},
      {"velmor", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in_app_bundle(c.path), c.installed) << c.path;
}

TEST(InstalledBundle, AnExecutableThatCannotBeFoundIsNotInstalled) {
  sim::ProcessInfo process;
  // A fresh simulated process already passes, so the refusals below come from the paths set
  // afterwards and not from the defaults.
  EXPECT_TRUE(check_installed_bundle(process));
  process.set_executable_path(fail("no such process"));
  auto refused = check_installed_bundle(process);
  // Must be an ASSERT, since the next line reads error(), which only a refusal has.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Open the installed Velmor app to turn on alerts.");
  process.set_executable_path(std::filesystem::path("/tmp/velmor"));
  // A path that is found but lies outside a bundle gives the same message as a failed lookup.
  EXPECT_EQ(check_installed_bundle(process).error().message, "Open the installed Velmor app to turn on alerts.");
}

TEST(PushEntitlement, OnlyTheStringProductionPasses) {
  using Value = platform::Entitlements::Value;
  struct Case {
    const char* what;
    // With nullopt the key is never set. The trailing NUL row passes length 11, ten letters and
    // the NUL, because without a length the string would end at the NUL and equal the accepted
    // value.
    std::optional<Value> value;  // nullopt: absent
    bool readable;
    bool passes;
  } cases[] = {
      {"production", Value(std::string("production")), true, true},
      {"absent", std::nullopt, true, false},
      {"no task reference", std::nullopt, false, false},
      {"development", Value(std::string("development")), true, false},
      {"capitalised", Value(std::string("Production")), true, false},
      {"trailing space", Value(std::string("production ")), true, false},
      {"trailing NUL", Value(std::string("production\0", 11)), true, false},
      {"prefix only", Value(std::string("product")), true, false},
      {"empty", Value(std::string()), true, false},
      {"unconvertible character", Value(std::string("producti\xEF\xBF\xBDn")), true, false},
      {"not a string", Value(platform::Entitlements::NotAString{}), true, false},
  };
  for (const auto& c : cases) {
    sim::Entitlements entitlements;
    if (c.value) entitlements.set(push_entitlement, *c.value);
    // The flag is inverted: readable = false makes the read itself fail, which must be refused
    // just like an absent key.
    entitlements.fail_reading(!c.readable);
    auto checked = check_push_entitlement(entitlements);
    EXPECT_EQ(static_cast<bool>(checked), c.passes) << c.what;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "Alerts need a signed Velmor app.") << c.what;
    }
  }
  // The accepted value under a different key must not pass, so the check has to look up
  // push_entitlement itself.
  sim::Entitlements other_key;
  other_key.set("com.apple.developer.aps", std::string("production"));
  EXPECT_FALSE(check_push_entitlement(other_key));
}

}  // namespace
}  // namespace velmor::mac_push

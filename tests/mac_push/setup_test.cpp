// Start-up of the alert bridge: what it installs, and every way it can fail without
// stopping the start.
#include <gtest/gtest.h>

#include <thread>

#include "alerts_fixture.h"
#include "mac_push/notification_delegate.h"
#include "mac_push/registration.h"
#include "mac_push/setup.h"

namespace velmor::mac_push {
namespace {

using testing::AlertProgram;
using testing::BareApplication;

// Runs the alert bridge's set-up against a simulated desktop and inspects what it leaves in the
// object runtime, the notification center and stderr. AlertProgram starts a whole program and
// keeps the set-up's error text, while BareApplication leaves the call to the test. Changes to the
// desktop go in as a callback to the constructor, because they must be in place before set-up
// looks at it. Failures are expected to write the same single line and leave the first bridge, if
// there is one, untouched; only a class name that is taken but cannot be found ends the process.
const std::string alerts_line = "[velmor] native alerts unavailable\n";
// Tests use this exact name to find the class or to occupy it beforehand. The death test at the
// end repeats it as a regex, so change both together.
const std::string class_name = "velmor::mac_push::NotificationDelegate6.0.3";
const char* will_present = "userNotificationCenter:willPresentNotification:withCompletionHandler:";
const char* did_receive = "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:";

using Methods = std::vector<std::pair<std::string, std::string>>;

// Dereferences the delegate class unchecked, so call it only when the application has a delegate.
Methods application_delegate_methods(sim::Backend& s) {
  return s.object_runtime.record(*s.object_runtime.application_delegate_class())->methods;
}

TEST(PushSetup, InstallsTheRegistrationCallbacksAndTheNotificationDelegate) {
  AlertProgram p;
  EXPECT_EQ(p.setup_errors, "");
  ASSERT_NE(p.bridge(), nullptr);
  EXPECT_TRUE(p.bridge()->available);
  // "v@:@@" is the Objective-C type encoding for a void method taking self, the selector and two
  // objects. The comparison is ordered: the register callback is added before the fail one.
  EXPECT_EQ(application_delegate_methods(*p.sim), (Methods{{did_register_selector, "v@:@@"}, {did_fail_selector, "v@:@@"}}));

  auto cls = p.sim->object_runtime.find_class(class_name);
  ASSERT_TRUE(cls);
  auto record = p.sim->object_runtime.record(*cls);
  EXPECT_TRUE(record->registered);
  EXPECT_EQ(record->protocols, (std::vector<std::string>{"NSObject", "UNUserNotificationCenterDelegate"}));
  ASSERT_EQ(record->methods.size(), 2u);
  EXPECT_EQ(record->methods[0].first, will_present);
  EXPECT_EQ(record->methods[1].first, did_receive);
  EXPECT_EQ(p.sim->notification_center.delegate_class(), cls);
  EXPECT_EQ(p.sim->notification_center.delegates_set(), 1);
}

TEST(PushSetup, FailuresWriteOneLineAndTheStartGoesOn) {
  struct Case {
    const char* what;
    std::function<void(sim::Backend&)> desktop;
    // False for failures that come before a bridge is made, true when only adding the callbacks
    // failed.
    bool bridge;  // the bridge exists (unavailable) after the failure
    // The delegate class's whole method list afterwards, in order, foreign methods included. Those
    // carry an empty encoding, which tells them from the program's own.
    Methods added;
  } cases[] = {
      {"run from a build folder",
       [](sim::Backend& s) { s.process.set_executable_path(std::filesystem::path("/opt/build/velmor")); }, false, {}},
      {"no application delegate", [](sim::Backend& s) { s.object_runtime.set_application_delegate(std::nullopt); },
       false, {}},
      {"the delegate class has the token method already",
       [](sim::Backend& s) {
         // One clash does not stop the other callback from being added: the fail method still
         // arrives with its encoding, yet the bridge ends up unavailable.
         s.object_runtime.add_foreign_method(*s.object_runtime.application_delegate_class(), did_register_selector);
       },
       true, {{did_register_selector, ""}, {did_fail_selector, "v@:@@"}}},
      {"the delegate class has both methods already",
       [](sim::Backend& s) {
         auto cls = *s.object_runtime.application_delegate_class();
         // Added in the reverse of the program's order, so the expected list also shows that
         // neither method was replaced or appended again.
         s.object_runtime.add_foreign_method(cls, did_fail_selector);
         s.object_runtime.add_foreign_method(cls, did_register_selector);
       },
       true, {{did_fail_selector, ""}, {did_register_selector, ""}}},
  };
  for (const auto& c : cases) {
    AlertProgram p(c.desktop);
    EXPECT_EQ(p.setup_errors, alerts_line) << c.what;
    EXPECT_NE(p.sim->window("main"), nullptr) << c.what << ": the start went on";
    ASSERT_EQ(p.bridge() != nullptr, c.bridge) << c.what;
    if (c.bridge) {
      EXPECT_FALSE(p.bridge()->available) << c.what;
    }
    // The row without an application delegate has no class to read, so its method list is not
    // compared.
    if (p.sim->object_runtime.application_delegate_class()) {
      EXPECT_EQ(application_delegate_methods(*p.sim), c.added) << c.what;
    }
    EXPECT_FALSE(p.sim->notification_center.delegate_class()) << c.what;
    EXPECT_FALSE(p.sim->object_runtime.find_class(class_name)) << c.what;
    // Nothing reaches the program either way.
    EXPECT_FALSE(p.sim->notification_center.open_alert({{"route", "/x"}})) << c.what;
  }
}

TEST(PushSetup, ASecondSetUpKeepsTheFirstBridge) {
  AlertProgram p;
  auto first = p.bridge();
  ::testing::internal::CaptureStderr();
  // The fixture's setup_errors covers only the first set-up, so this second call needs its own
  // capture.
  setup_push_bridge(p.app(), p.clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), alerts_line);
  EXPECT_EQ(p.bridge(), first);
  EXPECT_EQ(p.sim->notification_center.delegates_set(), 1);
}

TEST(PushSetup, OffTheMainThreadItFails) {
  BareApplication bare;
  ::testing::internal::CaptureStderr();
  // Joined at once, so the set-up has finished before the captured text and the bridge are read.
  std::thread([&] { setup_push_bridge(*bare.app, bare.clock); }).join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), alerts_line);
  EXPECT_EQ(push_bridge(*bare.app), nullptr);
}

TEST(PushSetup, TheDelegateClassOfThatNameIsUsedWhenItExistsAlready) {
  // Filled in by the callback while p is being constructed; the 0 is only a starting value.
  platform::ObjectRuntime::ClassRef existing = 0;
  AlertProgram p([&](sim::Backend& s) {
    existing = *s.object_runtime.allocate_class(class_name);
    s.object_runtime.add_foreign_method(existing, will_present);
    // Registering is what lets set-up find the class by name and reuse it. The death test below
    // leaves this step out.
    s.object_runtime.register_class(existing);
  });
  EXPECT_EQ(p.setup_errors, "");
  EXPECT_EQ(p.sim->notification_center.delegate_class(), existing);
  // The class keeps what it had: its own method stands, the program's were not added.
  EXPECT_EQ(p.sim->object_runtime.record(existing)->methods, (Methods{{will_present, ""}}));
}

TEST(PushSetup, ProtocolsTheRuntimeDoesNotKnowAreSkipped) {
  AlertProgram p([](sim::Backend& s) { s.object_runtime.forget_protocol("UNUserNotificationCenterDelegate"); });
  EXPECT_EQ(p.setup_errors, "");
  auto record = p.sim->object_runtime.record(*p.sim->object_runtime.find_class(class_name));
  // Only the unknown protocol is dropped; the other one and both methods are still added.
  EXPECT_EQ(record->protocols, std::vector<std::string>{"NSObject"});
  EXPECT_EQ(record->methods.size(), 2u);
}

TEST(PushSetupDeathTest, AClassNameTakenButNotFoundStopsTheProcess) {
  // The threadsafe style runs the test binary again for the death check instead of only forking,
  // so the child builds its own application from the start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Allocated but never registered: the name is in use, yet looking it up finds no class to reuse.
  BareApplication bare([](sim::Backend& s) { (void)s.object_runtime.allocate_class(class_name); });
  EXPECT_DEATH(setup_push_bridge(*bare.app, bare.clock), "velmor::mac_push::NotificationDelegate6\\.0\\.3");
}

}  // namespace
}  // namespace velmor::mac_push

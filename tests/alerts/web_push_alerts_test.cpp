// Alerts through a Web Push distributor: the endpoint becomes the subscription the page
// gets, each message is decrypted with the device's keys and shown as a push service's
// alert would be, and the distributor's side of the life cycle reaches the page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "alerts/base64url.h"
#include "alerts/web_push_crypto.h"
#include "alerts/web_push_device.h"
#include "alerts/web_push_keys.h"
#include "alerts_fixture.h"
#include "support/files.h"
#include "web_push_sender.h"

namespace velmor::alerts {
namespace {

using testing::AlertProgram;
using testing::Bytes;
using testing::granted_enable;
using testing::Json;
using testing::padded;
using testing::Sender;

const std::string endpoint = "https://push.example.net/up/Xy12";
using namespace testing::page_texts;

// Has both the part to display and a route, so one message serves for showing an alert and for
// following it to the page.
const Json an_alert = {{"aps", {{"alert", {{"title", "Invoice paid"}, {"body", "Acme paid #42"}}}}},
                       {"route", "/inbox/42"}};

// The folder the program itself keeps its keys in; tests load the keys from here to encrypt
// messages the running program can read.
std::filesystem::path keys_folder(AlertProgram& p) { return p.home.folders().data_folder; }

// The distributor reports on the main thread, as the desktop's backend does.
void report(AlertProgram& p, const std::function<void(platform::AlertEvents&)>& event) {
  // The event is applied to the listener the program registered, then the main thread runs until
  // idle, so replies and shown alerts can be checked on return.
  EXPECT_TRUE(p.sim->alerts.report(event)) << "the program listens";
  p.sim->run_until_idle();
}

// A granted enable answered with the subscription for `address`.
Json register_endpoint(AlertProgram& p, const std::string& address = endpoint) {
  // The order matters: the enable must already be waiting when the endpoint is reported, because
  // the endpoint is what answers it. Waiting for the reply first would leave nothing to complete
  // it.
  auto enable = granted_enable(p);
  report(p, [&](platform::AlertEvents& e) { e.endpoint_received(address); });
  p.finish(enable);
  return enable->ok() ? enable->value() : Json(enable->error());
}

// A message from the web app's server: `text` in one padded record, for `keys`.
Bytes message_for(const DeviceKeys& keys, const std::string& text) {
  // 0x02 is the delimiter that marks the last record in the encrypted content coding Web Push
  // uses; a body of one record needs it.
  return Sender{}.body_for(keys, {padded(text, 0x02, 7)});
}

// The diagnostic lines a message leaves, with the alerts it shows.
struct Delivery {
  // An empty text means the message was accepted without complaint; a dropped one leaves a line
  // with its reason.
  std::string lines;
  std::size_t shown = 0;
};
Delivery deliver(AlertProgram& p, const Bytes& body) {
  // The desktop's list of shown alerts keeps growing during a test, so the result is the
  // difference made by this one message.
  const std::size_t before = p.sim->alerts.shown_alerts().size();
  ::testing::internal::CaptureStderr();
  report(p, [&](platform::AlertEvents& e) { e.web_push_message(body); });
  return {::testing::internal::GetCapturedStderr(), p.sim->alerts.shown_alerts().size() - before};
}

TEST(WebPushAlerts, TheTokenIsTheSubscriptionForTheEndpointAndKeysMadeOnce) {
  AlertProgram p;
  const Json reply = register_endpoint(p);
  ASSERT_TRUE(reply.is_object()) << reply;
  EXPECT_EQ(reply["environment"], "production");
  EXPECT_EQ(reply["granted"], true);

  // Must load the file the registration has just written. If it made new keys instead, the
  // comparison with the subscription below would fail.
  const auto keys = load_or_create_device_keys(keys_folder(p));
  ASSERT_TRUE(keys) << keys.error().message;
  // The token is JSON text inside the JSON reply, so it is parsed a second time.
  const Json subscription = Json::parse(reply["token"].get<std::string>());
  EXPECT_EQ(subscription, (Json{{"endpoint", endpoint},
                                {"keys",
                                 {{"p256dh", encode_base64url(keys->public_key_uncompressed())},
                                  {"auth", encode_base64url(keys->auth_secret())}}}}));
  struct stat st {};
  ASSERT_EQ(::stat((keys_folder(p) / device_keys_file_name).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: only the owner may read or write
  // the private keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later endpoint, here the distributor's new one, keeps the installation's keys.
  const Json again = register_endpoint(p, "https://push.example.net/up/Zz99");
  // Only the endpoint may change between the two subscriptions. With new keys, messages encrypted
  // for the earlier subscription could no longer be read.
  const Json second = Json::parse(again["token"].get<std::string>());
  EXPECT_EQ(second["endpoint"], "https://push.example.net/up/Zz99");
  EXPECT_EQ(second["keys"], subscription["keys"]);
}

TEST(WebPushAlerts, AMessageIsShownAndOpeningItRoutesThePage) {
  AlertProgram p;
  ASSERT_TRUE(register_endpoint(p).is_object());
  // Read after the registration, which is what creates the keys.
  const DeviceKeys keys = load_or_create_device_keys(keys_folder(p)).value();

  const Delivery delivery = deliver(p, message_for(keys, an_alert.dump()));
  EXPECT_EQ(delivery.shown, 1u);
  EXPECT_EQ(delivery.lines, "");
  // The decrypted object reaches the desktop whole, route included, not just its title and body.
  ASSERT_EQ(p.sim->alerts.shown_alerts(), std::vector<Json>{an_alert});

  p.listen_for_routes();
  auto ready = p.call("notification_listener_ready");
  p.finish(ready);
  // Opens the very object the desktop was given, which proves that the route survives from the
  // encrypted message to the page's event.
  EXPECT_TRUE(p.sim->alerts.open_alert(p.sim->alerts.shown_alerts().front()));
  p.sim->run_until_idle();
  EXPECT_EQ(p.routes_received(), std::vector<Json>{"/inbox/42"});
}

TEST(WebPushAlerts, AHostileMessageIsDroppedWithOneLineAndChangesNothing) {
  AlertProgram p;
  ASSERT_TRUE(register_endpoint(p).is_object());
  const DeviceKeys keys = load_or_create_device_keys(keys_folder(p)).value();
  const DeviceKeys others = DeviceKeys::generate().value();
  const Sender sender;
  const Bytes good = message_for(keys, an_alert.dump());
  // Twenty arrays inside an object, properly closed and next to an alert that could be shown, so
  // the depth is the only reason left to drop it.
  std::string deep = "{\"aps\":{\"alert\":\"x\"},\"more\":";
  for (int i = 0; i < 20; ++i) deep += "[";
  deep += std::string(20, ']') + "}";

  // Each reason is a fragment the diagnostic line must contain, so a message dropped at the wrong
  // step fails too. For the padding case the text is encrypted correctly but ends in "}" where a
  // delimiter should stand.
  const struct {
    const char* what;
    Bytes body;
    const char* reason;
  } cases[] = {
      {"encrypted for another subscription", message_for(others, an_alert.dump()), "does not decrypt"},
      {"a record cut short", Bytes(good.begin(), good.end() - 5), "does not decrypt"},
      {"padding without its delimiter", sender.body_for(keys, {testing::text_bytes(an_alert.dump())}), "padding"},
      {"over the size limit", sender.body_for(keys, {padded(std::string(5000, 'x'), 0x02)}, 8192), "large"},
      {"JSON nested too deeply", message_for(keys, deep), "nested too deeply"},
      {"not JSON", message_for(keys, "hello"), "not JSON"},
      {"not an object", message_for(keys, "[1,2]"), "not an object"},
      {"nothing to show", message_for(keys, R"({"route":"/inbox"})"), "no \"aps\" object"},
      {"an alert of the wrong kind", message_for(keys, R"({"aps":{"alert":7}})"), "no alert to show"},
      {"a route that is no text", message_for(keys, R"({"aps":{"alert":"x"},"route":[1]})"), "route"},
      {"nothing at all", Bytes{}, "empty"},
  };
  for (const auto& c : cases) {
    const Delivery delivery = deliver(p, c.body);
    EXPECT_EQ(delivery.shown, 0u) << c.what;
    // Counting newlines holds every refusal to one line, so a flood of bad messages cannot add
    // several lines each.
    EXPECT_EQ(std::count(delivery.lines.begin(), delivery.lines.end(), '\n'), 1) << c.what << ": " << delivery.lines;
    EXPECT_NE(delivery.lines.find("push message dropped"), std::string::npos) << c.what;
    EXPECT_NE(delivery.lines.find(c.reason), std::string::npos) << c.what << ": " << delivery.lines;
  }
  // The registration is as it was: the next good message shows.
  EXPECT_EQ(deliver(p, good).shown, 1u);
}

TEST(WebPushAlerts, MessagesAreReadOnlyWhileTheDistributorsRegistrationStands) {
  AlertProgram p;
  // Before any registration there are no keys to read a message with.
  EXPECT_EQ(deliver(p, Bytes(200, 1)).shown, 0u);

  ASSERT_TRUE(register_endpoint(p).is_object());
  const DeviceKeys keys = load_or_create_device_keys(keys_folder(p)).value();
  // Encrypted once and delivered again in each phase, so a different outcome can only come from
  // the state of the registration.
  const Bytes good = message_for(keys, an_alert.dump());
  EXPECT_EQ(deliver(p, good).shown, 1u);

  // The distributor ends the registration: nothing more is read until the page enables.
  report(p, [](platform::AlertEvents& e) { e.registration_ended(); });
  EXPECT_NE(deliver(p, good).lines.find("alerts are off"), std::string::npos);
  ASSERT_TRUE(register_endpoint(p).is_object());
  // The old bytes decrypt again after the new registration, so the keys outlived the one the
  // distributor ended.
  EXPECT_EQ(deliver(p, good).shown, 1u);

  // The page turns alerts off.
  auto disable = p.call("push_disable");
  p.finish(disable);
  ASSERT_TRUE(disable->ok()) << disable->error();
  // Exactly one: the end reported by the distributor earlier did not make the program unregister
  // as well; only the page's disable did.
  EXPECT_EQ(p.sim->alerts.unregister_calls(), 1);
  EXPECT_EQ(deliver(p, good).shown, 0u);
}

TEST(WebPushAlerts, WhatTheDistributorSaysWhileThePageWaitsAnswersIt) {
  // A missing distributor and an ended registration have page texts of their own, while the three
  // unusable endpoints share the general one.
  const struct {
    const char* what;
    std::function<void(platform::AlertEvents&)> event;
    std::string answer;
  } cases[] = {
      {"no distributor on the desktop", [](platform::AlertEvents& e) { e.no_push_service(); }, no_distributor},
      {"the registration ended", [](platform::AlertEvents& e) { e.registration_ended(); }, alerts_off},
      {"an endpoint that is no web address", [](platform::AlertEvents& e) { e.endpoint_received("ftp://x/y"); },
       unavailable},
      {"an endpoint that is not an address", [](platform::AlertEvents& e) { e.endpoint_received("up/Xy12"); },
       unavailable},
      {"an endpoint too long to send", [](platform::AlertEvents& e) { e.endpoint_received(endpoint + "/" + std::string(5000, 'a')); },
       unavailable},
  };
  for (const auto& c : cases) {
    AlertProgram p;
    // Each case needs its own program with an enable still waiting, since the event under test is
    // what has to answer it.
    auto enable = granted_enable(p);
    report(p, c.event);
    p.finish(enable);
    EXPECT_FALSE(enable->ok()) << c.what;
    EXPECT_EQ(enable->error(), c.answer) << c.what;
    // Nothing was registered: a message is not read.
    EXPECT_EQ(deliver(p, Bytes(200, 1)).shown, 0u) << c.what;
  }
}

TEST(WebPushAlerts, KeysThatCannotBeTrustedAreNeitherUsedNorReplaced) {
  AlertProgram p;
  const auto file = keys_folder(p) / device_keys_file_name;
  const std::string text = DeviceKeys::generate().value().serialise();
  test_support::write_file(file, text);
  // Readable by group and others, unlike the 0600 the program gives its own file. The content is
  // valid, so the permissions alone cause the refusal.
  std::filesystem::permissions(file, std::filesystem::perms(0644));

  ::testing::internal::CaptureStderr();
  const Json reply = register_endpoint(p);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // The helper returns the failure text in place of a subscription, so this also shows that no
  // token was handed out.
  EXPECT_EQ(reply, unavailable);
  EXPECT_NE(lines.find("registration is unusable"), std::string::npos) << lines;
  // Looks for 20 characters from the middle of the key file, so even a partial copy of it in the
  // diagnostics would be found.
  EXPECT_EQ(lines.find(text.substr(40, 20)), std::string::npos) << "the keys are never written out";
  // The file must stay byte for byte the same; writing new keys over it would silently invalidate
  // the subscription made with the old ones.
  EXPECT_EQ(test_support::read_file(file), text);
}

TEST(WebPushAlerts, ReadsTheAlertOfTheExampleSenderForTheExampleKeys) {
  // The message reader alone: the decryption's refusals reach it by reason.
  const DeviceKeys keys = testing::example_device_keys();
  // Needs neither a program nor a registration: the function takes the keys and the body, and
  // returns the alert or the reason as text.
  const auto alert = read_web_push_alert(keys, message_for(keys, an_alert.dump()));
  ASSERT_TRUE(alert) << alert.error();
  EXPECT_EQ(*alert, an_alert);
  // The example body of RFC 8291 holds a plain sentence. Getting this reason rather than a
  // decryption failure shows that the body was decrypted and only its content was refused.
  EXPECT_EQ(read_web_push_alert(keys, testing::b64(testing::rfc8291::body)).error(), "it is not JSON");
}

}  // namespace
}  // namespace velmor::alerts

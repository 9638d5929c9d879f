// Alerts on the GTK backend without a display: what the push service's device channel
// says, what a notification shows, when this desktop signs for push, and a
// registration against a push service on loopback, driven by iterating the default
// main context.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk.alerts.h"
#include "platform/gtk/gtk.push.h"
#include "platform/gtk/gtk.util.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

using platform::Json;

// `levels` arrays around 1.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// The depth limit counts the enclosing objects too: two objects around 62 arrays make 64 levels
// and pass, 63 arrays make 65 and are refused. The 100000 arrays take over 200000 bytes and are
// reported as too long, not too deep, so length is judged first. The run of 30000 opening braces
// is not valid JSON and still gets the depth message, so depth is judged before syntax.
TEST(PushChannel, LinesAreATokenARefusalAnAlertOrNothing) {
  const std::string deep_line = "[velmor] push channel line refused: nested deeper than 64 levels\n";
  const std::string long_line = "[velmor] push channel line refused: longer than 65536 bytes\n";
  struct Case {
    std::string line;
    const char* kind;  // "token", "refusal", "alert", "nothing"
    // Hex digits are read in pairs and in either case, so "00ff10Ab" gives four bytes. An odd
    // count or a letter outside hex makes the line nothing, while an empty string is a token of no
    // bytes.
    std::vector<uint8_t> token = {};
    // Left empty where the line is dropped in silence, as malformed or unknown lines are.
    std::string diagnostic = {};
  } cases[] = {
      {R"({"token":"00ff10Ab"})", "token", {0x00, 0xff, 0x10, 0xab}},
      {R"({"token":""})", "token", {}},
      {R"({"token":"abc"})", "nothing"},
      {R"({"token":"zz"})", "nothing"},
      {R"({"token":42})", "nothing"},
      {R"({"error":"not today"})", "refusal"},
      {R"({"alert":{"route":"/a"}})", "alert"},
      {R"({"alert":"/a"})", "nothing"},
      {R"([1,2])", "nothing"},
      {"", "nothing"},
      {"{not json", "nothing"},
      // A payload nested deep used to run the stack out when it was copied.
      {R"({"alert":{"a":)" + nested_arrays(62) + "}}", "alert"},
      {R"({"alert":{"a":)" + nested_arrays(63) + "}}", "nothing", {}, deep_line},
      {R"({"alert":{"a":)" + nested_arrays(30000) + "}}", "nothing", {}, deep_line},
      {R"({"alert":)" + std::string(30000, '{') + "}", "nothing", {}, deep_line},
      {R"({"alert":{"a":)" + nested_arrays(100000) + "}}", "nothing", {}, long_line},
      {R"({"alert":{"route":")" + std::string(max_push_line_bytes, 'x') + "\"}}", "nothing", {}, long_line},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const PushMessage message = parse_push_line(c.line);
    // Shows just the first 60 characters on failure, since some rows are tens of thousands of
    // characters long.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic) << c.line.substr(0, 60);
    // Turns the variant into the word used in the table; whatever is none of the three named types
    // counts as "nothing".
    const char* kind = std::holds_alternative<PushToken>(message)     ? "token"
                       : std::holds_alternative<PushRefusal>(message) ? "refusal"
                       : std::holds_alternative<PushAlert>(message)   ? "alert"
                                                                      : "nothing";
    // Compares the characters. EXPECT_EQ on two const char* would compare pointers.
    EXPECT_STREQ(kind, c.kind) << c.line.substr(0, 60);
    if (auto* token = std::get_if<PushToken>(&message)) {
      EXPECT_EQ(token->bytes, c.token) << c.line;
    }
  }
}

// A title that is missing or not a string falls back to the name passed in, and a missing body
// becomes empty. An alert that is a plain string is taken as the body. A route that is not a
// string is no route, but an empty string is kept as an empty route.
TEST(AlertNotification, TitleBodyAndRouteFromThePayload) {
  struct Case {
    Json payload;
    std::string title, body;
    std::optional<std::string> route;
  } cases[] = {
      {{{"aps", {{"alert", {{"title", "Invoice"}, {"body", "Paid"}}}}}, {"route", "/billing"}}, "Invoice", "Paid",
       "/billing"},
      {{{"aps", {{"alert", "Just text"}}}}, "Velmor", "Just text", std::nullopt},
      {{{"aps", {{"alert", {{"title", 5}}}}}, {"route", 7}}, "Velmor", "", std::nullopt},
      {{{"route", ""}}, "Velmor", "", ""},
      {Json::array(), "Velmor", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const AlertText text = alert_text(c.payload, "Velmor");
    EXPECT_EQ(text.title, c.title) << c.payload;
    EXPECT_EQ(text.body, c.body) << c.payload;
    EXPECT_EQ(alert_route(c.payload), c.route) << c.payload;
  }
}

TEST(UnifiedPushDistributor, TheFirstNameInByteOrderIsPickedWhateverTheOrderTheyCameIn) {
  EXPECT_EQ(pick_distributor({}), std::nullopt);
  EXPECT_EQ(pick_distributor({"org.unifiedpush.Distributor.kde"}), "org.unifiedpush.Distributor.kde");
  // Capitals come before small letters in byte order ('K' is 0x4B, 'k' is 0x6B), so the name in
  // the middle of the list wins. A comparison that ignored case could not tell it from the last
  // one.
  EXPECT_EQ(pick_distributor({"org.unifiedpush.Distributor.ntfy", "org.unifiedpush.Distributor.Kde",
                              "org.unifiedpush.Distributor.kde"}),
            "org.unifiedpush.Distributor.Kde");
}

TEST(UnifiedPushDistributor, TheConnectionTokenIsMadeOnceAndKeptForTheOwnerAlone) {
  namespace fs = std::filesystem;
  // Only the temporary folder exists at first; "data" inside it does not, so connection_token has
  // to create it before it can write.
  const fs::path folder = fs::path(GCharPtr(g_dir_make_tmp("velmor-token-XXXXXX", nullptr)).str()) / "data";
  const fs::path file = folder / "push-connection";
  const std::string token = connection_token(file);
  EXPECT_EQ(token.size(), 36u);
  // The mask leaves just the permission bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(connection_token(file), token);

  // What the program did not write is not taken: a fresh token replaces it, and a link
  // is replaced rather than followed.
  const fs::path elsewhere = folder / "elsewhere";
  // Each entry spoils a good file in its own way. The first writes bad contents with the right
  // permissions, the second keeps good contents but opens the permissions, and the third puts a
  // link in the file's place whose target holds a well-formed token.
  for (const auto& [what, make] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"not a token", [&] { g_file_set_contents_full(file.c_str(), "x", 1, G_FILE_SET_CONTENTS_NONE, 0600, nullptr); }},
           {"readable by others", [&] { fs::permissions(file, fs::perms(0644)); }},
           {"a link", [&] {
              g_file_set_contents(elsewhere.c_str(), token.c_str(), -1, nullptr);
              fs::remove(file);
              fs::create_symlink(elsewhere, file);
            }}}) {
    // The file is good again at the start of each pass, because the pass before ended with a fresh
    // token in place.
    const std::string before = connection_token(file);
    make();
    const std::string after = connection_token(file);
    EXPECT_EQ(after.size(), 36u) << what;
    EXPECT_NE(after, before) << what;
    EXPECT_FALSE(fs::is_symlink(file)) << what;
    // The replacement is kept like a first token, so one spoiled file costs one change of token
    // and not a new one at each call.
    EXPECT_EQ(connection_token(file), after) << what;
  }
  GCharPtr text;
  ASSERT_TRUE(g_file_get_contents(elsewhere.c_str(), text.out(), nullptr, nullptr));
  // The target still holds the very first token. Writing through the link would have put the new
  // one there.
  EXPECT_EQ(text.str(), token) << "the link's target is left alone";
  // Removes the temporary folder itself, one level above "data".
  fs::remove_all(folder.parent_path());
}

TEST(PushSignature, OnlyWithAPushService) {
  // An empty address stands for no push service. The answer is there right after construction,
  // before listen or any registration.
  EXPECT_FALSE(Alerts("").signed_for_push());
  EXPECT_TRUE(Alerts("127.0.0.1:9").signed_for_push());
}

// Records what reaches the program.
struct Recorder : platform::AlertEvents {
  std::vector<std::vector<uint8_t>> tokens;
  int failures = 0, missing = 0, ended = 0;
  int presented = 0;
  std::vector<std::string> endpoints;
  std::vector<std::vector<uint8_t>> messages;
  // Copies the bytes, since a span does not own them and the test looks at them after the call has
  // returned.
  void token_received(std::span<const uint8_t> token) override { tokens.emplace_back(token.begin(), token.end()); }
  void registration_failed() override { ++failures; }
  void no_push_service() override { ++missing; }
  void endpoint_received(std::string_view endpoint) override { endpoints.emplace_back(endpoint); }
  void registration_ended() override { ++ended; }
  void web_push_message(std::span<const uint8_t> body) override { messages.emplace_back(body.begin(), body.end()); }
  // Being asked for a style is the sign that an alert has arrived, so the tests count these calls.
  // The empty style means no notification is shown, which lets them run without a display.
  platform::AlertStyle style_in_front() override {
    ++presented;
    return {};  // nothing to show
  }
  void alert_opened(std::optional<std::string>) override {}
};

struct AlertsTest : testing::Test {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  // Marks the thread that runs the test as the main one before any Alerts object is made.
  void SetUp() override { platform::adopt_main_thread(); }
  // Iterates the main context until `done`, or fails after a generous real-time limit
  // (loopback answers in milliseconds).
  bool iterate_until(const std::function<bool()>& done) {
    bool expired = false;
    // The timer does more than set a flag: g_main_context_iteration blocks until some source is
    // ready, so without it a condition that never comes true would hang the test.
    const guint limit = g_timeout_add_seconds(20, +[](gpointer e) {
      *static_cast<bool*>(e) = true;
      return G_SOURCE_REMOVE;
    }, &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired removed itself through G_SOURCE_REMOVE, and removing it again would
    // be an error. One that has not must go now, as it points at a local variable.
    if (!expired) g_source_remove(limit);
    // Asks once more instead of returning !expired, so a condition met in the same turn as the
    // time limit still counts.
    return done();
  }
};

TEST_F(AlertsTest, WithoutAnApplicationPermissionIsRefusedFromTheLoop) {
  Alerts alerts("");
  EXPECT_FALSE(alerts.alerts_available());
  // granted starts as true so that the false checked at the end must have come from the callback.
  bool answered = false, granted = true;
  alerts.request_permission({.show = true}, [&](bool g) {
    answered = true;
    granted = g;
  });
  EXPECT_FALSE(answered);  // never inside the call
  ASSERT_TRUE(iterate_until([&] { return answered; }));
  EXPECT_FALSE(granted);
}

TEST_F(AlertsTest, WithoutAPushServiceARegistrationFails) {
  Alerts alerts("");
  // Listening comes first, because the recorder is where the outcome of the registration is
  // reported.
  ASSERT_TRUE(alerts.listen(recorder));
  alerts.register_for_token();
  EXPECT_EQ(recorder->failures, 0);  // never inside the call
  ASSERT_TRUE(iterate_until([&] { return recorder->failures == 1; }));
  EXPECT_TRUE(recorder->tokens.empty());
}

// A push service on loopback that answers every device channel with `body` and keeps
// it open until the test ends.
class LoopbackPushService {
 public:
  explicit LoopbackPushService(std::string body) : body_(std::move(body)) {
    service_ = g_socket_service_new();
    GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectPtr<GSocketAddress> any_port(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* bound = nullptr;
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The address
    // really bound comes back in bound, with a reference that the constructor releases after
    // reading the port.
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), any_port.get(), G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    // The handler gets this as its data, so the object must stay where it is while the service
    // runs.
    connect(service_, "incoming", &LoopbackPushService::incoming, this);
    // Connections are accepted by the main context, so nothing is answered until a test iterates
    // it.
    g_socket_service_start(service_);
  }
  ~LoopbackPushService() {
    g_socket_service_stop(service_);
    // Stopping only ends the accepting; closing the listener frees the port, so that later
    // connections to it are refused. The channels close afterwards, when open_ is destroyed.
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Answers later channels with a line more, as a sent alert would be.
  void send_line(const std::string& line) {
    for (auto& c : open_) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c.get()));
      const std::string text = line + "\n";
      g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
    }
  }
  // Channels are not taken out when the other side closes, so this counts all that were ever
  // accepted.
  int channels() const { return static_cast<int>(open_.size()); }

 private:
  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self_) {
    auto* self = static_cast<LoopbackPushService*>(self_);
    // Sent without reading the request. With no Content-Length the body lasts until the connection
    // closes, which lets send_line add lines to it later.
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n" + self->body_;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
    // Keeps a reference of its own. Without it the connection would be closed soon after the
    // handler returns, and the channel with it.
    self->open_.push_back(GObjectPtr<GSocketConnection>::retain(connection));
    return TRUE;
  }
  std::string body_;
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
  std::vector<GObjectPtr<GSocketConnection>> open_;
};

TEST_F(AlertsTest, APushServiceHandsOutTheTokenAndForwardsAlerts) {
  // 64 hex digits 'a' make 32 bytes of 0xaa, the value expected below.
  LoopbackPushService service("{\"token\":\"" + std::string(64, 'a') + "\"}\n");
  Alerts alerts(service.address());
  ASSERT_TRUE(alerts.listen(recorder));
  alerts.register_for_token();
  ASSERT_TRUE(iterate_until([&] { return recorder->tokens.size() == 1; }));
  EXPECT_EQ(recorder->tokens[0], std::vector<uint8_t>(32, 0xaa));

  // Registering again reports the channel's token again, without a second channel.
  alerts.register_for_token();
  ASSERT_TRUE(iterate_until([&] { return recorder->tokens.size() == 2; }));
  EXPECT_EQ(service.channels(), 1);

  // Alerts reach the program, which chooses how they show.
  service.send_line(R"({"alert":{"route":"/x"}})");
  ASSERT_TRUE(iterate_until([&] { return recorder->presented == 1; }));
  EXPECT_EQ(recorder->failures, 0);

  alerts.unregister();
  // Runs whatever is already waiting in the loop, so that a failure queued by unregister would
  // have reached the recorder before the check.
  iterate_until([] { return !g_main_context_pending(nullptr); });
  EXPECT_EQ(recorder->failures, 0);  // unregistering is not a failure
}

TEST_F(AlertsTest, ARefusalOrANoneToConnectToIsAFailedRegistration) {
  LoopbackPushService refusing("{\"error\":\"no\"}\n");
  std::string closed_port;
  {
    // Lives just long enough to get a port. At the end of the block it is closed, which leaves an
    // address nobody listens on.
    LoopbackPushService gone("");
    closed_port = gone.address();
  }
  for (const std::string& address : {refusing.address(), closed_port}) {
    // A recorder for each address, so that the count of one failure starts from zero both times.
    auto recorder_here = std::make_shared<Recorder>();
    Alerts alerts(address);
    ASSERT_TRUE(alerts.listen(recorder_here));
    alerts.register_for_token();
    ASSERT_TRUE(iterate_until([&] { return recorder_here->failures == 1; })) << address;
    EXPECT_TRUE(recorder_here->tokens.empty()) << address;
  }
}

}  // namespace
}  // namespace velmor::gtk

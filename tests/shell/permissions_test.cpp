// The permission matrix: window label x page address x operation, through the window
// shell's gate, with every refusal text the page can receive.
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "platform/sim/sim.backend.h"
#include "shell/config.h"
#include "shell/hosts.h"
#include "support/sim_app.h"

namespace velmor::shell {
namespace {

const std::string kWebApp = "https://" + std::string(hosts::web_app);

std::string upper(std::string s) {
  // The cast to unsigned char is required because toupper is undefined for negative values, which
  // a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The eleven commands as the page knows them; the table, the manifest and the capability
// must all agree with this list.
const std::set<std::string> kCommands = {
    "velmor_login_item_get", "velmor_login_item_set",  "velmor_open_external",
    "velmor_take_auth_callback", "velmor_update_check", "velmor_update_install",
    "velmor_window_drag",    "velmor_window_zoom",     "notification_listener_ready",
    "push_disable",          "push_enable",
};

TEST(Permissions, TableHoldsTheElevenCommandsOnce) {
  std::set<std::string> names;
  for (const auto& row : page_commands) names.emplace(row.name);
  EXPECT_EQ(names, kCommands);
  // A set drops duplicates, so only the size of the table itself reveals a command listed twice.
  EXPECT_EQ(page_commands.size(), kCommands.size());
}

// The identifiers come in pairs, allow at index 2n and deny at 2n + 1 for the command in position
// n. Index 17 is therefore the deny of position 8, and 20 and 21 are the pair of position 10.
TEST(Permissions, ManifestHasAnAllowAndADenyPerCommand) {
  auto ids = permission_manifest();
  EXPECT_EQ(ids[0], "allow-velmor-login-item-get");
  EXPECT_EQ(ids[1], "deny-velmor-login-item-get");
  EXPECT_EQ(ids[17], "deny-notification-listener-ready");
  EXPECT_EQ(ids[20], "allow-push-enable");
  EXPECT_EQ(ids[21], "deny-push-enable");
  std::set<std::string> expected;
  for (const auto& name : kCommands) {
    // Identifiers use hyphens where command names use underscores: push_enable becomes
    // allow-push-enable and deny-push-enable.
    std::string hyphenated = name;
    std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
    expected.insert("allow-" + hyphenated);
    expected.insert("deny-" + hyphenated);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
  // Eleven commands with two identifiers each; the set comparison alone would let a repeated
  // identifier through.
  EXPECT_EQ(ids.size(), 22u);
  for (size_t i = 0; i < ids.size(); i += 2) {
    // Cutting six characters removes "allow-" and cutting five removes "deny-", so both sides of a
    // proper pair leave the same text, for example "push-enable".
    EXPECT_EQ(ids[i].substr(6), ids[i + 1].substr(5)) << "allow and deny of one command side by side: " << ids[i];
  }
}

// The two event operations are granted beside the page commands, because without them a page could
// not subscribe to what the application emits. The size check catches a grant listed twice.
TEST(Permissions, CapabilityGrantsTheCommandsAndTheEventSubscription) {
  auto config = build_config();
  ASSERT_TRUE(config);
  std::set<std::string> expected = kCommands;
  expected.insert("event:listen");
  expected.insert("event:unlisten");
  const auto& operations = config->capability.operations;
  EXPECT_EQ(std::set<std::string>(operations.begin(), operations.end()), expected);
  EXPECT_EQ(operations.size(), 13u);
}

// Every call goes through the real gate of the window shell on the in-memory backend;
// a command hook that answers "handled" marks the calls that got through.
struct Gate : testing::Test {
  // Does not own the backend. It is copied out of a local of SetUp, so use it only while the
  // application kept in app is alive.
  sim::Backend* sim = nullptr;
  std::unique_ptr<platform::Application> app;

  void SetUp() override {
    test_support::SimApp desktop(nullptr, [](platform::ApplicationBuilder& builder) {
      builder.on_page_call([](platform::PageCall& call) {
        if (call.command == "velmor_update_check") return false;  // a granted name the table lacks
        // The responder is moved because answering uses it up; a call gets one reply. Returning
        // true then tells the shell that the call was handled, while false leaves the shell to
        // answer that the command was not found.
        std::move(call.responder).succeed("dispatched");
        return true;
      });
    });
    sim = desktop.sim;
    app = std::move(desktop.app);
    // The capability names only "main", so "other" exists to show that the same page and operation
    // are refused in a different window.
    for (const char* label : {"main", "other"}) {
      platform::WindowDefinition def;
      def.label = label;
      ASSERT_TRUE(app->create_window(def, {}));
    }
  }
};

// An allowed call needs all three to match: window, address and operation. Addresses are compared
// as parsed origins, so port 443 and an upper-case scheme or host still match, while user info,
// another port, a subdomain or a longer host do not. Operation names are compared with their case.
TEST_F(Gate, WindowByAddressByOperation) {
  const std::string host(hosts::web_app);
  struct Case {
    const char* name;
    std::string label;
    std::optional<std::string> address;
    std::string operation;
    bool allowed;
  } cases[] = {
      {"web app root", "main", kWebApp + "/", "velmor_open_external", true},
      {"web app deep path, query, fragment", "main", kWebApp + "/a/b?x=1#settings", "push_enable", true},
      {"port 443 written out", "main", "https://" + host + ":443/", "velmor_window_zoom", true},
      {"upper-case host", "main", "HTTPS://" + upper(host) + "/", "velmor_window_zoom", true},
      {"local start page", "main", "app://localhost/index.html", "velmor_window_drag", true},
      {"event subscription", "main", kWebApp + "/", "event:listen", true},
      {"event unsubscription", "main", kWebApp + "/", "event:unlisten", true},
      {"subdomain", "main", "https://evil." + host + "/", "velmor_open_external", false},
      {"suffix host", "main", "https://" + host + ".evil.example/", "velmor_open_external", false},
      {"plain http", "main", "http://" + host + "/", "velmor_open_external", false},
      {"explicit port", "main", "https://" + host + ":8443/", "velmor_open_external", false},
      {"user info", "main", "https://user@" + host + "/", "velmor_open_external", false},
      {"password", "main", "https://user:pw@" + host + "/", "velmor_open_external", false},
      {"other host", "main", "https://example.com/", "velmor_open_external", false},
      {"wss scheme", "main", "wss://" + host + "/", "velmor_open_external", false},
      {"local origin with port", "main", "app://localhost:8080/index.html", "velmor_window_drag", false},
      {"local scheme other host", "main", "app://evil/index.html", "velmor_window_drag", false},
      {"unreadable address", "main", std::nullopt, "velmor_window_zoom", false},
      {"garbage address", "main", "not a url", "velmor_window_zoom", false},
      {"other window", "other", kWebApp + "/", "velmor_open_external", false},
      {"other window, local page", "other", "app://localhost/index.html", "velmor_window_drag", false},
      {"updater's own check", "main", kWebApp + "/", "updater:check", false},
      {"deep-link's own operation", "main", kWebApp + "/", "deep-link:get-current", false},
      {"name outside the table", "main", kWebApp + "/", "velmor_format_disk", false},
      {"case differs", "main", kWebApp + "/", "VELMOR_WINDOW_ZOOM", false},
  };
  for (const auto& c : cases) {
    // One set of arguments serves all rows: the event operations read "event" and "id", and the
    // command hook of the fixture ignores them.
    auto r = sim->call(c.label, c.address, c.operation, {{"event", "push-route"}, {"id", 1}});
    // Exactly one reply is due for allowed and refused calls alike: none would leave the page
    // waiting. The assertion also guards the reading of the reply below.
    ASSERT_EQ(r->reply_count(), 1u) << c.name;
    if (c.allowed) {
      EXPECT_TRUE(r->ok()) << c.name << ": " << r->error();
    } else {
      // The text is the same whether the window, the address or the operation was at fault, so the
      // page cannot tell which one it was.
      EXPECT_EQ(r->error(), "Command " + c.operation + " not allowed by ACL") << c.name;
    }
  }
}

// The page gets its listener id back as a JSON number and hands it back the same way;
// however the JSON reader stores that number, unsubscribing ends the subscription.
TEST_F(Gate, UnsubscribingEndsTheSubscription) {
  // The id is a function because the real one is known only after subscribing. The accepted cases
  // convert that number to either integer type, while the refused ones ignore it and return a
  // fixed value of the wrong kind.
  struct Case {
    const char* name;
    std::function<platform::Json(uint64_t id)> id;
    std::string error;  // empty: the subscription ends
  } cases[] = {
      {"unsigned id", [](uint64_t id) { return platform::Json(id); }, ""},
      {"signed id", [](uint64_t id) { return platform::Json(static_cast<int64_t>(id)); }, ""},
      {"id as text", [](uint64_t) { return platform::Json("1"); },
       "invalid type: string \"1\", expected a non-negative integer"},
      {"negative id", [](uint64_t) { return platform::Json(-1); },
       "invalid type: integer `-1`, expected a non-negative integer"},
      {"fractional id", [](uint64_t) { return platform::Json(1.5); },
       "invalid type: floating point `1.5`, expected a non-negative integer"},
  };
  auto* main = sim->window("main");
  for (const auto& c : cases) {
    sim->commit_document("main");  // a fresh page, without the last case's subscription
    // Starts each case with an empty record, since the checks at the end count the deliveries of
    // this case alone.
    main->evaluated.clear();
    auto listen = sim->call("main", kWebApp + "/", "event:listen", {{"event", "push-route"}});
    ASSERT_TRUE(listen->ok()) << c.name << ": " << listen->error();
    const uint64_t id = listen->value().get<uint64_t>();

    auto unlisten = sim->call("main", kWebApp + "/", "event:unlisten", {{"event", "push-route"}, {"id", c.id(id)}});
    ASSERT_EQ(unlisten->reply_count(), 1u) << c.name;
    // The event is emitted after the unsubscription, so deliveries show whether the subscription
    // is still alive: none if it ended, one if the request was refused. The reply alone would not
    // prove either.
    app->emit("push-route", "/inbox");
    if (c.error.empty()) {
      EXPECT_TRUE(unlisten->ok()) << c.name << ": " << unlisten->error();
      EXPECT_TRUE(main->delivered_events().empty()) << c.name << ": still subscribed";
    } else {
      EXPECT_EQ(unlisten->error(), "invalid args `id` for command `event:unlisten`: " + c.error) << c.name;
      EXPECT_EQ(main->delivered_events().size(), 1u) << c.name << ": a refused unsubscription ended the subscription";
    }
  }
}

// The refusals come from successive stages. The capability is asked first, then the command must
// be handled, and an operation that runs may still reject its arguments. velmor_update_check
// passes the first stage, but the fixture's hook declines it, which leads to "not found".
TEST_F(Gate, EveryRefusalTextOfTheShell) {
  // Granted but not in the table.
  EXPECT_EQ(sim->call("main", kWebApp + "/", "velmor_update_check")->error(), "Command velmor_update_check not found");
  // Not granted.
  EXPECT_EQ(sim->call("other", kWebApp + "/", "push_enable")->error(), "Command push_enable not allowed by ACL");
  // The argument reader's two forms, through a built-in operation that reads "event".
  EXPECT_EQ(sim->call("main", kWebApp + "/", "event:listen", platform::Json::object())->error(),
            "invalid args `event` for command `event:listen`: command event:listen missing required key event");
  // Here the key is present with the wrong type, which gives the type message instead of the
  // missing-key one.
  EXPECT_EQ(sim->call("main", kWebApp + "/", "event:listen", {{"event", true}})->error(),
            "invalid args `event` for command `event:listen`: invalid type: boolean `true`, expected a string");
}

}  // namespace
}  // namespace velmor::shell

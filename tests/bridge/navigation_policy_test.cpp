// The main window's navigation and new-window handlers: what goes to the system browser
// and what stays.
#include "bridge/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sim/sim.services.h"
#include "shell/hosts.h"

namespace velmor::bridge {
namespace {

using platform::NavigationDecision;

const std::string kApp = "https://" + std::string(hosts::web_app);
// The first payment host has to begin with "checkout." for the table below: the row in capitals
// writes "CHECKOUT." itself and adds what follows the first nine characters. Putting another host
// first in the list breaks that row.
const std::string kCheckout(hosts::payment[0]);

// For navigations the last field also settles the expected decision: an address means cancel,
// nullopt means allow. For new windows it settles only the launch, since the window is refused
// either way.
struct Case {
  std::string what;
  std::string address;
  std::optional<std::string> opened;  // what the launcher gets; nullopt: nothing
};

// Pairs each payment host with https and http, then adds rows written by hand. A payment host on
// another port still counts, while a subdomain, the parent domain, a trailing dot or a websocket
// scheme does not, and such a navigation simply goes on in the window.
std::vector<Case> navigations() {
  std::vector<Case> cases;
  for (auto host : hosts::payment) {
    for (const char* scheme : {"https://", "http://"}) {
      const std::string address = scheme + std::string(host) + "/c/pay/cs_1?x=1#frag";
      // The address serves as label, input and expected result at once: path, query and fragment
      // must reach the browser unchanged.
      cases.push_back({"payment host " + address, address, address});
    }
  }
  // The parent domain is made by cutting the host after its first dot, so "checkout.example.com"
  // would give "example.com". Two rows check that the launcher gets the parsed form, with the host
  // in lower case and "/a/../p" reduced to "/p".
  const std::vector<Case> more = {
      {"payment host in capitals", "https://CHECKOUT." + kCheckout.substr(9) + "/p",
       "https://" + kCheckout + "/p"},
      {"payment host, other port", "https://" + kCheckout + ":8443/p", "https://" + kCheckout + ":8443/p"},
      {"payment host, path made plain", "https://" + kCheckout + "/a/../p", "https://" + kCheckout + "/p"},
      {"the web app", kApp + "/billing", {}},
      {"the start page", "app://localhost/index.html", {}},
      {"a subdomain of a payment host", "https://x." + kCheckout + "/p", {}},
      {"a payment host with a trailing dot", "https://" + kCheckout + "./p", {}},
      {"a payment host's parent domain", "https://" + kCheckout.substr(kCheckout.find('.') + 1) + "/", {}},
      {"a payment host over websockets", "wss://" + kCheckout + "/", {}},
      {"about:blank", "about:blank", {}},
      {"data", "data:text/html,<p>x</p>", {}},
      {"blob", "blob:" + kApp + "/0f1e", {}},
      {"not an address", "", {}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

// Asked by the web app's page, as when it sends the person to pay.
platform::NavigationRequest from_the_web_app(std::string address) {
  // Address, asking page, user action, in that order. The action is left empty because the web
  // app's own page needs none, so rows that use this helper do not run into the limit of one
  // launch per action.
  return platform::NavigationRequest{std::move(address), kApp + "/billing", std::nullopt};
}

TEST(NavigationPolicy, PaymentPagesGoToTheBrowserAndTheWindowStays) {
  for (const auto& c : navigations()) {
    // A new launcher per row, so the list checked below holds one address or none.
    sim::BrowserLauncher browser;
    const NavigationDecision decision = browser_handlers(browser).navigation(from_the_web_app(c.address));
    EXPECT_EQ(decision, c.opened ? NavigationDecision::cancel : NavigationDecision::allow) << c.what;
    // The list is read without calling finish(): the launcher notes an address when the launch
    // starts, not when it ends.
    EXPECT_EQ(browser.opened(), c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{})
        << c.what;
  }
}

// Calls decide_new_window directly. It takes no user action, so only the address rules are tried
// here; the limit per action belongs to the handler and has its own test. Unlike navigations, any
// plain http or https address goes out, the web app's included, but a user name or password in it
// stops the launch.
TEST(NavigationPolicy, NewWindowsNeverOpenAndWebAddressesGoToTheBrowser) {
  const Case cases[] = {
      {"https link", "https://example.com/docs?x=1#y", "https://example.com/docs?x=1#y"},
      {"http link", "http://example.com/docs", "http://example.com/docs"},
      {"the web app", kApp + "/other", kApp + "/other"},
      {"a payment host", "https://" + kCheckout + "/p", "https://" + kCheckout + "/p"},
      {"host in capitals", "https://EXAMPLE.com", "https://example.com/"},
      {"mail", "mailto:someone@example.com", {}},
      {"user name", "https://user@example.com/", {}},
      {"password", "https://:secret@example.com/", {}},
      {"javascript", "javascript:alert(1)", {}},
      {"about:blank", "about:blank", {}},
      {"file", "file:///etc/passwd", {}},
      {"the custom scheme", "velmor://billing/return", {}},
      {"not an address", "", {}},
  };
  for (const auto& c : cases) {
    sim::BrowserLauncher browser;
    // False for each row, whether or not the browser was started, so the result alone does not
    // tell a launch from a refusal; the list below does.
    EXPECT_FALSE(decide_new_window(browser, c.address)) << c.what;
    EXPECT_EQ(browser.opened(), c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{})
        << c.what;
  }
}

TEST(NavigationPolicy, LauncherThatFailsIsLoggedAndTheNavigationStaysCancelled) {
  sim::BrowserLauncher browser;
  testing::internal::CaptureStderr();
  // The decision is returned while the launch is still waiting. Its failure, reported further
  // down, can no longer bring the payment page back into the window.
  EXPECT_EQ(browser_handlers(browser).navigation(from_the_web_app("https://" + kCheckout + "/p")),
            NavigationDecision::cancel);
  EXPECT_FALSE(decide_new_window(browser, "https://example.com/"));
  // Two launches are waiting at this point, one from each handler, and each finish() ends one of
  // them. The log lines follow the order in which they end.
  EXPECT_TRUE(browser.finish(fail("no launcher")));
  EXPECT_TRUE(browser.finish(fail("no browser")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] could not open the system browser: no launcher\n"
            "[velmor] could not open the system browser: no browser\n");
}

TEST(NavigationPolicy, HandlersAreBoundToTheirLauncher) {
  sim::BrowserLauncher browser;
  EXPECT_EQ(browser_handlers(browser).navigation(from_the_web_app("http://" + kCheckout + "/p")),
            NavigationDecision::cancel);
  // The second argument is the number of a user action; without one the handler would refuse the
  // pop-up.
  EXPECT_FALSE(browser_handlers(browser).new_window("https://example.com/", 1));
  // The outer parentheses keep the macro from taking the comma inside the braces as the start of
  // another argument. The same is done further down.
  EXPECT_EQ(browser.opened(), (std::vector<std::string>{"http://" + kCheckout + "/p", "https://example.com/"}));
}

// Only a person's action opens a pop-up, and one action opens at most one: a script
// without a click, a frame without a click and a loop after one click.
TEST(NavigationPolicy, PopUpsOnlyFromAPersonsActionOnePerAction) {
  sim::BrowserLauncher browser;
  // The one handler is kept for all the calls, since the limit depends on which actions earlier
  // calls have used.
  auto handler = browser_handlers(browser).new_window;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(handler("https://example.com/no-click", std::nullopt));
  // Three pop-ups from action 7: the first starts the browser, and the other two give two of the
  // three "second new window" lines expected below.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(handler("https://example.com/loop?" + std::to_string(i), 7));
  EXPECT_FALSE(handler("https://example.com/next-click", 8));
  // A refused address uses up its action too: the address rules come after.
  EXPECT_FALSE(handler("mailto:someone@example.com", 9));
  // The third such line. Action 9 went to the mail address, which was itself dropped without a
  // line in the log.
  EXPECT_FALSE(handler("https://example.com/same-action", 9));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] refused a new window without a user action\n"
            "[velmor] refused a second new window of one user action\n"
            "[velmor] refused a second new window of one user action\n"
            "[velmor] refused a second new window of one user action\n");
  EXPECT_EQ(browser.opened(),
            (std::vector<std::string>{"https://example.com/loop?0", "https://example.com/next-click"}));
}

// A payment page reaches the browser when the web app's page asks, or else from a
// person's action, one launch per action: a foreign page the web app linked to cannot
// start launchers in a loop. The window shows none of them.
TEST(NavigationPolicy, PaymentPagesFromOtherPagesOnlyFromAPersonsActionOnePerAction) {
  const std::string pay = "https://" + kCheckout + "/c/pay/";
  const std::string foreign = "https://example.com/pricing";
  // The fields stand in another order than in NavigationRequest, which takes the address first, so
  // the loop below passes them by name.
  struct Step {
    // Empty when no page has been shown yet; such a request counts as coming from a foreign page.
    std::optional<std::string> page;
    // The number tells actions apart. Steps with the same number belong to one click, and nullopt
    // means that nobody clicked.
    platform::UserGesture gesture;
    std::string address;
    bool opened;
  } steps[] = {
      {foreign, std::nullopt, pay + "loop0", false},
      {foreign, std::nullopt, pay + "loop1", false},
      {std::nullopt, std::nullopt, pay + "before-any-page", false},
      {"app://localhost/index.html", std::nullopt, pay + "start-page", false},
      {"https://" + std::string(hosts::web_app) + ":8443/", std::nullopt, pay + "web-app-host-other-port", false},
      {"https://" + std::string(hosts::web_app) + ".evil.example/", std::nullopt, pay + "look-alike", false},
      {foreign, 4, pay + "click", true},
      {foreign, 4, pay + "same-click", false},
      {kApp + "/billing", std::nullopt, pay + "web-app", true},
      {kApp + "/billing", std::nullopt, pay + "web-app-again", true},
      {kApp + "/billing", 5, pay + "web-app-click", true},
      {foreign, 5, pay + "click-the-web-app-did-not-use", true},
  };
  sim::BrowserLauncher browser;
  // One set of handlers for the whole test: navigation and new_window have to share the record of
  // used actions for the last checks to hold.
  auto handlers = browser_handlers(browser);
  std::vector<std::string> expected;
  testing::internal::CaptureStderr();
  for (const auto& s : steps) {
    // Cancelled in each step, opened or not. The web app's request with action 5 does not use that
    // action up, so the foreign page's request with 5 right after it still starts the browser.
    EXPECT_EQ(handlers.navigation(platform::NavigationRequest{s.address, s.page, s.gesture}),
              NavigationDecision::cancel)
        << s.address;
    if (s.opened) expected.push_back(s.address);
  }
  // Other addresses go on whoever asks.
  EXPECT_EQ(handlers.navigation(platform::NavigationRequest{"https://example.com/next", foreign, std::nullopt}),
            NavigationDecision::allow);
  // An action starts the browser once, by a pop-up or by a payment page.
  EXPECT_FALSE(handlers.new_window("https://example.com/pop-up", 6));
  expected.push_back("https://example.com/pop-up");
  // Action 6 went to the pop-up just above, so the payment page is refused and nothing is added to
  // the expected list.
  EXPECT_EQ(handlers.navigation(platform::NavigationRequest{pay + "after-the-pop-up", foreign, 6}),
            NavigationDecision::cancel);
  // Action 4 was used by a payment page many steps earlier and stays used, although 5 and 6 have
  // come since.
  EXPECT_FALSE(handlers.new_window("https://example.com/pop-up-after-pay", 4));
  // Nine lines: six for the opening steps without an action, two for the payment pages that came
  // second on actions 4 and 6, and one for the pop-up on action 4.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velmor] refused a payment page without a user action\n"
            "[velmor] refused a payment page without a user action\n"
            "[velmor] refused a payment page without a user action\n"
            "[velmor] refused a payment page without a user action\n"
            "[velmor] refused a payment page without a user action\n"
            "[velmor] refused a payment page without a user action\n"
            "[velmor] refused a second payment page of one user action\n"
            "[velmor] refused a second payment page of one user action\n"
            "[velmor] refused a second new window of one user action\n");
  // Compares order as well as content, so a launch for a refused step or a launch made twice would
  // show up here.
  EXPECT_EQ(browser.opened(), expected);
}

}  // namespace
}  // namespace velmor::bridge

// velmor_open_external: which addresses go to the system browser, in which form, and
// what the page and standard error see otherwise.
#include "bridge/external_links.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/sim/sim.services.h"
#include "shell/hosts.h"

namespace velmor::bridge {
namespace {

// These strings are built at start-up in the order they are written, which is why kSignIn and
// kGoogle stand above kAuthorize and kGoogleAuth: a string placed above the one it is built from
// would read it before it exists.
const std::string kApp = "https://" + std::string(hosts::web_app);
const std::string kSite = "https://" + std::string(hosts::product_site);
const std::string kSignIn = "https://" + std::string(hosts::sign_in_project);
const std::string kGoogle = "https://" + std::string(hosts::google_authorization);
const std::string kAuthorize = kSignIn + "/auth/v1/authorize";
const std::string kGoogleAuth = kGoogle + "/o/oauth2/v2/auth";

// The six leading characters put a capital, a small letter, digits and both base64url signs into
// each token of six or more. The filler letter follows the current length, so the seventh
// character is 'a' + 6 = 'g' and the twenty-seventh starts again at 'a'. The final substr matters
// for lengths below six.
std::string token(size_t length) {
  std::string t = "Az09-_";
  while (t.size() < length) t += static_cast<char>('a' + t.size() % 26);
  return t.substr(0, length);
}
const std::string kHandoff = kApp + "/?desktop-handoff=";

// Works on its own copy, so the caller's host stays as it was. The cast to unsigned char is needed
// because toupper is undefined for negative values, which a plain char may hold for bytes above
// 127.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One row of the tables below. Rows that write {} for the last field get nullopt, and the test
// picks its whole set of expectations by whether that field is set.
struct Case {
  std::string what;
  std::string raw;
  std::optional<std::string> opened;  // what the launcher gets; nullopt: refused
};

// Rows whose raw and opened strings differ show what is made plain on the way: port 443 is
// dropped, a host in capitals becomes lower case, a tab inside the path vanishes, and spaces,
// quotes, '<' and NUL in the query are percent-encoded, while the backquote stays.
std::vector<Case> accepted() {
  // 102400 characters that need no escaping, so the address must come out as it went in and its
  // length alone is what the row tries.
  const std::string big_query(100 * 1024, 'q');
  return {
      {"fixed 1: plan credits", kApp + "/#settings/plan-credits", kApp + "/#settings/plan-credits"},
      {"fixed 2: terms", kSite + "/legal#terms", kSite + "/legal#terms"},
      {"fixed 3: privacy", kSite + "/legal#privacy", kSite + "/legal#privacy"},
      {"fixed 4: affiliates", kSite + "/affiliates", kSite + "/affiliates"},
      {"fixed 5: join", kSite + "/affiliates#join", kSite + "/affiliates#join"},
      {"fixed 6: dashboard", kSite + "/affiliate-dashboard", kSite + "/affiliate-dashboard"},
      {"fixed 7: apply", kSite + "/affiliates/apply", kSite + "/affiliates/apply"},
      {"hand-off, 43 characters", kHandoff + token(43), kHandoff + token(43)},
      {"hand-off, port 443 written out",
       "https://" + std::string(hosts::web_app) + ":443/?desktop-handoff=" + token(43), kHandoff + token(43)},
      {"hand-off, host in capitals", "https://" + upper(std::string(hosts::web_app)) + "/?desktop-handoff=" + token(43),
       kHandoff + token(43)},
      {"sign-in authorize", kAuthorize + "?provider=google&redirect_to=velmor%3A%2F%2Fauth%2Fcallback",
       kAuthorize + "?provider=google&redirect_to=velmor%3A%2F%2Fauth%2Fcallback"},
      {"sign-in authorize, port 443 written out",
       "https://" + std::string(hosts::sign_in_project) + ":443/auth/v1/authorize?x=1", kAuthorize + "?x=1"},
      {"google authorize", kGoogleAuth + "?client_id=1&scope=openid", kGoogleAuth + "?client_id=1&scope=openid"},
      {"google authorize, 100 KB query", kGoogleAuth + "?" + big_query, kGoogleAuth + "?" + big_query},
      // The launcher gets the parser's form, never the raw bytes.
      {"tab inside the path", kSignIn + "/auth/v1/autho\trize?x=1", kAuthorize + "?x=1"},
      {"quotes, spaces and NUL in the query", kAuthorize + "?q= \"<'" + std::string(1, '\0') + "`",
       kAuthorize + "?q=%20%22%3C%27%00`"},
  };
}

// Most rows change one thing in an address that is accepted above. Fixed addresses are held to
// their exact spelling: capitals or a written-out port 443 refuse them, though the hand-off and
// sign-in rules accept such forms. The padded, percent-encoded and full-stop hand-offs each carry
// 43 raw characters after the equals sign, so they fail on their characters and not on a length
// count.
std::vector<Case> refused() {
  // A named copy, since the look-alike row needs substr(1): it swaps the host's first letter for
  // the two UTF-8 bytes of a Cyrillic letter.
  const std::string app_host(hosts::web_app);
  return {
      {"fixed 2, scheme in capitals", "HTTPS://" + std::string(hosts::product_site) + "/legal#terms", {}},
      {"fixed 2, host in capitals", "https://" + upper(std::string(hosts::product_site)) + "/legal#terms", {}},
      {"fixed 2, trailing slash", kSite + "/legal#terms/", {}},
      {"fixed 2, slash before the fragment", kSite + "/legal/#terms", {}},
      {"fixed 2, with a query", kSite + "/legal?x=1#terms", {}},
      {"fixed 2, port 443 written out", "https://" + std::string(hosts::product_site) + ":443/legal#terms", {}},
      {"fixed 2, leading space", " " + kSite + "/legal#terms", {}},
      {"fixed 2, trailing line feed", kSite + "/legal#terms\n", {}},
      {"fixed 4, trailing slash", kSite + "/affiliates/", {}},
      {"fixed 2, 100 KB longer", kSite + "/legal#terms" + std::string(100 * 1024, 's'), {}},
      {"other page of the site", kSite + "/", {}},
      {"hand-off, 42 characters", kHandoff + token(42), {}},
      {"hand-off, 44 characters", kHandoff + token(44), {}},
      {"hand-off, padded", kHandoff + token(42) + "=", {}},
      {"hand-off, percent-encoded character", kHandoff + token(40) + "%2D", {}},
      {"hand-off, character outside base64url", kHandoff + token(42) + ".", {}},
      {"hand-off, second parameter", kHandoff + token(43) + "&x=1", {}},
      {"hand-off, parameter before", kApp + "/?x=1&desktop-handoff=" + token(43), {}},
      {"hand-off, fragment", kHandoff + token(43) + "#f", {}},
      {"hand-off, empty fragment", kHandoff + token(43) + "#", {}},
      {"hand-off, other port", "https://" + app_host + ":8443/?desktop-handoff=" + token(43), {}},
      {"hand-off, user name", "https://u@" + app_host + "/?desktop-handoff=" + token(43), {}},
      {"hand-off, password", "https://:p@" + app_host + "/?desktop-handoff=" + token(43), {}},
      {"hand-off, other path", kApp + "/login?desktop-handoff=" + token(43), {}},
      {"hand-off, plain http", "http://" + app_host + "/?desktop-handoff=" + token(43), {}},
      {"hand-off, trailing dot", "https://" + app_host + "./?desktop-handoff=" + token(43), {}},
      {"hand-off, subdomain", "https://x." + app_host + "/?desktop-handoff=" + token(43), {}},
      {"hand-off, look-alike letter", "https://\xd0\xb0" + app_host.substr(1) + "/?desktop-handoff=" + token(43), {}},
      {"authorize, no query", kAuthorize, {}},
      {"authorize, empty query", kAuthorize + "?", {}},
      {"google, no query", kGoogleAuth, {}},
      {"google, empty query", kGoogleAuth + "?", {}},
      {"authorize, other port", "https://" + std::string(hosts::sign_in_project) + ":8443/auth/v1/authorize?x=1", {}},
      {"authorize, credentials", "https://u:p@" + std::string(hosts::sign_in_project) + "/auth/v1/authorize?x=1", {}},
      {"authorize, fragment", kAuthorize + "?x=1#token", {}},
      {"authorize, trailing slash", kAuthorize + "/?x=1", {}},
      {"authorize, percent-encoded path", kSignIn + "/auth/v1/%61uthorize?x=1", {}},
      {"authorize, plain http", "http://" + std::string(hosts::sign_in_project) + "/auth/v1/authorize?x=1", {}},
      {"google path on the sign-in host", kSignIn + "/o/oauth2/v2/auth?x=1", {}},
      {"sign-in path on the google host", kGoogle + "/auth/v1/authorize?x=1", {}},
      {"authorize, trailing dot", "https://" + std::string(hosts::sign_in_project) + "./auth/v1/authorize?x=1", {}},
      {"not an address", "not a url", {}},
      {"empty", "", {}},
      {"relative", "//" + std::string(hosts::product_site) + "/legal#terms", {}},
      {"javascript", "javascript:alert(1)", {}},
      {"file", "file:///etc/passwd", {}},
      {"mail", "mailto:someone@example.com", {}},
      {"the custom scheme", "velmor://auth/callback?code=1", {}},
      {"another site", "https://example.com/", {}},
  };
}

// What the page hears from open_external, kept until the test looks.
struct Heard {
  // Two layers with separate jobs: the shared pointer keeps the slot alive for as long as any
  // responder holds it, and the optional inside tells "no reply yet" from a reply that has come.
  std::shared_ptr<std::optional<platform::Reply>> reply = std::make_shared<std::optional<platform::Reply>>();
  platform::Responder responder() {
    // Copies the pointer into the lambda instead of capturing this, so a responder can still write
    // its reply after the Heard that made it is gone. A second reply would overwrite the first.
    return platform::Responder([reply = reply](platform::Reply r) { *reply = std::move(r); });
  }
};

TEST(OpenExternal, AcceptsExactlyTheRulesAndOpensTheParsersForm) {
  for (const auto& table : {accepted(), refused()}) {
    for (const auto& c : table) {
      // A new launcher and a new slot for each row, so opened() and the reply can only come from
      // this row's address.
      sim::BrowserLauncher browser;
      Heard heard;
      // googletest allows one capture of standard error at a time, so both branches below end
      // theirs with GetCapturedStderr before the next row begins one.
      testing::internal::CaptureStderr();
      open_external(browser, c.raw, heard.responder());
      // The rule is asked a second time by itself, without a launcher, and must agree with what
      // open_external did with the same raw string.
      EXPECT_EQ(external_address_to_open(c.raw), c.opened) << c.what;
      if (c.opened) {
        // The page hears once the launcher has done its part.
        EXPECT_FALSE(*heard.reply) << c.what;
        // Ends the waiting launch with success; until then the page has no answer, as the line
        // above checks.
        EXPECT_TRUE(browser.finish()) << c.what;
        // An ASSERT, because the lines after it dereference the reply.
        ASSERT_TRUE(*heard.reply) << c.what;
        EXPECT_TRUE((*heard.reply)->ok) << c.what << ": " << (*heard.reply)->value.dump();
        EXPECT_EQ((*heard.reply)->value, nullptr) << c.what;
        EXPECT_EQ(browser.opened(), std::vector<std::string>{*c.opened}) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
      } else {
        // No finish() here: a refusal is answered inside open_external itself, without waiting for
        // a launcher.
        ASSERT_TRUE(*heard.reply) << c.what;
        EXPECT_FALSE((*heard.reply)->ok) << c.what;
        EXPECT_EQ((*heard.reply)->message(), "address is not allowed") << c.what;
        // The text after << is evaluated only when the check fails, so front() is not reached on
        // an empty list. It is cut to 200 characters because one refused row is over 100 KB long.
        EXPECT_TRUE(browser.opened().empty()) << c.what << ": " << browser.opened().front().substr(0, 200);
        // The whole output is compared, so the line has to stay free of the refused address.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] refused external address\n") << c.what;
      }
    }
  }
}

TEST(OpenExternal, ALauncherThatFailsIsAFailureForThePageAndALine) {
  // The escapes are the UTF-8 bytes of curly quotation marks and must reach both the log line and
  // the page unchanged. A hex escape runs on over any hex digit that follows it; here a slash and
  // a space end them.
  const std::string cannot_start =
      "Failed to execute child process \xe2\x80\x9c/usr/bin/xdg-open\xe2\x80\x9d (No such file or directory)";
  const std::string no_browser = "/usr/bin/xdg-open ended with status 4: no browser took the address";
  for (const std::string& why : {cannot_start, no_browser}) {
    sim::BrowserLauncher browser;
    Heard heard;
    open_external(browser, kSite + "/legal#privacy", heard.responder());
    // The capture starts after open_external, so it holds just what the end of the launch writes.
    testing::internal::CaptureStderr();
    // The same reason text is expected twice: in the log with the "[velmor] " prefix and a line
    // feed, and in the page's message without either.
    EXPECT_TRUE(browser.finish(fail(why)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velmor] could not open the browser: " + why + "\n");
    ASSERT_TRUE(*heard.reply) << why;
    EXPECT_FALSE((*heard.reply)->ok) << why;
    EXPECT_EQ((*heard.reply)->message(), "could not open the browser: " + why);
  }
}

}  // namespace
}  // namespace velmor::bridge

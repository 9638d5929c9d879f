/*
 * Checks the shell's configuration against literal strings and numbers: the script object, the
 * content policy, the pages of the local origin and the window settings. The page tests follow one
 * path: build_config() gives the configuration, window_shell_context() turns it into a context,
 * and that context's local_origin answers a path with status, type, headers and body. The policy
 * text is first compared whole, and the page tests then build on it through start_page_policy().
 * Hosts of the application come from the hosts constants, while the version is spelled out in
 * three tests that must change together.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include "shell/assets.h"
#include "shell/hosts.h"
#include "shell/shell_object.h"

namespace velmor::shell {
namespace {

// The comparison covers key order and spacing as well as values. Freezing the object and making
// the property neither configurable nor writable keeps page scripts from changing or replacing it.
TEST(ShellObject, ScriptByteForByte) {
  EXPECT_EQ(shell_object_script(),
            "Object.defineProperty(window, '__VELMOR_SHELL__', { value: Object.freeze("
            "{\"frame\":\"overlay\",\"loginItem\":true,\"push\":true,\"store\":false,\"updates\":true,"
            "\"version\":\"6.0.3\"}), configurable: false, writable: false });");
}

// The whole string is compared, so reordering directives or sources fails even where a browser
// would treat them alike. The sign-in host needs its own wss entry under connect-src, because an
// https source does not cover web sockets.
TEST(Policy, DirectivesInOrderFromTheHostSettings) {
  const std::string supabase(hosts::sign_in_project);
  const std::string expected =
      "default-src 'self'; "
      "script-src 'self' https://cdn.plaid.com https://*.js.stripe.com https://js.stripe.com; "
      "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
      "font-src 'self' https://fonts.gstatic.com; "
      "img-src 'self' data: blob: https://" + supabase + " https://*.stripe.com; "
      "connect-src 'self' https://" + supabase + " wss://" + supabase +
      " https://cdn.plaid.com https://api.stripe.com ipc: http://ipc.localhost; "
      "frame-src blob: https://cdn.plaid.com https://*.plaid.com https://*.js.stripe.com https://js.stripe.com "
      "https://hooks.stripe.com; "
      "object-src 'none'; base-uri 'self'; form-action 'self'";
  EXPECT_EQ(content_security_policy(), expected);
}

// Both additions go at the end of their directive, which is why each search spans the last fixed
// source and the start of the next directive. A hash or nonce placed under another directive would
// not match.
TEST(Policy, StartPageGetsTheScriptHashAndTheNonce) {
  const std::string policy = start_page_policy(content_security_policy(), "abc123");
  const std::string hash(start_page_script_hash());
  // 53 characters make a quoted SHA-256 source: two quotes, seven for the prefix with its hyphen,
  // and 44 of base64.
  ASSERT_EQ(hash.size(), 53u);
  EXPECT_NE(policy.find("https://js.stripe.com " + hash + "; style-src"), std::string::npos) << policy;
  EXPECT_NE(policy.find("https://fonts.googleapis.com 'nonce-abc123'; font-src"), std::string::npos) << policy;
}

TEST(LocalOrigin, StartPageServedWithAFreshNonceUnderThePolicy) {
  auto config = build_config();
  ASSERT_TRUE(config);
  auto context = window_shell_context(*config);

  // The same path is asked for twice because a single response could not show that the nonce
  // changes.
  auto first = context.local_origin("/index.html");
  auto second = context.local_origin("/index.html");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.mime_type, "text/html;charset=utf-8");
  EXPECT_EQ(first.body.find(style_nonce_placeholder), std::string::npos);
  ASSERT_EQ(first.headers.size(), 1u);
  EXPECT_EQ(first.headers[0].first, "Content-Security-Policy");

  // The nonce in the header is the one written into the page, and it changes per response.
  const std::string& header = first.headers[0].second;
  const size_t at = header.find("'nonce-");
  ASSERT_NE(at, std::string::npos);
  // The 7 skips the opening quote and "nonce-". With the match at 100, the nonce starts at 107; a
  // closing quote at 139 gives 139 - 107 = 32 characters.
  const std::string nonce = header.substr(at + 7, header.find('\'', at + 7) - at - 7);
  EXPECT_EQ(nonce.size(), 32u);
  // Once a nonce is in style-src, browsers ignore 'unsafe-inline', so a style element whose nonce
  // differs from the header's would not be applied.
  EXPECT_NE(first.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
  EXPECT_NE(first.headers[0].second, second.headers[0].second);

  const std::string handover =
      "window.location.replace(\"https://" + std::string(hosts::web_app) + "/?desktop=6.0.3\");";
  EXPECT_NE(first.body.find(handover), std::string::npos);

  auto font = context.local_origin("/Geist-Variable.woff2");
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.mime_type, "font/woff2");
  // Paths are matched as sent: the root is no alias for the start page, a trailing slash is not
  // dropped, and %69 is not decoded to the letter i.
  for (const char* path : {"/", "/missing.html", "/index.html/", "/%69ndex.html"}) {
    EXPECT_EQ(context.local_origin(path).status, 404) << path;
  }
}

// The pages shown in place of the web app: under the start page's policy, with the
// hand-over address filled in, and nothing of theirs fetched from anywhere but the
// local origin.
TEST(LocalOrigin, RecoveryPagesServedLikeTheStartPage) {
  auto config = build_config();
  ASSERT_TRUE(config);
  auto context = window_shell_context(*config);
  // Built here from the host constant and then compared with hand_over_address(), so the link
  // searched for in each page is checked against an independent value.
  const std::string handover = "https://" + std::string(hosts::web_app) + "/?desktop=6.0.3";
  EXPECT_EQ(hand_over_address(), handover);
  for (const char* path : {"/page-stopped.html", "/cannot-reach.html"}) {
    SCOPED_TRACE(path);
    auto page = context.local_origin(path);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.mime_type, "text/html;charset=utf-8");
    ASSERT_EQ(page.headers.size(), 1u);
    EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
    const std::string& header = page.headers[0].second;
    const size_t at = header.find("'nonce-");
    ASSERT_NE(at, std::string::npos);
    // Rebuilding the complete header from its own nonce makes a missing or additional source fail,
    // which a search for fragments would miss. The 32 is the nonce length checked for the start
    // page.
    EXPECT_EQ(header, start_page_policy(content_security_policy(), header.substr(at + 7, 32)));
    EXPECT_EQ(page.body.find(hand_over_placeholder), std::string::npos);
    EXPECT_NE(page.body.find("href=\"" + handover + "\" data-hand-over"), std::string::npos);
    // Everything else the page names is relative, so it comes from the local origin.
    for (const char* remote : {"src=\"http", "href=\"//", "url(http", "@import"}) {
      // An absolute href is not among the searched strings, since the hand-over link itself is
      // one.
      EXPECT_EQ(page.body.find(remote), std::string::npos) << remote;
    }
    // The script has to be a separate file: 'self' admits it, whereas an inline script would need
    // a hash of its own in the policy.
    EXPECT_NE(page.body.find("<script src=\"recovery.js\"></script>"), std::string::npos);
  }
  for (const auto& [path, mime] : {std::pair{"/recovery.css", "text/css;charset=utf-8"},
                                   std::pair{"/recovery.js", "text/javascript;charset=utf-8"}}) {
    auto file = context.local_origin(path);
    EXPECT_EQ(file.status, 200) << path;
    EXPECT_EQ(file.mime_type, mime) << path;
    EXPECT_EQ(file.body.find("http"), std::string::npos) << path;
  }
}

TEST(Configuration, WindowDefinitionAndSettings) {
  auto config = build_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->windows.size(), 1u);
  const auto& w = config->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create_at_start);
  EXPECT_EQ(w.content_path, "index.html");
  EXPECT_EQ(w.title, "Velmor");
  EXPECT_EQ(w.inner_size.width, 1280);
  EXPECT_EQ(w.inner_size.height, 832);
  ASSERT_TRUE(w.min_inner_size);
  EXPECT_EQ(w.min_inner_size->width, 390);
  EXPECT_EQ(w.min_inner_size->height, 640);
  EXPECT_EQ(w.title_bar_style, platform::TitleBarStyle::overlay);
  EXPECT_TRUE(w.hidden_title);
  ASSERT_TRUE(w.window_controls_position);
  EXPECT_EQ(w.window_controls_position->x, 16);
  EXPECT_EQ(w.window_controls_position->y, 32);
  ASSERT_TRUE(w.background_color);
  EXPECT_EQ(w.background_color->a, 255);
  // Colour channels are not negative, so a sum of zero means all three are zero; with alpha at 255
  // that is opaque black.
  EXPECT_EQ(w.background_color->r + w.background_color->g + w.background_color->b, 0);
  EXPECT_TRUE(w.visible && w.focused && w.resizable && w.maximizable && w.closable && w.drag_drop && w.javascript);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.zoom_hotkeys || w.browser_extensions || w.incognito);

  EXPECT_EQ(config->deep_link_schemes, std::vector<std::string>{"velmor"});
  EXPECT_EQ(config->updater.endpoints,
            std::vector<std::string>{"https://" + std::string(hosts::product_site) + "/downloads/mac-update.json"});
  // Only the length is compared here, which a truncated or re-wrapped key would change.
  EXPECT_EQ(config->updater.pubkey.size(), 152u);
  EXPECT_EQ(config->capability.window, "main");
  // The trailing slash comes from URL serialisation, which gives an https address without a path
  // the path "/".
  EXPECT_EQ(config->capability.remote_origin.href(), "https://" + std::string(hosts::web_app) + "/");
  // Eleven page commands plus subscribing to and unsubscribing from events.
  EXPECT_EQ(config->capability.operations.size(), 13u);
}

}  // namespace
}  // namespace velmor::shell

// What a page gets of the program, as text: these are the exact scripts the page's own
// code relies on, whichever desktop evaluates them.
#include "platform/page_api.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor::platform::page_api {
namespace {

// The && guard makes each callback a no-op on a page that has not defined the function. Opening
// the settings needs no guard, as it only sets the location's hash.
TEST(PageApi, CallbacksCallOnlyWhatThePageDefines) {
  EXPECT_EQ(login_item_changed_script(true), "window.__velmorLoginItem && window.__velmorLoginItem(true);");
  EXPECT_EQ(login_item_changed_script(false), "window.__velmorLoginItem && window.__velmorLoginItem(false);");
  EXPECT_EQ(check_updates_script(), "window.__velmorCheckUpdates && window.__velmorCheckUpdates(true);");
  EXPECT_EQ(open_settings_script(), "location.hash = '#settings';");
}

TEST(PageApi, TheFoundVersionIsAJsonStringLiteral) {
  EXPECT_EQ(update_found_script("6.0.4"), "window.__velmorUpdateFound && window.__velmorUpdateFound(\"6.0.4\");");
  // Quote, backslash and line feed must be escaped, or the version text could end the literal
  // early and run on as script.
  EXPECT_EQ(update_found_script("a\"b\\c\n"),
            "window.__velmorUpdateFound && window.__velmorUpdateFound(\"a\\\"b\\\\c\\n\");");
  // The byte 0xff is not valid UTF-8, so it has no JSON string form; the page is still called,
  // with null.
  EXPECT_EQ(update_found_script("\xff"), "window.__velmorUpdateFound && window.__velmorUpdateFound(null);");
}

TEST(PageApi, EventDeliveryIsAsciiJson) {
  const std::string s = event_dispatch_script("a'\"b", Json{{"t", "x\u2028y</script>"}});
  // The cast matters where char is signed: a byte such as 0xe2 would be negative there and pass
  // the comparison.
  for (char c : s) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_NE(s.find(R"("a'\"b")"), std::string::npos) << s;
  // U+2028 counted as a line end inside script strings before ES2019, so it has to travel as an
  // escape.
  EXPECT_NE(s.find(R"(\u2028)"), std::string::npos) << s;
  EXPECT_NE(s.find("window.__VELMOR_IPC__"), std::string::npos);
  EXPECT_EQ(event_dispatch_script(push_route_event, "/inbox"),
            R"((function(api){if(api)api.__dispatch("push-route","/inbox");})(window.__VELMOR_IPC__);)");
}

TEST(PageApi, TheShellObjectIsFrozenAndFixed) {
  // The expected text has frame before version though they are passed the other way round, so this
  // exact match depends on the order in which Json writes its keys.
  EXPECT_EQ(shell_object_script(Json{{"version", "1.2.3"}, {"frame", "overlay"}}),
            "Object.defineProperty(window, '__VELMOR_SHELL__', { value: Object.freeze("
            R"({"frame":"overlay","version":"1.2.3"})"
            "), configurable: false, writable: false });");
}

TEST(PageApi, TheIpcFactoryTakesTheSenderAndDefinesAFixedGlobal) {
  // The factory is a parenthesised function that is not yet called; whoever injects it has to
  // append the call with a send function.
  const std::string_view factory = ipc_api_factory();
  EXPECT_TRUE(factory.starts_with("(function (send) {")) << factory.substr(0, 40);
  EXPECT_TRUE(factory.ends_with("})")) << factory.substr(factory.size() - 40);
  EXPECT_NE(factory.find("define(win, '__VELMOR_IPC__', { value: api, configurable: false, writable: false });"),
            std::string_view::npos);
  EXPECT_NE(factory.find("freeze(api);"), std::string_view::npos);
}

}  // namespace
}  // namespace velmor::platform::page_api

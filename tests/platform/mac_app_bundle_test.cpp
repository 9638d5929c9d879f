// Who may have alerts on macOS: the installed bundle and the push entitlement.
#include "platform/mac/mac.app_bundle.h"

#include <gtest/gtest.h>

namespace velmor::platform::mac {
namespace {

// The rows fix the last four parts of the path: a folder ending in .app, then Contents, then
// MacOS, then the executable, with case and spaces significant. So .../MacOS/bin/velmor fails
// because its parent is bin, and Velmor.app.old fails because its last dot is followed by old. The
// row with a folder called just .app matters if the check is rewritten: std::filesystem gives such
// a name an empty extension, so a test on extension() would refuse it.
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

// The comparison covers the whole string, length included.
TEST(PushEntitlement, OnlyTheStringProductionPasses) {
  struct Case {
    const char* what;
    // A std::string, since the NUL row needs its length of 11 kept; read as a C string it would
    // end after ten characters and equal "production". The last row holds U+FFFD, the replacement
    // character, in UTF-8.
    std::string value;
    bool passes;
  } cases[] = {
      {"production", "production", true},
      {"development", "development", false},
      {"capitalised", "Production", false},
      {"trailing space", "production ", false},
      {"trailing NUL", std::string("production\0", 11), false},
      {"prefix only", "product", false},
      {"empty", "", false},
      {"unconvertible character", "producti\xEF\xBF\xBDn", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_production_push_environment(c.value), c.passes) << c.what;
}

}  // namespace
}  // namespace velmor::platform::mac

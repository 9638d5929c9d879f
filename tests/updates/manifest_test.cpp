// The update manifest: both forms, platform keys, duplicates, versions, dates, and the
// JSON reader's limits.
#include "updates/manifest.h"

#include <gtest/gtest.h>

namespace velmor::updates {
namespace {

// The order matters: the first key found in `platforms` wins, and the fallback error lists the
// keys in this order.
const std::vector<std::string> keys = {"darwin-aarch64-app", "darwin-aarch64"};

// Takes a body through both stages, JSON text and then manifest. A body that is not JSON fails the
// test at once, even where the caller expects an error, so an error a caller compares is one from
// read_manifest. EXPECT is used because ASSERT cannot be used in a function that returns a value.
expected<Manifest, UpdaterError> read(const std::string& body) {
  auto json = parse_manifest_json(body);
  EXPECT_TRUE(json) << body << ": " << json.error();
  // The parser reports plain text; it is wrapped so that callers handle one error type for both
  // stages.
  if (!json) return unexpected(UpdaterError{UpdaterErrorKind::json, json.error()});
  return read_manifest(std::move(*json));
}

// The release picked for this machine, as "version url signature", or the error text.
std::string pick(const std::string& body) {
  // An error of either step comes back as its text, which lets a table row hold a single expected
  // string for success and failure alike.
  auto manifest = read(body);
  if (!manifest) return manifest.error().message;
  auto release = pick_release(*manifest, keys);
  if (!release) return release.error().message;
  return manifest->version.to_string() + " " + release->asset.url.href() + " " + release->asset.signature;
}

std::string entry(const std::string& name) {
  return R"({"url": "https://dl.test/)" + name + R"(", "signature": ")" + name + R"("})";
}

// The rows settle which form counts and how much is checked. `platforms` decides when it is an
// object, even an empty one, and null leaves the flat form. Members that are not used for the
// choice are still checked: a malformed linux-x86_64 entry fails a manifest whose
// darwin-aarch64-app entry is good, and so does an invalid top-level url beside `platforms`.
TEST(Manifest, ReadsBothFormsAndPicksThisMachinesRelease) {
  // The text lists the keys that were looked for, not those the manifest offers, so it is the same
  // for each row that finds no entry, including the one whose version is 0.0.1.
  const std::string fallback =
      "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found in the response "
      "`platforms` object";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"flat", R"({"version": "6.0.4", "url": "https://dl.test/f", "signature": "s"})", "6.0.4 https://dl.test/f s"},
      {"app key", R"({"version": "6.0.4", "platforms": {"darwin-aarch64-app": )" + entry("a") + "}}",
       "6.0.4 https://dl.test/a a"},
      {"arch key only", R"({"version": "6.0.4", "platforms": {"darwin-aarch64": )" + entry("b") + "}}",
       "6.0.4 https://dl.test/b b"},
      {"both keys: the app key wins",
       R"({"version": "6.0.4", "platforms": {"darwin-aarch64": )" + entry("b") + R"(, "darwin-aarch64-app": )" +
           entry("a") + "}}",
       "6.0.4 https://dl.test/a a"},
      {"platforms over top-level members",
       R"({"version": "6.0.4", "url": "https://dl.test/top", "signature": "top", "platforms": {"darwin-aarch64": )" +
           entry("b") + "}}",
       "6.0.4 https://dl.test/b b"},
      {"platforms null: the flat form",
       R"({"version": "6.0.4", "platforms": null, "url": "https://dl.test/f", "signature": "s"})",
       "6.0.4 https://dl.test/f s"},
      {"other platforms only",
       R"({"version": "6.0.4", "platforms": {"linux-x86_64": )" + entry("l") + R"(, "darwin-x86_64": )" +
           entry("x") + "}}",
       fallback},
      {"empty platforms", R"({"version": "6.0.4", "platforms": {}})", fallback},
      {"keys differ in letter case", R"({"version": "6.0.4", "platforms": {"Darwin-aarch64": )" + entry("b") +
                                         R"(, "darwin-AARCH64-app": )" + entry("a") + "}}",
       fallback},
      {"fallback even for an older version", R"({"version": "0.0.1", "platforms": {}})", fallback},
      {"flat without url or signature", R"({"version": "6.0.4"})",
       "the `url` field was not set on the updater response"},
      {"flat without signature", R"({"version": "6.0.4", "url": "https://dl.test/f"})",
       "the `signature` field was not set on the updater response"},
      {"flat without url", R"({"version": "6.0.4", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {"url null is no url", R"({"version": "6.0.4", "url": null, "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {"malformed entry under another key",
       R"({"version": "6.0.4", "platforms": {"darwin-aarch64-app": )" + entry("a") +
           R"(, "linux-x86_64": {"url": "https://dl.test/l"}}})",
       "missing field `signature` in `platforms.linux-x86_64`"},
      {"entry without url", R"({"version": "6.0.4", "platforms": {"darwin-aarch64": {"signature": "s"}}})",
       "missing field `url` in `platforms.darwin-aarch64`"},
      {"entry with a relative url",
       R"({"version": "6.0.4", "platforms": {"darwin-aarch64": {"url": "/x", "signature": "s"}}})",
       "invalid value for `platforms.darwin-aarch64.url`: relative URL without a base"},
      {"entry that is no object", R"({"version": "6.0.4", "platforms": {"darwin-aarch64": "x"}})",
       "invalid type for `platforms.darwin-aarch64`: expected an object with `url` and `signature`"},
      {"entry signature of the wrong type",
       R"({"version": "6.0.4", "platforms": {"darwin-aarch64": {"url": "https://dl.test/", "signature": 1}}})",
       "invalid type for `platforms.darwin-aarch64.signature`: expected a string"},
      {"invalid top-level url beside platforms",
       R"({"version": "6.0.4", "url": "not an address", "platforms": {"darwin-aarch64": )" + entry("b") + "}}",
       "invalid value for `url`: relative URL without a base"},
      {"platforms of the wrong type", R"({"version": "6.0.4", "platforms": []})",
       "invalid type for `platforms`: expected an object or null"},
      {"members not listed are ignored",
       R"({"version": "6.0.4", "extra": {"deep": [1, 2]}, "url": "https://dl.test/f", "signature": "s"})",
       "6.0.4 https://dl.test/f s"},
      {"not an object", R"(["6.0.4"])", "invalid type: expected a manifest object"},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.body), c.expected) << c.name;
}

// Lowercase v's are stripped from the front however many there are, and what remains has to be a
// full semantic version. "vvv6.0.4" gives 6.0.4, "v" leaves an empty string, and a capital V is
// not stripped and fails as an unexpected character. Pre-release and build parts are kept as
// written, leading zeros in "+001" included.
TEST(Manifest, VersionsWithLeadingVsPreReleasesAndBuildMetadata) {
  struct Case {
    std::string version;
    std::string expected;  // the normalised version, or the error
  } cases[] = {
      {"6.0.4", "6.0.4"},
      {"v6.0.4", "6.0.4"},
      {"vvv6.0.4", "6.0.4"},
      {"6.0.4-beta.1", "6.0.4-beta.1"},
      {"v6.0.4-rc.1+build.7", "6.0.4-rc.1+build.7"},
      {"6.0.3+001", "6.0.3+001"},
      {"V6.0.4", "unexpected character 'V' while parsing major version number"},
      {"6.0", "unexpected end of input while parsing patch version number"},
      {"v", "empty string, expected a semantic version"},
      {" 6.0.4", "unexpected character ' ' while parsing major version number"},
  };
  for (const auto& c : cases) {
    // The url and signature are valid in each body, so the version is the only thing that can
    // fail.
    auto m = read(R"({"version": ")" + c.version + R"(", "url": "https://dl.test/", "signature": "s"})");
    // A version and an error message share one string here, so a row that wrongly succeeds shows
    // the version it produced.
    EXPECT_EQ(m ? m->version.to_string() : m.error().message, c.expected) << c.version;
  }
  // `name` is accepted in place of `version`, with the same stripping of the leading v. Both at
  // once count as the same field given twice, as the last row of the table below expects.
  auto by_name = read(R"({"name": "v6.0.4", "url": "https://dl.test/", "signature": "s"})");
  ASSERT_TRUE(by_name) << by_name.error().message;
  EXPECT_EQ(by_name->version.to_string(), "6.0.4");

  struct Bad {
    std::string body;
    std::string error;
  } bad[] = {
      {R"({"url": "https://dl.test/", "signature": "s"})", "missing field `version`"},
      {R"({"version": 6, "url": "https://dl.test/", "signature": "s"})",
       "invalid type for `version`: expected a string"},
      {R"({"version": "6.0.4", "name": "6.0.4", "url": "https://dl.test/", "signature": "s"})",
       "duplicate field `version`"},
  };
  // These bodies are whole flat manifests because the fault lies in the presence or type of the
  // version, which the table above cannot express.
  for (const auto& b : bad) {
    auto m = read(b.body);
    ASSERT_FALSE(m) << b.body;
    EXPECT_EQ(m.error().message, b.error) << b.body;
  }
}

// A reader that quietly kept one of two values could take a different address or signature than
// another reader of the same text. The parser itself has to let the repeated member through, since
// read() fails the test when the JSON stage refuses; the error must come from read_manifest. The
// repeats stand at the top level, among the platform keys and inside one entry.
TEST(Manifest, AMemberGivenTwiceIsAnError) {
  // The vector's type is spelled out because the list mixes plain literals with strings built by
  // `+`, from which no common element type can be deduced.
  for (const std::string& body : std::vector<std::string>{
           R"({"version": "6.0.4", "version": "6.0.5", "url": "https://dl.test/", "signature": "s"})",
           R"({"version": "6.0.4", "url": "https://dl.test/", "url": "https://evil.test/", "signature": "s"})",
           R"({"version": "6.0.4", "platforms": {"darwin-aarch64": )" + entry("a") + R"(, "darwin-aarch64": )" +
               entry("b") + "}}",
           R"({"version": "6.0.4", "platforms": {"darwin-aarch64": {"url": "https://dl.test/", "signature": "s",
                "signature": "t"}}})",
       }) {
    auto m = read(body);
    ASSERT_FALSE(m) << body;
    // Only the start is compared, since the field named after it differs from body to body.
    EXPECT_TRUE(m.error().message.starts_with("duplicate field `")) << m.error().message;
  }
}

TEST(Manifest, NotesAndPublicationDates) {
  // Puts the members under test after a complete flat manifest. The base text ends in a comma, so
  // at least one member has to be passed or the JSON is invalid.
  auto with = [](const std::string& members) {
    return read(R"({"version": "6.0.4", "url": "https://dl.test/", "signature": "s", )" + members + "}");
  };
  auto m = with(R"("notes": "Fixes", "pub_date": "2024-05-01T12:30:00Z")");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->notes, "Fixes");
  ASSERT_TRUE(m->pub_date);
  // The date keeps its original text beside the parsed time; the table below checks the time.
  EXPECT_EQ(m->pub_date->text, "2024-05-01T12:30:00Z");
  // An explicit null is accepted for both members and leaves them empty.
  auto nulls = with(R"("notes": null, "pub_date": null)");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->notes);
  EXPECT_FALSE(nulls->pub_date);
  // A wrong type in an optional member still fails the whole manifest; it is not treated as if the
  // member were absent.
  auto bad_notes = with(R"("notes": 1)");
  ASSERT_FALSE(bad_notes);
  EXPECT_EQ(bad_notes.error().message, "invalid type for `notes`: expected a string or null");

  // The answer for a text whose form is wrong. A text of the right form with impossible numbers
  // gets "date or time out of range" or "offset out of range" instead, so the form is told apart
  // from the values.
  const std::string shape = "expected a date and time in RFC 3339 form, as in 1996-12-19T16:39:57-08:00";
  struct Case {
    std::string date;
    std::string error;  // empty: accepted
    // Seconds since 1970 in UTC. 14:30 at +02:00 is 12:30 UTC, hence the same 1714566600 as the
    // first row. The leap second 23:59:60 counts as the second before it: 1483228799 is one less
    // than the start of 2017. 29 February passes in 2024 and fails in 2023. Unused where an error
    // is expected.
    long long unix_seconds = 0;
  } cases[] = {
      {"2024-05-01T12:30:00Z", "", 1714566600},
      {"2024-05-01t12:30:00z", "", 1714566600},
      {"2024-05-01T14:30:00+02:00", "", 1714566600},
      {"2024-05-01T12:30:00.123456789-00:00", "", 1714566600},
      {"2016-12-31T23:59:60Z", "", 1483228799},
      {"2024-02-29T00:00:00Z", "", 1709164800},
      {"2023-02-29T00:00:00Z", "date or time out of range"},
      {"2024-13-01T00:00:00Z", "date or time out of range"},
      {"2024-05-01T24:00:00Z", "date or time out of range"},
      {"2024-05-01T12:30:00+24:00", "offset out of range"},
      {"2024-05-01", shape},
      {"2024-05-01 12:30:00Z", shape},
      {"2024-5-01T12:30:00Z", shape},
      {"2024-05-01T12:30:00", shape},
      {"2024-05-01T12:30:00.Z", shape},
      {"2024-05-01T12:30:00+0200", shape},
      {"Wed, 01 May 2024 12:30:00 GMT", shape},
      // Found by manifest_fuzz: texts shorter than a date and time.
      {"0601", shape},
      {"2024-05-01T12:30:0", shape},
      {"", shape},
  };
  for (const auto& c : cases) {
    auto date = with(R"("pub_date": ")" + c.date + R"(")");
    if (c.error.empty()) {
      ASSERT_TRUE(date) << c.date << ": " << date.error().message;
      // The parsed time may carry a fraction, so it is rounded down before the comparison:
      // 12:30:00.123456789 still gives 1714566600.
      EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(date->pub_date->time).time_since_epoch().count(),
                c.unix_seconds)
          << c.date;
    } else {
      ASSERT_FALSE(date) << c.date;
      // The shared prefix names the field, and the table holds only what follows it.
      EXPECT_EQ(date.error().message, "invalid value for `pub_date`: " + c.error) << c.date;
    }
  }
}

// White space may stand on both sides of the value, but a second value or other text after it is
// refused, as "{} {}" and "{} x" show. Input that ends too early, a trailing comma, a cut-off
// literal and a string holding the byte 0xff, which is not valid UTF-8, are refused too.
TEST(ManifestJson, ReadsOneValueWithWhiteSpaceAroundIt) {
  EXPECT_TRUE(parse_manifest_json(" \n{\"version\": \"1.0.0\"}\r\n\t "));
  for (const std::string body : {"", "{", "{} {}", "<html>", "{\"a\": 1,}", "\"\xff\"", "{} x", "nul"}) {
    auto json = parse_manifest_json(body);
    EXPECT_FALSE(json) << body;
  }
  // A web page in place of the manifest is a likely answer from a server, so its error has to
  // point at the spot. Only the start is compared, which leaves the parser free to word the rest.
  auto error = parse_manifest_json("<html>");
  ASSERT_FALSE(error);
  EXPECT_TRUE(error.error().starts_with("parse error at line 1, column 1")) << error.error();
}

// The limit is exact: 128 levels pass and 129 fail. The depth of a million is there for the stack,
// since a reader that called itself once per level would be likely to overflow it before it could
// report anything.
TEST(ManifestJson, RefusesDeepNestingWithoutRecursing) {
  const std::string shallow = std::string(manifest_max_depth, '[') + std::string(manifest_max_depth, ']');
  EXPECT_TRUE(parse_manifest_json(shallow));
  // The braces make the second value a size_t like the first; the list needs one common type.
  for (const size_t depth : {manifest_max_depth + 1, size_t{1'000'000}}) {
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    auto json = parse_manifest_json(deep);
    ASSERT_FALSE(json) << depth;
    // Both depths give the same text, so the limit is reported and not the depth that was found.
    EXPECT_EQ(json.error(), "nesting deeper than 128 levels");
    // Unclosed, and in objects.
    std::string objects;
    // Builds {"a":{"a":{"a": and so on, never closed. Such a text is both too deep and cut short,
    // so the check below asks only for a refusal and not for a certain message.
    for (size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    EXPECT_FALSE(parse_manifest_json(objects));
  }
}

}  // namespace
}  // namespace velmor::updates

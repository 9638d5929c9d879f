// The check over the endpoints, the manifest address and the updater's construction,
// with an HTTP client that the test scripts.
#include "updates/updater.h"

#include <gtest/gtest.h>

#include "fake_http.h"
#include "platform/sim/sim.services.h"
#include "test_signer.h"

namespace velmor::updates {
namespace {

using testing::FakeHttp;
using testing::network_error;
using testing::status;

// For literals in these tests that are known to parse. The message names the text if one does not.
url::Url address(const std::string& text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// The updater keeps using `http` after this returns, since check_for_update() gets no client of
// its own. The client must outlive the updater.
Updater updater_for(std::vector<std::string> endpoints, HttpClient& http, std::string version = "6.0.3") {
  Settings settings;
  for (const auto& e : endpoints) settings.endpoints.push_back(address(e));
  sim::ProcessInfo process;
  // The install location is two levels above the program: this path gives
  // /home/u/.local/share/velmor.
  process.set_executable_path(std::filesystem::path("/home/u/.local/share/velmor/bin/velmor"));
  auto updater = build_updater(settings, std::chrono::seconds(30), RunningProgram{version, process}, http);
  EXPECT_TRUE(updater) << updater.error().message;
  return *updater;
}

// The outcome as one text: "update 6.0.4 <url>", "no update" or the error's text.
std::string check(const Updater& updater) {
  // Starts empty so that a callback that never comes reads as "<no outcome>" and is not mistaken
  // for "no update".
  std::optional<std::string> outcome;
  // The outcome is nested: an error, or else an optional update that is empty when there is
  // nothing newer. The answers are scripted, so the callback runs before this returns.
  check_for_update(updater, [&](CheckOutcome result) {
    if (!result) outcome = result.error().message;
    else if (!*result) outcome = "no update";
    else outcome = "update " + (*result)->version + " " + (*result)->download_url.href();
  });
  return outcome.value_or("<no outcome>");
}

// The address repeats the version exactly as given. For "vv6.1.0" the record's version becomes
// 6.1.0 while the address keeps vv6.1.0, which shows that only the version is normalised.
std::string manifest(const std::string& version) {
  return R"({"version": ")" + version + R"(", "url": "https://dl.test/)" + version + R"(", "signature": "s"})";
}

// Endpoints are asked in order until one settles the matter. A 204, a valid manifest, a body that
// is not JSON and a manifest without this machine's platform all end the check. A 404, an
// unfollowed redirect, a failed request and an invalid manifest move on to the next endpoint.
TEST(CheckForUpdate, StatusesAcrossSeveralEndpoints) {
  const std::string a = "https://a.test/m.json", b = "https://b.test/m.json", c = "https://c.test/m.json";
  struct Case {
    const char* name;
    std::vector<HttpResult> answers;  // for a, b, c in order
    // When all endpoints fail, the last remembered error is reported. With "first", then version
    // "6", then a 404, the result is the parse error of "6": it replaced "first", and a 404 leaves
    // no error behind. With statuses alone there is only the general text.
    std::string outcome;
    // Shows where the check stopped, which the outcome alone does not tell. In the last case the
    // version is older than the running one and the missing platform is still an error, so the
    // platform is looked up before the versions are compared.
    size_t asked;
  } cases[] = {
      {"204 ends the check at once", {status(204), status(200, manifest("6.0.4"))}, "no update", 1},
      {"404 moves on", {status(404), status(200, manifest("6.0.4"))}, "update 6.0.4 https://dl.test/6.0.4", 2},
      {"only 404s", {status(404), status(404), status(503)}, "Could not fetch a valid release JSON from the remote", 3},
      {"a redirect that was not followed moves on", {status(301), status(204)}, "no update", 2},
      {"a body that is not JSON ends the check at once", {status(200, "<html>"), status(200, manifest("6.0.4"))},
       "error decoding response body: parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'",
       1},
      {"an empty body is not JSON", {status(200, ""), status(204)},
       "error decoding response body: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal",
       1},
      {"a failed request is remembered", {network_error("Connection refused"), status(404), status(404)},
       "Connection refused", 3},
      {"and forgotten after a good manifest", {network_error("timed out"), status(200, manifest("6.0.4"))},
       "update 6.0.4 https://dl.test/6.0.4", 2},
      {"the last error is the one remembered", {network_error("first"), status(200, manifest("6")), status(404)},
       "unexpected end of input while parsing minor version number", 3},
      {"an invalid manifest moves on", {status(200, manifest("6.0")), status(200, manifest("6.0.5"))},
       "update 6.0.5 https://dl.test/6.0.5", 2},
      {"a manifest that is no object moves on", {status(200, "[]"), status(404)},
       "invalid type: expected a manifest object", 3},
      {"any 2xx carries a manifest", {status(202, manifest("6.0.4"))}, "update 6.0.4 https://dl.test/6.0.4", 1},
      {"the running version", {status(200, manifest("6.0.3"))}, "no update", 1},
      {"the running version with a v", {status(200, manifest("v6.0.3"))}, "no update", 1},
      {"an older version", {status(200, manifest("6.0.2"))}, "no update", 1},
      {"a pre-release of the running version", {status(200, manifest("6.0.3-rc.1"))}, "no update", 1},
      {"the running version with build metadata", {status(200, manifest("6.0.3+2"))},
       "update 6.0.3+2 https://dl.test/6.0.3+2", 1},
      {"a newer version with vs", {status(200, manifest("vv6.1.0"))}, "update 6.1.0 https://dl.test/vv6.1.0", 1},
      {"no platform for this machine, even when older",
       {status(200, R"({"version": "1.0.0", "platforms": {"darwin-aarch64": {"url": "https://x.test/", "signature": "s"}}})")},
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object",
       1},
  };
  for (const auto& k : cases) {
    FakeHttp http;
    const std::string endpoints[] = {a, b, c};
    for (size_t i = 0; i < k.answers.size(); ++i) http.script.emplace(endpoints[i], k.answers[i]);
    // Endpoints a case does not mention answer 404. They settle nothing, and a check that should
    // have stopped earlier shows up in the request count.
    for (size_t i = k.answers.size(); i < 3; ++i) http.script.emplace(endpoints[i], status(404));
    EXPECT_EQ(check(updater_for({a, b, c}, http)), k.outcome) << k.name;
    EXPECT_EQ(http.requests.size(), k.asked) << k.name;
  }
}

// The manifest is not signed; the trusted comment is. Whatever the server claims, the
// signed bytes are only installed as the release their comment names.
TEST(CheckForUpdate, TheSignatureMustNameTheOfferedRelease) {
  testing::Signer signer;
  // The form of the trusted comment minisign writes by itself. The publisher's fields are appended
  // to it, each led by a tab.
  const std::string minisigns_own = "timestamp:1733000000\tfile:Velmor.app.tar.gz\thashed";
  // The check has no archive to verify, so the signed text can be anything. Only the trusted
  // comment matters here.
  auto signed_for = [&](const std::string& fields) {
    return encode_base64(signer.signature_file("the archive", false, minisigns_own + fields));
  };
  // Signed with the release's version and, when given, its platform in the trusted comment.
  auto signed_as = [&](const std::string& version, const std::string& platform = "") {
    // With no platform given, the field is left out altogether. A version on its own is refused,
    // while a comment with neither field is accepted for the macOS keys.
    return signed_for("\tversion:" + version + (platform.empty() ? "" : "\tplatform:" + platform));
  };
  // A manifest without a platform table does not say which key the release is for, so a signature
  // naming either of this machine's two keys is accepted.
  auto flat = [](const std::string& version, const std::string& signature) {
    return Json{{"version", version}, {"url", "https://dl.test/r.tar.gz"}, {"signature", signature}}.dump();
  };
  // Here the release is offered under one key and the signature must name exactly that one. The
  // generic darwin-aarch64 is refused under darwin-aarch64-app, although flat it would pass.
  auto under = [](const std::string& key, const std::string& signature) {
    return Json{{"version", "6.0.4"},
                {"platforms", {{key, {{"url", "https://dl.test/r.tar.gz"}, {"signature", signature}}}}}}
        .dump();
  };
  const std::string offered = "update 6.0.4 https://dl.test/r.tar.gz";
  struct Case {
    const char* name;
    std::string body;
    std::string outcome;
  } cases[] = {
      {"6.0.1's real signature offered as 99.0.0", flat("99.0.0", signed_as("6.0.1", "darwin-aarch64-app")),
       "The signed release is version 6.0.1, but the update server offers it as 99.0.0"},
      {"another platform's build under this machine's key",
       under("darwin-aarch64-app", signed_as("6.0.4", "linux-x86_64-app")),
       "The signed release is for the platform linux-x86_64-app, not darwin-aarch64-app"},
      {"the generic build under the bundle's key", under("darwin-aarch64-app", signed_as("6.0.4", "darwin-aarch64")),
       "The signed release is for the platform darwin-aarch64, not darwin-aarch64-app"},
      {"another platform's build, flat", flat("6.0.4", signed_as("6.0.4", "linux-x86_64")),
       "The signed release is for the platform linux-x86_64, not darwin-aarch64-app or darwin-aarch64"},
      {"a withdrawn pre-release offered as the release", flat("6.0.4", signed_as("6.0.4-beta.1", "darwin-aarch64-app")),
       "The signed release is version 6.0.4-beta.1, but the update server offers it as 6.0.4"},
      {"a version without the platform", flat("6.0.4", signed_as("6.0.4")),
       "The signed release names its version but no platform, so it cannot be matched with the offer"},
      {"an unreadable version", flat("6.0.4", signed_as("six", "darwin-aarch64")),
       "The signed release has an unreadable version: unexpected character 's' while parsing major version number"},
      {"the release it says it is", under("darwin-aarch64-app", signed_as("6.0.4", "darwin-aarch64-app")), offered},
      {"the generic build under the generic key", under("darwin-aarch64", signed_as("v6.0.4", "darwin-aarch64")),
       offered},
      {"either of this machine's keys, flat", flat("v6.0.4", signed_as("6.0.4", "darwin-aarch64")), offered},
      {"minisign's own comment, without the fields", flat("6.0.4", signed_for("")), offered},
      {"a comment of the publisher's own", flat("6.0.4", encode_base64(signer.signature_file("x", true, "Velmor 6.0.4"))),
       offered},
  };
  for (const auto& c : cases) {
    FakeHttp http;
    http.script.emplace("https://a.test/m.json", status(200, c.body));
    // The cases are written for the macOS keys, whatever platform runs the test.
    Updater updater = updater_for({"https://a.test/m.json"}, http);
    // Changed after construction, so the check has to read these fields when it runs. With the
    // bundle type they give the keys darwin-aarch64-app and darwin-aarch64, in that order.
    updater.target = "darwin";
    updater.arch = "aarch64";
    EXPECT_EQ(check(updater), c.outcome) << c.name;
  }
}

// A Linux release always names itself in its signature; and whatever the server offers,
// a release is never moved onto a pre-release.
TEST(CheckForUpdate, LinuxReleasesNameThemselvesAndReleasesStayReleases) {
  testing::Signer signer;
  // The fields are appended with nothing in between, so each must bring its own leading tab.
  auto flat = [&](const std::string& version, const std::string& fields) {
    return Json{{"version", version},
                {"url", "https://dl.test/r.tar.gz"},
                {"signature", encode_base64(signer.signature_file("the archive", false, "timestamp:1" + fields))}}
        .dump();
  };
  struct Case {
    const char* name;
    // The running version decides whether pre-releases count. 6.1.0-beta.1 is no update for 6.0.3
    // although it is higher, but it is one for 6.1.0-alpha.1.
    const char* running;
    std::string body;
    std::string outcome;
  } cases[] = {
      {"a signature without the fields", "6.0.3", flat("99.0.0", ""),
       "The signature does not name the release's version and platform, as every release for this platform does"},
      {"a signature with them", "6.0.3", flat("6.0.4", "\tversion:6.0.4\tplatform:linux-x86_64-app"),
       "update 6.0.4 https://dl.test/r.tar.gz"},
      {"a pre-release for a release", "6.0.3", flat("6.1.0-beta.1", "\tversion:6.1.0-beta.1\tplatform:linux-x86_64-app"),
       "no update"},
      {"a pre-release for a pre-release", "6.1.0-alpha.1",
       flat("6.1.0-beta.1", "\tversion:6.1.0-beta.1\tplatform:linux-x86_64-app"), "update 6.1.0-beta.1 https://dl.test/r.tar.gz"},
  };
  for (const auto& c : cases) {
    FakeHttp http;
    http.script.emplace("https://a.test/m.json", status(200, c.body));
    Updater updater = updater_for({"https://a.test/m.json"}, http, c.running);
    // The target makes the difference: the same kind of signature without fields passes for darwin
    // in the test above and is an error for linux.
    updater.target = "linux";
    updater.arch = "x86_64";
    EXPECT_EQ(check(updater), c.outcome) << c.name;
  }
}

// The manifest has only the generic linux-x86_64 entry, so this also covers the fallback from the
// key with the bundle type.
TEST(CheckForUpdate, OffersTheWholeRecord) {
  FakeHttp http;
  const std::string body =
      R"({"version": "v6.0.4", "notes": "Faster", "pub_date": "2024-05-01T12:00:00Z", "platforms": {
        "linux-x86_64": {"url": "https://dl.test/x86.tar.gz", "signature": "c2ln"}}})";
  http.script.emplace("https://a.test/m.json", status(200, body));
  std::optional<AvailableUpdate> update;
  // An ASSERT inside the lambda leaves only the lambda. The test body needs its own check that an
  // update arrived before it reads one.
  check_for_update(updater_for({"https://a.test/m.json"}, http), [&](CheckOutcome outcome) {
    ASSERT_TRUE(outcome);
    update = std::move(**outcome);
  });
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "6.0.4");
  EXPECT_EQ(update->current_version, "6.0.3");
  EXPECT_EQ(update->notes, "Faster");
  EXPECT_EQ(update->pub_date->text, "2024-05-01T12:00:00Z");
  EXPECT_EQ(update->download_url.href(), "https://dl.test/x86.tar.gz");
  EXPECT_EQ(update->signature, "c2ln");
  // The raw manifest is kept as received, with the version still written "v6.0.4", next to the
  // normalised one in the record.
  EXPECT_EQ(update->raw_json, Json::parse(body));
  EXPECT_EQ(update->install_location, "/home/u/.local/share/velmor");
}

// Nothing is scripted, so the request is recorded without an answer. The test looks only at what
// was sent.
TEST(CheckForUpdate, TheRequest) {
  FakeHttp http;
  check_for_update(updater_for({"https://a.test/m.json"}, http), [](CheckOutcome) {});
  ASSERT_EQ(http.requests.size(), 1u);
  const HttpRequest& r = http.requests[0];
  EXPECT_EQ(r.url, "https://a.test/m.json");
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));
  EXPECT_EQ(r.user_agent, "velmor-updater/6.0.3");
  // The limit given to build_updater() in updater_for(). It applies to the manifest request.
  EXPECT_EQ(r.time_limit, std::chrono::seconds(30));
  EXPECT_EQ(r.max_body, manifest_max_bytes);
}

// Braces in a path are percent-encoded when the endpoint is parsed, while those in a query stay as
// they are, so placeholders must be found in both forms. One that is not known stays in the
// address in its encoded form.
TEST(ManifestAddress, PlaceholdersFilledInTheirOrder) {
  FakeHttp http;
  struct Case {
    std::string endpoint, version, address;
  } cases[] = {
      {"https://u.test/downloads/mac-update.json", "6.0.3", "https://u.test/downloads/mac-update.json"},
      {"https://u.test/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "6.0.3",
       "https://u.test/linux/x86_64/6.0.3?b=app"},
      {"https://u.test/%7B%7Btarget%7D%7D-{{arch}}", "6.0.3", "https://u.test/linux-x86_64"},
      {"https://u.test/v/{{current_version}}?v={{current_version}}", "1.2.3-rc.1+b.7",
       "https://u.test/v/1.2.3-rc.1%2Bb.7?v=1.2.3-rc.1%2Bb.7"},
      {"https://u.test/{{unknown}}", "6.0.3", "https://u.test/%7B%7Bunknown%7D%7D"},
  };
  for (const auto& c : cases) {
    // The endpoint is parsed first, as configured ones are, so the placeholders are replaced in
    // the parsed address. The version's "+" has to become %2B, because a query commonly reads a
    // bare "+" as a space.
    auto updater = updater_for({c.endpoint}, http, c.version);
    auto made = manifest_address(updater.endpoints[0], updater);
    ASSERT_TRUE(made) << c.endpoint;
    EXPECT_EQ(made->href(), c.address) << c.endpoint;
  }
}

TEST(BuildUpdater, FailsWithTheUpdatersTexts) {
  FakeHttp http;
  sim::ProcessInfo process;
  Settings none;
  // An empty list gets through read_settings() and is refused only here, when an updater is
  // actually wanted.
  auto empty = build_updater(none, std::nullopt, RunningProgram{"6.0.3", process}, http);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Updater does not have any endpoints set.");

  Settings settings;
  settings.endpoints.push_back(address("https://a.test/"));
  // The simulated process can hold an error in place of its path. The install location cannot be
  // found without the path, so building fails and passes on the system's text unchanged.
  process.set_executable_path(unexpected(Error{"No such file or directory (os error 2)"}));
  auto no_exe = build_updater(settings, std::nullopt, RunningProgram{"6.0.3", process}, http);
  ASSERT_FALSE(no_exe);
  EXPECT_EQ(no_exe.error().message, "No such file or directory (os error 2)");
}

// One bad endpoint rejects the whole list, even after a good one. An empty list is accepted, which
// lets a program without updates start normally.
TEST(Settings, EveryEndpointMustBeAnHttpsAddress) {
  struct Case {
    std::vector<std::string> endpoints;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"https://a.test/m.json"}, ""},
      {{}, ""},
      {{"http://a.test/m.json"}, "The configured updater endpoint must use a secure protocol like `https`."},
      {{"https://a.test/", "ftp://b.test/"}, "The configured updater endpoint must use a secure protocol like `https`."},
      {{"not an address"}, "relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto settings = read_settings(shell::UpdaterSettings{c.endpoints, "k"});
    // Success is turned into the empty string, so one comparison covers both the accepted and the
    // rejected cases.
    EXPECT_EQ(settings ? std::string() : settings.error().message, c.error) << ::testing::PrintToString(c.endpoints);
  }
  auto read = read_settings(shell::UpdaterSettings{{"https://a.test/m.json", "https://b.test/m.json"}, "k"});
  ASSERT_TRUE(read);
  // The order must be kept, since the check asks the endpoints one after another and stops at the
  // first that settles it.
  EXPECT_EQ(read->endpoints, (std::vector<url::Url>{address("https://a.test/m.json"), address("https://b.test/m.json")}));
  EXPECT_EQ(read->pubkey, "k");
}

}  // namespace
}  // namespace velmor::updates

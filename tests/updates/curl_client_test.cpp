// The libcurl client against a loopback update server (update_server.py) that serves
// https with the development certificate authority, behind a CONNECT proxy of its own,
// and misbehaves on request. Real sockets and threads; each wait has a deadline.
#include "updates/curl_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "base/oneshot.h"
#include "bundle_fixtures.h"
#include "platform/sim/sim.services.h"
#include "updates/download.h"
#include "updates/updater.h"

namespace velmor::updates {
namespace {

using namespace std::chrono_literals;

// The server, started once for the suite; it ends when our end of its stdin closes.
struct ServerProcess {
  pid_t pid = -1;
  // The write end of the server's stdin. Holding it open keeps the server running; if the test
  // process dies, the kernel closes it and the server ends too.
  int stdin_fd = -1;
  // The ports the server reports; zero until start() has read them.
  int https = 0, http = 0, proxy = 0;

  void start() {
    int in[2], out[2];
    // Close-on-exec keeps the pipes' original ends out of the server. If it inherited the write
    // end of its own stdin, it would never see that stdin close.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // dup2 leaves close-on-exec off on the copies, so descriptors 0 and 1 survive the exec while
      // the originals are closed by it.
      dup2(in[0], 0);
      dup2(out[1], 1);
      execlp("python3", "python3", VELMOR_UPDATE_SERVER, "--cert", VELMOR_DEV_SERVER_CERT, "--key",
             VELMOR_DEV_SERVER_KEY, static_cast<char*>(nullptr));
      // Reached only if the exec failed. _exit ends the child without running the parent's exit
      // handlers or flushing its copied buffers.
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the write end closed, a server that dies early gives end of file
    // to the read below instead of blocking it for good.
    close(out[1]);
    stdin_fd = in[1];
    FILE* from = fdopen(out[0], "r");
    ASSERT_NE(from, nullptr);
    // Blocks until the server prints its ports, as in "https 40001 http 40002 proxy 40003"; three
    // conversions mean that all of them arrived. The server must be listening by then, since the
    // tests connect without a retry.
    ASSERT_EQ(std::fscanf(from, "https %d http %d proxy %d", &https, &http, &proxy), 3) << "the server did not start";
    std::fclose(from);
  }
  void stop() {
    if (stdin_fd >= 0) close(stdin_fd);
    // The check matters: with a pid of -1 or 0, kill would signal a whole set of processes.
    // waitpid then reaps the child.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The ports are known only once SetUpTestSuite has run, so proxy_address() and site() must be
// called from inside tests and not from initialisers of globals.
ServerProcess server;

std::string proxy_address() { return "http://127.0.0.1:" + std::to_string(server.proxy); }
// An https address on the server, by a name its certificate covers; reached through the proxy.
std::string site(const std::string& path) {
  // With a CONNECT proxy the client passes the name on and does not look it up itself, so the name
  // need not resolve on this machine.
  return "https://site.velmor.test:" + std::to_string(server.https) + path;
}

struct CurlClientTest : ::testing::Test {
  static void SetUpTestSuite() { server.start(); }
  static void TearDownTestSuite() { server.stop(); }

  // The default proxy address is worked out at each call, after the server has started. The
  // default environment answers nothing, which keeps proxy variables of the machine running the
  // tests out of the results. Passing no proxy together with that environment gives a direct
  // connection.
  std::unique_ptr<CurlClient> client(std::optional<std::string> proxy = proxy_address(),
                                     Environment environment = [](const char*) { return std::nullopt; },
                                     std::string ca = VELMOR_DEV_CA_CERT) {
    CurlClient::Options options;
    options.ca_file = std::move(ca);
    options.proxy = std::move(proxy);
    options.environment = std::move(environment);
    auto made = CurlClient::create(std::move(options));
    EXPECT_TRUE(made) << made.error().message;
    return std::move(*made);
  }

  // The body limit is the manifest's, 8388608 bytes as the messages expected below show; the
  // download tests lift the limits they do not want.
  static HttpRequest request(const std::string& url, std::chrono::milliseconds limit = 10s) {
    HttpRequest r;
    r.url = url;
    r.headers = {{"Accept", "application/json"}};
    r.user_agent = "velmor-updater/6.0.3";
    r.time_limit = limit;
    r.max_body = manifest_max_bytes;
    return r;
  }

  // The result, waiting at most `deadline` of real time for it.
  static HttpResult fetch(HttpClient& http, HttpRequest r, std::chrono::seconds deadline = 20s) {
    // get() answers through a callback, so a oneshot channel carries the result back to the
    // waiting test. The sender is moved into the callback, and `mutable` is needed because sending
    // uses it up.
    auto [tx, rx] = rt::oneshot<HttpResult>();
    http.get(std::move(r), [tx = std::move(tx)](HttpResult result) mutable { std::move(tx).send(std::move(result)); });
    auto got = rx.wait_until(std::chrono::steady_clock::now() + deadline, rt::system_clock());
    // No answer turns into an error with a text of its own, so a hang shows up as a readable
    // failure. The default wait of 20 s is longer than the 10 s request limit, so the client's own
    // timeout is reported first.
    if (!got) return unexpected(Error{"<no answer in time>"});
    return std::move(*got);
  }

  // For failure messages: a success where an error was expected prints as "<status 200>".
  static std::string error_of(const HttpResult& r) { return r ? "<status " + std::to_string(r->status) + ">" : r.error().message; }
};

TEST_F(CurlClientTest, SendsTheUpdatersHeadersThroughTheProxy) {
  auto http = client();
  auto r = fetch(*http, request(site("/headers")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  // The server sends back the request's headers as JSON, with lower-case names.
  auto headers = Json::parse(r->body);
  EXPECT_EQ(headers["accept"], "application/json");
  EXPECT_EQ(headers["user-agent"], "velmor-updater/6.0.3");
  // The host is the site and not the proxy, as the request travels inside the tunnel.
  EXPECT_EQ(headers["host"], "site.velmor.test:" + std::to_string(server.https));
}

TEST_F(CurlClientTest, StatusesAndReasons) {
  auto http = client();
  // A 404 is still a result with a status and not an error; errors are for transfers that fail.
  // /redirect reports 200 because the client follows it and gives the status of the last answer.
  struct Case {
    std::string path;
    long status;
    std::string reason;
  } cases[] = {{"/manifest", 200, "OK"}, {"/204", 204, "No Content"}, {"/404", 404, "Not Found"},
               {"/redirect", 200, "OK"}};
  for (const auto& c : cases) {
    auto r = fetch(*http, request(site(c.path)));
    ASSERT_TRUE(r) << c.path << ": " << r.error().message;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->reason, c.reason) << c.path;
  }
}

TEST_F(CurlClientTest, RedirectsStayOnHttpsAndEnd) {
  auto http = client();
  auto to_http = fetch(*http, request(site("/redirect-to-http")));
  ASSERT_FALSE(to_http);
  // The redirect must fail as a transfer. Handing back the redirect's own status would be a
  // result, and the ASSERT above would stop the test.
  EXPECT_NE(to_http.error().message.find("http"), std::string::npos) << to_http.error().message;
  auto loop = fetch(*http, request(site("/redirect-loop")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message, "Maximum (10) redirects followed");
  // Never plain http, not even from a server reached directly.
  auto direct = client(std::nullopt);
  // The server does serve plain http on this port, so the refusal comes from the client.
  EXPECT_FALSE(fetch(*direct, request("http://127.0.0.1:" + std::to_string(server.http) + "/manifest")));
}

TEST_F(CurlClientTest, TlsIsVerified) {
  // The system's roots do not include the development authority; trusting it instead
  // (the development build's way) is the only thing that lets the same request through.
  auto untrusted = client(proxy_address(), [](const char*) { return std::nullopt; },
                          "/etc/ssl/certs/ca-certificates.crt");
  auto refused = fetch(*untrusted, request(site("/manifest")));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos) << refused.error().message;
  auto http = client();
  EXPECT_TRUE(fetch(*http, request(site("/manifest"))));

  // A name the certificate does not cover.
  const std::string wrong = "https://wrong.example:" + std::to_string(server.https) + "/manifest";
  auto mismatch = fetch(*http, request(wrong));
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().message.find("wrong.example"), std::string::npos) << mismatch.error().message;
}

// A path of the server's, and what the request for it fails with (in part or whole).
struct ServedFailure {
  std::string path;
  std::string says;
};

TEST_F(CurlClientTest, HostileBodiesEndWithinTheLimits) {
  auto http = client();
  // The first two run into the time limit, the last two into the size limit. The oversized bodies
  // have to reach 8 MiB within the 1500 ms, or the message would be a timeout.
  const ServedFailure cases[] = {
      {"/drip", "timed out"},
      {"/stall", "timed out"},
      {"/endless", "the response body is longer than 8388608 bytes"},
      {"/huge", "the response body is longer than 8388608 bytes"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = fetch(*http, request(site(c.path), 1500ms));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r) << c.path;
    EXPECT_NE(r.error().message.find(c.says), std::string::npos) << c.path << ": " << r.error().message;
    // Generous beside the 1500 ms limit, to allow for a slow machine while still catching a
    // request that ignores its limit.
    EXPECT_LT(took, 6s) << c.path;
  }
}

TEST_F(CurlClientTest, OneThreadCarriesManyRequests) {
  auto http = client();
  std::vector<rt::Receiver<HttpResult>> stalled;
  // The receivers are kept so that each stalled request can be checked for its own end later.
  for (int i = 0; i < 6; ++i) {
    auto [tx, rx] = rt::oneshot<HttpResult>();
    http->get(request(site("/stall"), 3s), [tx = std::move(tx)](HttpResult r) mutable { std::move(tx).send(std::move(r)); });
    stalled.push_back(std::move(rx));
  }
  // Six requests wait for a silent server; the seventh is answered meanwhile.
  const auto started = std::chrono::steady_clock::now();
  auto quick = fetch(*http, request(site("/manifest")));
  ASSERT_TRUE(quick) << quick.error().message;
  // The stalled requests last 3 s, so an answer within 2 s cannot have waited for them to time
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  for (auto& rx : stalled) {
    auto r = rx.wait_until(std::chrono::steady_clock::now() + 20s, rt::system_clock());
    // An answer has to arrive, and that answer has to be an error: a stalled request's callback is
    // run and not dropped while the client lives.
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
}

TEST_F(CurlClientTest, DestroyedWithRequestsInFlightDropsTheirCallbacks) {
  auto http = client();
  auto [tx, rx] = rt::oneshot<HttpResult>();
  http->get(request(site("/stall"), 60s), [tx = std::move(tx)](HttpResult r) mutable { std::move(tx).send(std::move(r)); });
  // The request could run for 60 s more, so the destructor has to abandon it instead of waiting.
  http.reset();
  // Asked without waiting: by the time the destructor has returned, the callback and the sender in
  // it must be destroyed already. `closed` tells this apart from a value and from a channel that
  // is merely still empty.
  auto r = rx.try_receive();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), rt::RecvError::closed);
}

TEST_F(CurlClientTest, ADownloadHandsItsPiecesOverWithTheDeclaredTotal) {
  auto http = client();
  auto r = request(site("/archive"));
  r.max_body = std::nullopt;
  std::string kept;
  // A set, so that one element at the end proves that each piece came with the same total, 262144
  // bytes.
  std::set<std::optional<std::uint64_t>> totals;
  // Captures the locals by reference, which works because the pieces come in while fetch() below
  // is still waiting.
  r.on_piece = [&](std::string_view piece, std::optional<std::uint64_t> total) {
    kept.append(piece);
    totals.insert(total);
    return true;
  };
  auto got = fetch(*http, r);
  ASSERT_TRUE(got) << got.error().message;
  // Pieces given to on_piece are not gathered in the body as well.
  EXPECT_EQ(got->body, "");
  ASSERT_EQ(kept.size(), 256u * 1024);
  EXPECT_EQ(static_cast<unsigned char>(kept[257]), 1);
  EXPECT_EQ(totals, (std::set<std::optional<std::uint64_t>>{256u * 1024}));

  // A piece the caller cannot keep ends the request.
  r.on_piece = [](std::string_view, std::optional<std::uint64_t>) { return false; };
  auto refused = fetch(*http, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the response body could not be kept");
}

// download_and_install against the server: the statuses, a body cut short and a body
// that trickles, each before anything is verified or written.
TEST_F(CurlClientTest, DownloadStatuses) {
  auto http = client();
  const ServedFailure cases[] = {
      {"/404", "`Download request failed with status: 404 Not Found`"},
      {"/cut", "transfer closed with 99000 bytes remaining to read"},
  };
  const test_support::TempFolder scratch;
  const std::filesystem::path bundle = scratch / "velmor";
  // An installed bundle for the update to name as its location. Both cases fail during the
  // download, so it is not replaced.
  testing::write_bundle(bundle, testing::release_files(InstalledShape::linux_layout, "6.0.3"));
  for (const auto& c : cases) {
    AvailableUpdate update;
    update.current_version = "6.0.3";
    update.download_url = *url::parse(site(c.path));
    update.install_location = bundle;
    update.running = testing::running_from(bundle / testing::layout_program);
    auto [tx, rx] = rt::oneshot<std::string>();
    download_and_install(update, *http, [](OnceFunction<void()>) { return false; }, BundleInstall{}, {},
                         [tx = std::move(tx)](expected<InstalledRelease, UpdaterError> r) mutable {
                           // Success and failure become one string, so an unexpected install shows
                           // up as "installed" in the comparison.
                           std::move(tx).send(r ? "installed" : r.error().message);
                         });
    auto got = rx.wait_until(std::chrono::steady_clock::now() + 20s, rt::system_clock());
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(*got, c.says) << c.path;
  }
  // The download's own low-speed rule, shortened: /drip sends 20 bytes a second.
  auto slow = request(site("/drip"), 0ms);
  // Takes the overall limit off, so only the low-speed rule can end the request. At 20 bytes a
  // second /drip stays far below the 1024 asked for.
  slow.time_limit = std::nullopt;
  slow.low_speed_limit = HttpRequest::LowSpeedLimit{1024, 1};
  const auto started = std::chrono::steady_clock::now();
  auto dripped = fetch(*http, slow);
  ASSERT_FALSE(dripped);
  EXPECT_NE(dripped.error().message.find("Operation too slow"), std::string::npos) << dripped.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The CONNECT targets the proxy has seen. Its log is plain http, which the client never
// speaks: asked over a socket of the test's own.
std::string proxy_log() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "<no socket>";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server.proxy));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Five seconds for each receive, so a silent server cannot hang the test.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string ask = "GET /log HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
    char buffer[4096];
    // Reads until the server closes the connection or a receive fails or times out; what has
    // arrived by then is kept.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t body = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 200") || body == std::string::npos) return "<" + answer + ">";
  // Skips the four bytes of the blank line that ends the headers.
  return answer.substr(body + 4);
}

TEST_F(CurlClientTest, TheProxyComesFromTheProcessVariablesOnly) {
  const std::string dead = "http://127.0.0.1:9";  // nothing listens on the discard port
  struct Case {
    const char* name;
    // The dead address shows which variable was used: if the wrong one won, the request would go
    // there and fail. With https_proxy live and HTTPS_PROXY dead, success means the lower-case
    // name was read first.
    std::map<std::string, std::string> variables;
    std::string url;
    // Kept apart from `ok`, because the direct requests fail on the certificate and their error
    // alone does not show which way they went.
    bool through_proxy;
    bool ok;
  } cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy_address()}}, site("/manifest"), true, true},
      {"https_proxy first", {{"https_proxy", proxy_address()}, {"HTTPS_PROXY", dead}}, site("/manifest"), true, true},
      {"ALL_PROXY", {{"ALL_PROXY", proxy_address()}}, site("/manifest"), true, true},
      {"an empty variable counts as unset", {{"https_proxy", ""}, {"all_proxy", proxy_address()}}, site("/manifest"),
       true, true},
      {"http_proxy is not for https", {{"http_proxy", dead}, {"HTTPS_PROXY", proxy_address()}}, site("/manifest"),
       true, true},
      // Direct to the server, which presents a certificate for other names: refused, but
      // not by the proxy, which never hears of it.
      {"NO_PROXY", {{"HTTPS_PROXY", proxy_address()}, {"NO_PROXY", "127.0.0.1"}},
       "https://127.0.0.1:" + std::to_string(server.https) + "/manifest", false, false},
      {"no variables: direct", {}, "https://127.0.0.1:" + std::to_string(server.https) + "/manifest", false, false},
  };
  for (const auto& c : cases) {
    // No proxy option is given, so the client has to consult the environment. The lambda refers to
    // `c`, which outlives the client made in the same iteration.
    auto http = client(std::nullopt, [&c](const char* name) -> std::optional<std::string> {
      auto it = c.variables.find(name);
      if (it == c.variables.end()) return std::nullopt;
      return it->second;
    });
    const std::string before = proxy_log();
    auto r = fetch(*http, request(c.url));
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.name << ": " << error_of(r);
    // The log is compared as a whole before and after, so a repeated target still counts, as each
    // CONNECT adds to it.
    EXPECT_EQ(proxy_log() != before, c.through_proxy) << c.name;
  }
  // For plain http the upper-case name is ignored: under CGI, a request's own Proxy header arrives
  // as HTTP_PROXY, so a stranger could choose the proxy.
  EXPECT_EQ(proxy_from_environment("http", [](const char* name) -> std::optional<std::string> {
              if (std::string_view(name) == "HTTP_PROXY") return "http://from-a-header";
              return std::nullopt;
            }).proxy,
            "");
}

// The whole check against the server: statuses across several endpoints.
TEST_F(CurlClientTest, CheckAcrossEndpoints) {
  auto http = client();
  sim::ProcessInfo process;
  struct Case {
    // Tried in order. A 404, a timeout or an oversized body moves on to the next endpoint; a 204
    // ends the check with "no update", and a body that cannot be decoded ends it with an error,
    // although /manifest would have answered.
    std::vector<std::string> paths;
    // When no endpoint gives a release, a failed transfer is what gets reported, even if a 404
    // follows it: /stall then /404 gives the timeout. The general message appears when there were
    // only bad statuses.
    std::string outcome;
  } cases[] = {
      {{"/404", "/manifest"}, "update 6.0.4"},
      {{"/204", "/manifest"}, "no update"},
      {{"/not-json", "/manifest"}, "error decoding response body"},
      {{"/manifest-as-text"}, "update 6.0.4"},
      {{"/stall", "/404"}, "Operation timed out"},
      {{"/stall", "/manifest"}, "update 6.0.4"},
      {{"/endless", "/404"}, "the response body is longer than"},
      {{"/deep", "/manifest"}, "error decoding response body: nesting deeper than 128 levels"},
      {{"/404", "/404"}, "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    Settings settings;
    for (const auto& p : c.paths) settings.endpoints.push_back(*url::parse(site(p)));
    // With 1500 ms a stalled endpoint gives way to the next one well inside the 20 s wait below.
    auto updater = build_updater(settings, 1500ms, RunningProgram{"6.0.3", process}, *http);
    ASSERT_TRUE(updater);
    auto [tx, rx] = rt::oneshot<std::string>();
    check_for_update(*updater, [tx = std::move(tx)](CheckOutcome outcome) mutable {
      // Three outcomes in one string: an error's message, an empty success as "no update", or the
      // version offered.
      std::move(tx).send(!outcome ? outcome.error().message : !*outcome ? "no update" : "update " + (*outcome)->version);
    });
    auto got = rx.wait_until(std::chrono::steady_clock::now() + 20s, rt::system_clock());
    ASSERT_TRUE(got) << c.paths[0];
    // Only the beginning is compared, since some messages go on with details such as elapsed times
    // that change from run to run.
    EXPECT_TRUE(got->starts_with(c.outcome)) << c.paths[0] << ": " << *got;
  }
}

}  // namespace
}  // namespace velmor::updates

/*
 * Runs HTTP GET requests on one background thread per client, through libcurl's multi interface. A
 * request enters from the caller's thread through a mutex-guarded queue, and a wakeup makes the
 * client thread take it over, configure an easy handle and add that to the multi handle. Libcurl
 * then feeds headers and body to two callbacks that fill the request's Transfer; when the exchange
 * ends, the Transfer becomes a result and its callback runs on the same thread. Apart from the
 * queue and the stop flag, transfer state belongs to that thread until the destructor has joined
 * it.
 */
#include "updates/curl_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/diagnostics.h"
#include "base/sequence_checker.h"

namespace velmor::updates {
namespace {

// A long, because curl_easy_setopt is variadic and reads this option as one; an int would be
// passed wrongly.
constexpr long max_redirects = 10;

// Everything one request needs, from queueing to its callback. Libcurl holds raw pointers into it
// (callback data, error buffer, header list), so it stays at one heap address while its unique_ptr
// moves from queue to map to finish.
struct Transfer {
  HttpRequest request;
  OnceFunction<void(HttpResult)> done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  std::size_t received = 0;  // of the current response's body
  std::optional<std::string> failure;  // ours, when a callback stopped the transfer
  char error[CURL_ERROR_SIZE] = {};

  // The easy handle goes first, as it still refers to the header list.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

size_t on_header(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size);
  // "HTTP/1.1 404 Not Found\r\n"; each redirect brings a status line of its own.
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // For "HTTP/1.1 404 Not Found" the spaces found are at 8 and 12, so the reason is the text
    // from 13. Without a second space the reason stays empty, and finish fills it in from the
    // status.
    const size_t code = line.find(' ');
    const size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    t->response.reason = reason == std::string_view::npos ? std::string() : std::string(line.substr(reason + 1));
    // What was gathered so far belonged to an earlier response, so neither its body nor its length
    // may count towards this one.
    t->response.body.clear();
    t->received = 0;
  }
  return size;
}

size_t on_body(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Checked before the piece is kept: with a limit of 100 and 90 received, a piece of 10 passes
  // and one of 11 ends the transfer.
  if (t->request.max_body && t->received + size > *t->request.max_body) {
    t->failure = "the response body is longer than " + std::to_string(*t->request.max_body) + " bytes";
    return 0;  // libcurl ends the transfer with a write error
  }
  t->received += size;
  if (!t->request.on_piece) {
    t->response.body.append(data, size);
    return size;
  }
  // Stays negative when the server gave no length; the piece callback then gets nullopt.
  curl_off_t total = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  if (!t->request.on_piece(std::string_view(data, size),
                           total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt)) {
    t->failure = "the response body could not be kept";
    return 0;
  }
  return size;
}

bool global_init() {
  // A static local is initialised once even when threads race here, and a failure is remembered
  // rather than retried.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::string scheme_of(std::string_view url) {
  const size_t colon = url.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(url.substr(0, colon));
}

}  // namespace

Environment process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

ProxyChoice proxy_from_environment(std::string_view scheme, const Environment& environment) {
  auto first = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (auto value = environment(name); value && !value->empty()) return *value;
    }
    return std::string();
  };
  ProxyChoice choice;
  choice.proxy = scheme == "https" ? first({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                   : first({"http_proxy", "all_proxy", "ALL_PROXY"});
  choice.no_proxy = first({"no_proxy", "NO_PROXY"});
  return choice;
}

struct CurlClient::State {
  Options options;
  CURLM* multi = nullptr;
  std::mutex mutex;
  bool stopping = false;                               // guarded by mutex
  std::deque<std::unique_ptr<Transfer>> incoming;      // guarded by mutex
  std::map<CURL*, std::unique_ptr<Transfer>> running;  // the client thread's own
  SequenceChecker running_owner;                       // the client thread, once it runs
  std::thread thread;

  ~State() {
    // The client thread has been joined (or never ran): what it owned is ours now.
    running.clear();
    incoming.clear();
    // Comes after both clears, since the easy handles they free must be gone before the multi
    // handle.
    if (multi) curl_multi_cleanup(multi);
  }

  // Sets up the easy handle; false when libcurl refuses.
  bool prepare(Transfer& t) {
    t.easy = curl_easy_init();
    if (!t.easy) return false;
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    // Only https, redirects included; the peer and its name are always verified.
    const char* protocols = "https";
    for (const auto& [name, value] : r.headers) t.headers = curl_slist_append(t.headers, (name + ": " + value).c_str());
    const ProxyChoice proxy = options.proxy ? ProxyChoice{*options.proxy, ""}
                                            : proxy_from_environment(scheme_of(r.url), options.environment);
    // The chain stops at the first refused option. Both proxy options are set even when nothing
    // was chosen, because libcurl would otherwise consult the environment itself. NOSIGNAL keeps
    // libcurl from using signals, which are unsafe in a threaded program.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_MAXREDIRS, max_redirects) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_USERAGENT, r.user_agent.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PRIVATE, &t) == CURLE_OK;
    if (ok && options.ca_file) ok = curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
    if (ok && r.low_speed_limit) {
      ok = curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, r.low_speed_limit->bytes_per_second) == CURLE_OK &&
           curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.low_speed_limit->seconds) == CURLE_OK;
    }
    if (ok && r.time_limit) {
      ok = curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.time_limit->count())) == CURLE_OK;
    }
    return ok;
  }

  // Our own failure text wins over libcurl's code, which would only report a write error when a
  // callback stopped the transfer. An HTTP error status such as 404 is still a result, left for
  // the caller to judge.
  static void finish(std::unique_ptr<Transfer> t, CURLcode code) {
    HttpResult result = unexpected(Error{});
    if (t->failure) {
      result = unexpected(Error{*t->failure});
    } else if (code != CURLE_OK) {
      result = unexpected(Error{t->error[0] ? std::string(t->error) : std::string(curl_easy_strerror(code))});
    } else {
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
      if (t->response.reason.empty()) t->response.reason = reason_phrase(t->response.status);
      result = std::move(t->response);
    }
    // Taken out first so that the Transfer and its handle are freed before the callback runs.
    auto done = std::move(t->done);
    t.reset();
    // An exception leaving the client thread would terminate the process.
    try {
      std::move(done)(std::move(result));
    } catch (const std::exception& e) {
      diag(std::string("update request callback failed: ") + e.what());
    } catch (...) {
      diag("update request callback failed");
    }
  }

  void start(std::unique_ptr<Transfer> t) {
    if (!prepare(*t) || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      t->failure = "the HTTP client could not start the request";
      finish(std::move(t), CURLE_FAILED_INIT);
      return;
    }
    // Read before the move below, which leaves t empty.
    CURL* easy = t->easy;
    running_owner.check("CurlClient::State::start");
    running.emplace(easy, std::move(t));
  }

  void loop() {
    running_owner.check("CurlClient::State::loop");
    for (;;) {
      // The queue is emptied under the lock but worked through outside it, so a callback run by
      // finish can call get without deadlocking.
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        fresh.swap(incoming);
      }
      for (auto& t : fresh) start(std::move(t));
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        // Copied out now, because the message does not survive curl_multi_remove_handle.
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi, easy);
        auto it = running.find(easy);
        if (it == running.end()) continue;
        auto t = std::move(it->second);
        running.erase(it);
        finish(std::move(t), code);
      }
      // Sleeps until there is socket activity, a timeout or a wakeup. A wakeup sent before this
      // call makes it return at once, so a request queued since the swap is not left waiting.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Detaches the unfinished transfers; State's destructor then frees them without running their
    // callbacks.
    for (auto& [easy, t] : running) curl_multi_remove_handle(multi, easy);
  }
};

CurlClient::CurlClient(std::unique_ptr<State> state) : state_(std::move(state)) {}

expected<std::unique_ptr<CurlClient>, Error> CurlClient::create(Options options) {
  if (!global_init()) return fail("the HTTP client could not be initialised");
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->multi = curl_multi_init();
  if (!state->multi) return fail("the HTTP client could not be initialised");
  // The thread keeps this raw pointer, which stays valid when the unique_ptr moves into the
  // client.
  State* s = state.get();
  try {
    s->thread = std::thread([s] { s->loop(); });
  } catch (const std::system_error& e) {
    return fail(std::string("the HTTP client could not start its thread: ") + e.what());
  }
  return std::unique_ptr<CurlClient>(new CurlClient(std::move(state)));
}

// The wakeup spares the join a wait for the poll to time out, and the join must finish before
// state_ is freed.
CurlClient::~CurlClient() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  curl_multi_wakeup(state_->multi);
  state_->thread.join();
}

void CurlClient::get(HttpRequest request, OnceFunction<void(HttpResult)> done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->incoming.push_back(std::move(t));
  }
  curl_multi_wakeup(state_->multi);
}

}  // namespace velmor::updates

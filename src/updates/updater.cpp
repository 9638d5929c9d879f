/*
 * Turns the settings into an updater and runs one check as a chain of callbacks. Endpoints are
 * asked one after another until an answer settles the matter. A readable manifest is then matched
 * to this machine's platform keys, compared with the running version and held against the claims
 * in its signature before an update is reported. The run's own object carries the position, the
 * last remembered error and the manifest, and lives on in the pending request's callback.
 */
#include "updates/updater.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/error.h"
#include "updates/release_claims.h"

namespace velmor::updates {
namespace {

// The version as it goes into an address: control characters, "+" and every byte
// outside ASCII percent-encoded.
std::string encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : version) {
    // Plain char may be signed: a byte such as 0xC3 would then be negative, and its shifted value
    // would index before the start of `hex`.
    const auto byte = static_cast<unsigned char>(c);
    // Build metadata brings the "+": 1.2.0+5 becomes 1.2.0%2B5, because many servers read a bare
    // "+" in a query as a space.
    if (byte < 0x20 || byte == 0x7F || byte == '+' || byte >= 0x80) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// expanded again. `from` must not be empty, or the loop would find a match at every step and never
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// HTTP header names ignore case, so "accept" among the extra headers counts as "Accept".
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string user_agent_for(const std::string& version) { return "velmor-updater/" + version; }

UpdaterError decoding_error(std::string_view reader_text) {
  return UpdaterError{UpdaterErrorKind::json, "error decoding response body: " + std::string(reader_text)};
}

// One pass over the endpoints. Each answer continues it; it ends in `done` exactly once.
class CheckRun : public std::enable_shared_from_this<CheckRun> {
 public:
  CheckRun(Updater updater, OnceFunction<void(CheckOutcome)> done)
      : updater_(std::move(updater)), done_(std::move(done)) {}

  void ask_next() {
    if (next_ == updater_.endpoints.size()) return conclude();
    auto address = manifest_address(updater_.endpoints[next_++], updater_);
    // An address that cannot be built ends the whole check, even with endpoints left to ask.
    if (!address) return finish(unexpected(std::move(address).error()));
    // The callback's shared pointer keeps the run alive while the request is out.
    updater_.http->get(request_for(*address), [self = shared_from_this()](HttpResult result) {
      self->judge(std::move(result));
    });
  }

 private:
  HttpRequest request_for(const url::Url& address) const {
    HttpRequest request = update_request(address.href(), updater_.transport, updater_.current_version.to_string(),
                                         "application/json");
    // Each request gets the full limit, so a check over three endpoints may take up to three times
    // as long.
    request.time_limit = updater_.time_limit;
    request.low_speed_limit = updater_.low_speed_limit;
    request.max_body = manifest_max_bytes;
    return request;
  }

  void judge(HttpResult result) {
    if (!result) {
      // Only the latest such error is kept; it is reported if no later endpoint settles the check.
      remembered_ = UpdaterError{UpdaterErrorKind::network, std::move(result).error().message};
      return ask_next();
    }
    const long status = result->status;
    // Such a status leaves no error of its own: a network failure followed by a 404 reports the
    // network failure, while 404s alone end in release_not_found.
    if (status < 200 || status > 299) return ask_next();
    if (status == 204) return finish(std::optional<AvailableUpdate>());
    auto json = parse_manifest_json(result->body);
    // A body that is not JSON ends the check here, whereas JSON that is not a usable manifest lets
    // the next endpoint try.
    if (!json) return finish(unexpected(decoding_error(json.error())));
    auto manifest = read_manifest(std::move(*json));
    if (!manifest) {
      remembered_ = std::move(manifest).error();
      return ask_next();
    }
    // conclude() looks at the remembered error first, so one left from an earlier endpoint would
    // hide this manifest.
    remembered_.reset();
    manifest_ = std::move(*manifest);
    conclude();
  }

  void conclude() {
    if (remembered_) return finish(unexpected(std::move(*remembered_)));
    if (!manifest_) return finish(unexpected(UpdaterError::release_not_found()));
    // Picked before the versions are compared, so a manifest without this platform is an error
    // even when it offers nothing newer.
    auto release = pick_release(*manifest_, updater_.platform_keys());
    if (!release) return finish(unexpected(std::move(release).error()));
    if (!moves_forward(manifest_->version, updater_.current_version)) return finish(std::optional<AvailableUpdate>());
    // Before anything is offered or fetched: a server must not pass off one signed
    // release as another (an older one, another platform's) under this version.
    const OfferedRelease offered{manifest_->version, updater_.current_version, release->platforms};
    if (auto claims = check_signed_release(release->asset.signature, offered); !claims) {
      return finish(unexpected(std::move(claims).error()));
    }
    AvailableUpdate update;
    update.version = manifest_->version.to_string();
    update.current_version = updater_.current_version.to_string();
    update.notes = std::move(manifest_->notes);
    update.pub_date = std::move(manifest_->pub_date);
    update.download_url = std::move(release->asset.url);
    update.signature = std::move(release->asset.signature);
    update.signed_platforms = std::move(release->platforms);
    update.raw_json = std::move(manifest_->raw);
    update.transport = updater_.transport;
    update.install_location = updater_.install_location;
    update.installed_shape = updater_.installed_shape;
    update.running = updater_.running;
    finish(std::optional<AvailableUpdate>(std::move(update)));
  }

  void finish(CheckOutcome outcome) {
    if (done_) std::move(done_)(std::move(outcome));
  }

  Updater updater_;
  OnceFunction<void(CheckOutcome)> done_;
  size_t next_ = 0;
  std::optional<UpdaterError> remembered_;
  std::optional<Manifest> manifest_;
};

}  // namespace

std::vector<std::string> Updater::platform_keys() const {
  return {release_platform_key(target, arch, bundle_type), release_platform_key(target, arch)};
}

std::string Updater::user_agent() const { return user_agent_for(current_version.to_string()); }

HttpRequest update_request(std::string url, const TransportSettings& transport, const std::string& current_version,
                           std::string_view accept) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = transport.headers;
  const bool has_accept = std::any_of(request.headers.begin(), request.headers.end(),
                                      [](const auto& header) { return same_name(header.first, "Accept"); });
  if (!has_accept) request.headers.emplace_back("Accept", std::string(accept));
  request.user_agent = user_agent_for(current_version);
  return request;
}

expected<Updater, UpdaterError> build_updater(const Settings& settings, std::optional<std::chrono::milliseconds> limit,
                                              const RunningProgram& program, HttpClient& http) {
  if (settings.endpoints.empty()) return unexpected(UpdaterError::no_endpoints());
  VELMOR_TRY(auto running, running_file(program.process));
  // Needs running.path, so `running` is moved into the updater only afterwards.
  VELMOR_TRY(auto location, install_location_for(running.path, this_platform_shape));
  auto version = semver::parse(program.version);
  if (!version) return unexpected(UpdaterError{UpdaterErrorKind::version, std::move(version).error()});

  Updater updater;
  updater.endpoints = settings.endpoints;
  updater.current_version = std::move(*version);
  updater.time_limit = limit;
  updater.install_location = std::move(location);
  updater.running = std::move(running);
  updater.transport.pubkey = settings.pubkey;
  updater.http = &http;
  return updater;
}

expected<url::Url, UpdaterError> manifest_address(const url::Url& endpoint, const Updater& updater) {
  const std::string version = encode_version(updater.current_version.to_string());
  std::string text = endpoint.href();
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version}, {"target", updater.target}, {"arch", updater.arch},
      {"bundle_type", updater.bundle_type}};
  // Braces in a path are already percent-encoded in the normalised address; in a query
  // they are not, so both spellings are replaced, the encoded ones first.
  for (const auto& [name, value] : values) replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values) replace_all(text, "{{" + std::string(name) + "}}", value);
  // Parsed again because the inserted values may have made the text an invalid address.
  auto address = url::parse(text);
  if (!address) return unexpected(UpdaterError{UpdaterErrorKind::address, address.error().message});
  return std::move(*address);
}

// The run takes a copy of `updater`, so the caller's may go at once; the HttpClient it points to
// may not.
void check_for_update(const Updater& updater, OnceFunction<void(CheckOutcome)> done) {
  std::make_shared<CheckRun>(updater, std::move(done))->ask_next();
}

}  // namespace velmor::updates

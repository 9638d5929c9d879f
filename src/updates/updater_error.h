// The updater's failures: a kind that callers can branch on, and the message text that
// the log lines and the page's replies carry word for word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor::updates {

enum class UpdaterErrorKind {
  no_endpoints,           // the settings name no manifest address
  insecure_endpoint,      // an endpoint that is not https (settings refused at start-up)
  extract_path,           // the install location cannot be determined
  release_not_found,      // no endpoint gave a usable manifest
  target_not_found,       // none of this machine's platform keys in the manifest
  missing_url,            // flat manifest without "url"
  missing_signature,      // flat manifest without "signature"
  invalid_pub_date,       // "pub_date" is not RFC 3339
  minisign_encoding,      // key or signature text of the wrong shape
  signature_mismatch,     // the signature does not verify
  different_key,          // signed with another key than the one provided
  unsupported_algorithm,  // algorithm bytes other than "Ed" and "ED"
  base64,                 // the key or signature text is not base64
  signature_not_text,     // the signature decodes from base64 but not to UTF-8 text
  release_mismatch,       // the signature names another release than the one offered
  release_shape,          // the unpacked release is not this platform's program at the offered version
  download_status,        // the archive's download answered outside 200 to 299
  network,                // the HTTP client's own failures
  json,                   // the body is not JSON, or the manifest not as expected
  address,                // an address that does not parse
  version,                // a version that is not semantic
  io,                     // the operating system's failures
};

struct UpdaterError {
  UpdaterErrorKind kind;
  std::string message;

  // The fixed texts.
  static UpdaterError no_endpoints();
  static UpdaterError insecure_endpoint();
  static UpdaterError extract_path();
  static UpdaterError release_not_found();
  // `keys`: the platform keys that were tried, in order.
  static UpdaterError target_not_found(const std::vector<std::string>& keys);
  static UpdaterError missing_url();
  static UpdaterError missing_signature();
  static UpdaterError invalid_pub_date(std::string_view date_error);
  static UpdaterError minisign_encoding();
  static UpdaterError signature_mismatch();
  static UpdaterError different_key();
  static UpdaterError unsupported_algorithm();
  static UpdaterError signature_not_text(std::string_view signature);
  // `status` and `reason`, e.g. 404 and "Not Found".
  static UpdaterError download_status(long status, std::string_view reason);
};

// A name from outside (an archive entry, a path) as messages show it: in double quotes
// and JSON-escaped, so that a message stays one line whatever the name holds.
std::string quoted_name(std::string_view name);

}  // namespace velmor::updates

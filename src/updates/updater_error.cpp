/*
 * Builds the updater errors that have a fixed wording, each pairing the kind callers branch on
 * with the finished message, so that a text is set in one place. Some are constants; others put
 * the caller's keys, status, date error or signature into the sentence. The last function makes
 * names from outside fit for such a message.
 */
#include "updates/updater_error.h"

#include <nlohmann/json.hpp>

namespace velmor::updates {

using Kind = UpdaterErrorKind;

UpdaterError UpdaterError::no_endpoints() { return {Kind::no_endpoints, "Updater does not have any endpoints set."}; }

UpdaterError UpdaterError::insecure_endpoint() {
  return {Kind::insecure_endpoint, "The configured updater endpoint must use a secure protocol like `https`."};
}

UpdaterError UpdaterError::extract_path() {
  return {Kind::extract_path, "Failed to determine updater package extract path."};
}

UpdaterError UpdaterError::release_not_found() {
  return {Kind::release_not_found, "Could not fetch a valid release JSON from the remote"};
}

// Two keys a and b come out as `["a", "b"]`, and an empty list as `[]`.
UpdaterError UpdaterError::target_not_found(const std::vector<std::string>& keys) {
  std::string list = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += '"' + keys[i] + '"';
  }
  list += ']';
  return {Kind::target_not_found,
          "None of the fallback platforms `" + list + "` were found in the response `platforms` object"};
}

UpdaterError UpdaterError::missing_url() {
  return {Kind::missing_url, "the `url` field was not set on the updater response"};
}

UpdaterError UpdaterError::missing_signature() {
  return {Kind::missing_signature, "the `signature` field was not set on the updater response"};
}

UpdaterError UpdaterError::invalid_pub_date(std::string_view date_error) {
  return {Kind::invalid_pub_date, "invalid value for `pub_date`: " + std::string(date_error)};
}

UpdaterError UpdaterError::minisign_encoding() { return {Kind::minisign_encoding, "Invalid encoding in minisign data"}; }

UpdaterError UpdaterError::signature_mismatch() {
  return {Kind::signature_mismatch, "The signature verification failed"};
}

UpdaterError UpdaterError::different_key() {
  return {Kind::different_key, "The signature was created with a different key than the one provided"};
}

UpdaterError UpdaterError::unsupported_algorithm() {
  return {Kind::unsupported_algorithm, "This signature algorithm is not supported by this implementation"};
}

// The given text is repeated in full, so the message grows with it.
UpdaterError UpdaterError::signature_not_text(std::string_view signature) {
  return {Kind::signature_not_text, "the signature \"" + std::string(signature) +
                                        "\" cannot be decoded as base64 text: it must be the contents of the "
                                        "signature file, as a string"};
}

// The backticks belong to the message: 404 with "Not Found" gives `Download request failed with
// status: 404 Not Found`, backticks included.
UpdaterError UpdaterError::download_status(long status, std::string_view reason) {
  return {Kind::download_status,
          "`Download request failed with status: " + std::to_string(status) + " " + std::string(reason) + "`"};
}

std::string quoted_name(std::string_view name) {
  return nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmor::updates

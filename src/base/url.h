// Web addresses as browsers read them (the WHATWG URL Standard): the basic URL
// parser, the serializer and the getters of the URL API. The web view, the
// bridge and the updater all compare and route addresses, and they must agree
// with the page's own `new URL(...)` on every address, so nothing here is
// "close enough": the conformance tests hold it to the browsers' shared suite.
//
// Input is UTF-8; bytes that are not valid UTF-8 read as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace velmor::url {

struct ParseError {
  std::string message;  // short English text for logs, e.g. "invalid port number"
};

class Url {
 public:
  Url() = default;

  // The URL record.
  const std::string& scheme() const { return scheme_; }  // without ':'
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }  // empty when none
  // Serialized host (IPv6 in brackets); nullopt = no host, "" = empty host.
  const std::optional<std::string>& host() const { return host_; }
  // nullopt when absent or the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  const std::string& path() const { return path_; }  // serialized path
  const std::optional<std::string>& query() const { return query_; }        // without '?'
  const std::optional<std::string>& fragment() const { return fragment_; }  // without '#'
  bool is_special() const { return special_; }

  // The URL API getters. href() is kept serialized, so it costs nothing.
  const std::string& href() const { return href_; }
  std::string protocol() const { return scheme_ + ':'; }
  std::string host_and_port() const;  // the "host" getter
  std::string hostname() const { return host_ ? *host_ : std::string(); }
  std::string port_string() const { return port_ ? std::to_string(*port_) : std::string(); }
  const std::string& pathname() const { return path_; }
  std::string search() const;
  std::string hash() const;
  // "null" for an opaque origin. A blob: address has the origin of the address
  // inside it when that one is http(s) (or file, whose origin is opaque).
  std::string origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Parses `input`, relative to `base` when given.
expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The Standard's "domain to ASCII": UTS #46 processing (non-transitional, bidi
// and joiner checks), then the forbidden-code-point check. An all-ASCII domain
// is only lower-cased, as browsers do (its "xn--" labels are not re-checked).
// `be_strict` adds the STD3 rules, the hyphen rules and the DNS length limits,
// and always goes through UTS #46.
expected<std::string, ParseError> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace velmor::url

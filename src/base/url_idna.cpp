// Domain to ASCII. ICU does the UTS #46 work; what the URL Standard asks on
// top (no hyphen or DNS length rules unless strict, the forbidden code points)
// is done here.
#include <unicode/uidna.h>

#include <climits>

#include "base/error.h"
#include "base/url_internal.h"

namespace velmor::url::detail {
namespace {

ParseError error(const char* message) { return ParseError{message}; }

// UTS #46 objects are immutable once opened and ICU allows concurrent use.
const UIDNA* uts46(bool strict) {
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  static const UIDNA* const strict_idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return strict ? strict_idna : lenient;
}

// With CheckHyphens and VerifyDnsLength off, ICU's reports of these are not
// errors.
constexpr uint32_t kLenientIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

expected<void, ParseError> run_uts46(std::string_view domain, bool be_strict, std::string& out) {
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return unexpected(error("IDNA unavailable"));
  if (domain.size() > INT32_MAX / 4) return unexpected(error("domain too long"));
  out.resize(domain.size() < 64 ? 256 : domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return unexpected(error("invalid domain"));
    const uint32_t errors = info.errors & (be_strict ? ~0u : ~kLenientIgnored);
    if (errors != 0) return unexpected(error("invalid domain"));
    out.resize(static_cast<size_t>(length));
    return {};
  }
  return unexpected(error("invalid domain"));
}

}  // namespace

expected<void, ParseError> domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out) {
  if (!be_strict) {
    // UTS #46 maps ASCII to itself apart from upper case. Labels that are
    // already ACE ("xn--...") are not decoded and checked either: browsers
    // take an all-ASCII host as it is, and the shared test suite expects
    // "xn--a" and "xn--1ug.example" back unchanged. So an ASCII domain only
    // needs lower-casing and the forbidden-code-point check, and ICU is left
    // to domains with something non-ASCII in them.
    out.resize(domain.size());
    uint8_t forbidden = 0;
    size_t i = 0;
    for (; i < domain.size(); ++i) {
      const auto c = static_cast<unsigned char>(domain[i]);
      if (c >= 0x80) break;
      forbidden |= kHostTable[c];
      out[i] = ascii_lower(static_cast<char>(c));
    }
    if (i == domain.size()) {
      if (out.empty()) return unexpected(error("empty host"));
      if (forbidden & kForbiddenDomain) return unexpected(error("invalid domain character"));
      return {};
    }
  }
  auto mapped = run_uts46(domain, be_strict, out);
  if (!mapped) return mapped;
  if (out.empty()) return unexpected(error("empty host"));
  for (char c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || is_forbidden_domain_code_point(b)) return unexpected(error("invalid domain character"));
  }
  return {};
}

}  // namespace velmor::url::detail

namespace velmor::url {

expected<std::string, ParseError> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string out;
  VELMOR_TRY_STATUS(detail::domain_to_ascii_into(domain, be_strict, out));
  return out;
}

}  // namespace velmor::url

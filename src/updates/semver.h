// Semantic versions (Semantic Versioning 2.0.0 syntax) and the order in which the
// updater ranks releases: Semantic Versioning's precedence, with build metadata breaking
// the ties that Semantic Versioning leaves, so that two different versions are never
// equal and a rebuild with added metadata counts as newer.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace velmor::updates::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, without the "-"
  std::vector<std::string> build;  // build identifiers, without the "+"

  // major.minor.patch, then "-" and the pre-release identifiers and "+" and the build
  // identifiers when present.
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// The whole text must be one version: no leading "v", no white space. Fails with the
// parser's text, e.g. "invalid leading zero in minor version number".
expected<Version, std::string> parse(std::string_view text);

}  // namespace velmor::updates::semver

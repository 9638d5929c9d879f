// What this program's releases are built for. The platform keys of the manifest are made
// of these ("linux-x86_64-app", then "linux-x86_64"); the publisher's tool signs and
// lists a release under the first, so that it names what the client will look for.
#pragma once

#include <string>
#include <string_view>

namespace velmor::updates {

#if defined(__APPLE__)
inline constexpr std::string_view release_target = "darwin";
#else
inline constexpr std::string_view release_target = "linux";
#endif
// The processor this build runs on: an arm64 build must never be offered an x86_64
// release, nor the other way round.
#if defined(__x86_64__)
inline constexpr std::string_view release_arch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view release_arch = "aarch64";
#else
#error "no release architecture is known for this processor"
#endif
inline constexpr std::string_view release_bundle_type = "app";

// A platform key of the manifest: "<target>-<arch>-<bundle type>" (the one a release is
// signed for), or the plainer "<target>-<arch>" tried after it.
inline std::string release_platform_key(std::string_view target, std::string_view arch, std::string_view bundle_type) {
  return std::string(target) + "-" + std::string(arch) + "-" + std::string(bundle_type);
}
inline std::string release_platform_key(std::string_view target, std::string_view arch) {
  return std::string(target) + "-" + std::string(arch);
}

}  // namespace velmor::updates

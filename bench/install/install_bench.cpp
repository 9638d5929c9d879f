// velmor-install-bench: the update install's own code on a release archive, for
// bench/install/run.
//
//   velmor-install-bench unpack ARCHIVE FOLDER
//       reads ARCHIVE into memory, as the install holds a download, and unpacks it into
//       FOLDER (existing, empty) with unpack_bundle_archive
//   velmor-install-bench install URL SIGNATURE PUBKEY BUNDLE CA PROXY
//       the whole install of download_and_install: URL (https on a development host,
//       served by the loopback dev server at PROXY with a certificate of the authority
//       in CA, as the dev build reaches it) fetched by the libcurl client, verified
//       against SIGNATURE (the .minisig file) and PUBKEY (the setting's base64 text),
//       and put in the place of BUNDLE, unpacked beside it; then prints
//       "peak_rss_kib N" and "before_kib N", the process's peak resident memory and its
//       size before the download
//
// Exit 0, or 1 with the error on standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/url.h"
#include "platform/folders.h"
#include "updates/archive_unpack.h"
#include "updates/base64.h"
#include "updates/curl_client.h"
#include "updates/download.h"

namespace {

using namespace velmor;
using namespace velmor::updates;

std::string read_whole(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

long peak_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

int unpack(const char* archive_path, const char* folder) {
  const std::string archive = read_whole(archive_path);
  auto unpacked = unpack_bundle_archive(
      {reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()}, folder);
  if (!unpacked) {
    std::fprintf(stderr, "%s\n", unpacked.error().message.c_str());
    return 1;
  }
  return 0;
}

int install(const char* url, const char* signature_path, const char* pubkey_path, const char* bundle, const char* ca,
            const char* proxy) {
  auto http = CurlClient::create({.ca_file = ca, .proxy = proxy});
  if (!http) {
    std::fprintf(stderr, "%s\n", http.error().message.c_str());
    return 1;
  }
  auto address = url::parse(url);
  if (!address) {
    std::fprintf(stderr, "not an address: %s\n", url);
    return 1;
  }
  AvailableUpdate update;
  update.version = "6.0.4";
  update.current_version = "6.0.3";
  update.download_url = *address;
  update.signature = encode_base64(read_whole(signature_path));
  update.transport.pubkey = read_whole(pubkey_path);
  while (!update.transport.pubkey.empty() && update.transport.pubkey.back() == '\n') update.transport.pubkey.pop_back();
  update.install_location = bundle;
  // As bench/install/run signs it.
  update.signed_platforms = {"darwin-aarch64-app"};
  // The bench stands in for the program inside the bundle it replaces.
  update.installed_shape = InstalledShape::app_bundle;
  const std::filesystem::path program = std::filesystem::path(bundle) / "Contents/MacOS/velmor";
  struct stat program_file {};
  if (::stat(program.c_str(), &program_file) != 0) {
    std::fprintf(stderr, "no program in the bundle: %s\n", program.c_str());
    return 1;
  }
  update.running = RunningFile{program, platform::FileIdentity{static_cast<std::uint64_t>(program_file.st_dev),
                                                                static_cast<std::uint64_t>(program_file.st_ino)}};
  const long before = peak_kib();

  std::promise<std::string> outcome;
  BundleInstall place;
  place.temporary_folder = temporary_folder(platform::process_environment());
  download_and_install(update, **http, [](OnceFunction<void()> task) { std::move(task)(); return true; }, place, {},
                       [&outcome](expected<InstalledRelease, UpdaterError> installed) {
                         outcome.set_value(installed ? std::string() : installed.error().message);
                       });
  const std::string failure = outcome.get_future().get();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  std::printf("peak_rss_kib %ld\nbefore_kib %ld\n", peak_kib(), before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "unpack" && argc == 4) return unpack(argv[2], argv[3]);
  if (command == "install" && argc == 8) return install(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
  std::fprintf(stderr,
               "usage: velmor-install-bench unpack ARCHIVE FOLDER\n"
               "       velmor-install-bench install URL SIGNATURE PUBKEY BUNDLE CA PROXY\n");
  return 2;
}

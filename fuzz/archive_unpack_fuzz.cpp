// archive_unpack_fuzz: tar streams from the fuzzer, gzip-wrapped here (so that the
// tar reader and the entry rules are what gets explored), unpacked into a fresh folder.
// Whatever the archive holds, nothing may appear or change outside that folder, and no
// symbolic link inside it may lead out of it.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "updates/archive_unpack.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, size_t size) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // 16: gzip framing
  std::vector<std::uint8_t> out(deflateBound(&z, size) + 32);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void open_up(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::chmod(folder.c_str(), 0700);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) open_up(entry.path());
}

// The sandbox: the unpacking's own folder and, beside it, a folder that must stay as it is.
struct Sandbox {
  fs::path root, target, outside;
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "velmor-unpack-fuzz-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    target = root / "bundle";
    outside = root / "outside";
    fs::create_directories(outside / "x");  // "../x" from the bundle's folder
    std::ofstream(outside / "victim") << "victim";
  }
  ~Sandbox() {
    open_up(root);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const Sandbox sandbox;
  static const fs::path target_real = [] {
    fs::create_directory(sandbox.target);
    return fs::canonical(sandbox.target);
  }();
  fs::create_directory(sandbox.target);
  const auto archive = gzip(data, size);
  (void)velmor::updates::unpack_bundle_archive(archive, sandbox.target);

  if (listing(sandbox.root) != std::set<std::string>{"bundle", "outside"}) std::abort();
  if (listing(sandbox.outside) != std::set<std::string>{"victim", "x"} || !fs::is_empty(sandbox.outside / "x")) {
    std::abort();
  }
  std::ifstream victim(sandbox.outside / "victim");
  if (std::string(std::istreambuf_iterator<char>(victim), {}) != "victim") std::abort();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(sandbox.target, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) continue;
    const std::string resolved = fs::weakly_canonical(it->path(), ec).string();
    if (!ec && resolved != target_real.string() && !resolved.starts_with(target_real.string() + "/")) std::abort();
  }
  open_up(sandbox.target);
  fs::remove_all(sandbox.target, ec);
  return 0;
}

// velmor-asset-pack: turns the files under assets/ into a C++ source compiled into
// velmor_shell.
//
//   velmor-asset-pack --out <file.cpp> --template <index.html>
//                     --origin <https://host> --version <x.y.z>
//                     --asset </path>=<file> ...
//                     --icon <512x512 RGBA file> --updater-pubkey <file>
//
// The start page template gets the web app origin and the version filled in, must
// have exactly one inline <script> (hashed here for the content security policy)
// and exactly one <style> element carrying the nonce placeholder, and is served as
// "/index.html". Every asset and the icon are stored brotli-compressed (quality 11).
// The source also defines the build's version (shell::version), the one the page
// carries.
// Anything unexpected is an error, so the build stops instead of shipping a page
// whose hash or nonce does not line up.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../common/tool_files.h"

namespace {

using velmor::tools::base64;
using velmor::tools::Failure;
using velmor::tools::read_file;
using velmor::tools::unbase64;

constexpr std::string_view kNoncePlaceholder = "__VELMOR_STYLE_NONCE__";
constexpr std::string_view kOriginPlaceholder = "{{WEB_APP_ORIGIN}}";
constexpr std::string_view kVersionPlaceholder = "{{VERSION}}";
constexpr size_t kIconBytes = 512 * 512 * 4;
constexpr size_t kUpdaterKeyChars = 152;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

size_t count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

size_t replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t n = 0;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
    ++n;
  }
  return n;
}

// The origin and the version end up inside a JavaScript string and an HTML
// attribute, so only plain host and version characters are let through.
void check_origin(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  if (origin.substr(0, scheme.size()) != scheme || origin.size() == scheme.size()) {
    throw Failure("the web app origin must be https://<host>: " + std::string(origin));
  }
  for (char c : origin.substr(scheme.size())) {
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
          c == '-' || c == ':')) {
      throw Failure("unexpected character in the web app origin: " + std::string(origin));
    }
  }
}

void check_version(std::string_view version) {
  if (version.empty()) throw Failure("empty version");
  for (char c : version) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+')) {
      throw Failure("unexpected character in the version: " + std::string(version));
    }
  }
}

struct StartPage {
  std::string html;
  std::string script_hash;  // 'sha256-<base64>'
};

StartPage make_start_page(std::string html, std::string_view origin, std::string_view version) {
  if (replace_all(html, kOriginPlaceholder, origin) == 0) throw Failure("the start page has no {{WEB_APP_ORIGIN}}");
  if (replace_all(html, kVersionPlaceholder, version) == 0) throw Failure("the start page has no {{VERSION}}");
  if (html.find("{{") != std::string::npos) throw Failure("the start page has an unknown {{placeholder}}");

  const std::string folded = lower(html);
  if (count(folded, "<script") != 1 || count(folded, "</script") != 1) {
    throw Failure("the start page must have exactly one <script> element");
  }
  const size_t open = folded.find("<script>");
  if (open == std::string::npos) throw Failure("the start page's <script> must be inline and have no attributes");
  const size_t body = open + std::string_view("<script>").size();
  const size_t close = folded.find("</script>", body);
  if (close == std::string::npos) throw Failure("the start page's <script> is not closed");
  const std::string_view script = std::string_view(html).substr(body, close - body);
  if (script.find_first_not_of(" \t\r\n") == std::string_view::npos) throw Failure("the start page's script is empty");

  if (count(folded, "<style") != 1 || count(folded, "</style") != 1) {
    throw Failure("the start page must have exactly one <style> element");
  }
  const std::string style_tag = "<style nonce=\"" + std::string(kNoncePlaceholder) + "\">";
  if (html.find(style_tag) == std::string::npos) {
    throw Failure("the start page's <style> element must be exactly " + style_tag);
  }
  if (count(html, kNoncePlaceholder) != 1) throw Failure("the nonce placeholder must appear exactly once");

  // Everything the page shows is in the page or bundled next to it.
  for (std::string_view banned : {"<link", "<img", "<iframe", "<object", "<embed", " src=", "@import"}) {
    if (folded.find(banned) != std::string::npos) {
      throw Failure("the start page must not load anything (" + std::string(banned) + ")");
    }
  }

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  StartPage page;
  page.script_hash = "'sha256-" + base64(digest, sizeof digest) + "'";
  page.html = std::move(html);
  return page;
}

// The updater's public key setting: base64 of a two-line public key file whose
// second line is the base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key.
std::string check_updater_key(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
  if (text.size() != kUpdaterKeyChars) {
    throw Failure("the updater public key must be " + std::to_string(kUpdaterKeyChars) + " characters, not " +
                  std::to_string(text.size()));
  }
  std::vector<unsigned char> file = unbase64(text);
  std::string_view lines(reinterpret_cast<const char*>(file.data()), file.size());
  const size_t first = lines.find('\n');
  if (first == std::string_view::npos || lines.substr(0, 19) != "untrusted comment: " || lines.back() != '\n' ||
      lines.find('\n', first + 1) != lines.size() - 1) {
    throw Failure("the updater public key is not a two-line public key file");
  }
  std::string_view key_line = lines.substr(first + 1, lines.size() - first - 2);
  std::vector<unsigned char> key = unbase64(key_line);
  if (key.size() != 42 || key[0] != 'E' || key[1] != 'd') {
    throw Failure("the updater public key is not an Ed25519 key");
  }
  return text;
}

std::string compress(const std::string& data, BrotliEncoderMode mode) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) throw Failure("input too large to compress");
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw Failure("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string_view mime_type(std::string_view path) {
  auto ends_with = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends_with(".html")) return "text/html;charset=utf-8";
  if (ends_with(".woff2")) return "font/woff2";
  if (ends_with(".txt")) return "text/plain;charset=utf-8";
  if (ends_with(".css")) return "text/css;charset=utf-8";
  if (ends_with(".js")) return "text/javascript;charset=utf-8";
  throw Failure("no MIME type known for " + std::string(path));
}

BrotliEncoderMode mode_for(std::string_view mime) {
  if (mime == "font/woff2") return BROTLI_MODE_FONT;
  if (mime.substr(0, 5) == "text/") return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

std::string cxx_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
      throw Failure("unexpected character in a generated string");
    }
    out += c;
  }
  return out + "\"";
}

void write_array(std::ostream& out, std::string_view name, const std::string& bytes) {
  out << "alignas(16) constexpr unsigned char " << name << "[] = {";
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    auto b = static_cast<unsigned char>(bytes[i]);
    out << " 0x" << kHex[b >> 4] << kHex[b & 15] << ',';
  }
  out << "\n};\n\n";
}

struct Asset {
  std::string path;
  std::string mime;
  std::string data;  // compressed
  size_t original_size = 0;
};

struct Options {
  std::string out, page_template, origin, version, icon, updater_key;
  std::vector<std::pair<std::string, std::string>> assets;  // served path, file
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Failure(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--out") o.out = value();
    else if (arg == "--template") o.page_template = value();
    else if (arg == "--origin") o.origin = value();
    else if (arg == "--version") o.version = value();
    else if (arg == "--icon") o.icon = value();
    else if (arg == "--updater-pubkey") o.updater_key = value();
    else if (arg == "--asset") {
      std::string mapping = value();
      size_t eq = mapping.find('=');
      if (eq == std::string::npos || eq == 0 || mapping[0] != '/') throw Failure("--asset wants /path=file: " + mapping);
      o.assets.emplace_back(mapping.substr(0, eq), mapping.substr(eq + 1));
    } else {
      throw Failure("unknown argument " + std::string(arg));
    }
  }
  if (o.out.empty() || o.page_template.empty() || o.origin.empty() || o.version.empty() || o.icon.empty() ||
      o.updater_key.empty()) {
    throw Failure("usage: velmor-asset-pack --out F --template F --origin O --version V --icon F "
                  "--updater-pubkey F [--asset /path=F]...");
  }
  return o;
}

void run(const Options& o) {
  check_origin(o.origin);
  check_version(o.version);
  StartPage page = make_start_page(read_file(o.page_template), o.origin, o.version);
  const std::string updater_key = check_updater_key(read_file(o.updater_key));

  std::vector<Asset> assets;
  auto add = [&](std::string path, const std::string& data) {
    for (const Asset& a : assets) {
      if (a.path == path) throw Failure("asset path given twice: " + path);
    }
    Asset a;
    a.mime = mime_type(path);
    a.data = compress(data, mode_for(a.mime));
    a.original_size = data.size();
    a.path = std::move(path);
    assets.push_back(std::move(a));
  };
  add("/index.html", page.html);
  for (const auto& [path, file] : o.assets) add(path, read_file(file));

  const std::string icon = read_file(o.icon);
  if (icon.size() != kIconBytes) throw Failure("the window icon must be 512 x 512 RGBA: " + o.icon);
  const std::string icon_packed = compress(icon, BROTLI_MODE_GENERIC);

  std::ostringstream out;
  out << "// Generated by velmor-asset-pack from assets/ for " << o.origin << ". Do not edit.\n"
      << "#include \"shell/assets.h\"\n"
      << "#include \"shell/config.h\"\n\n"
      << "namespace velmor::shell {\n"
      << "namespace detail {\n"
      << "namespace {\n\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].path << ": " << assets[i].data.size() << " of " << assets[i].original_size
        << " bytes\n";
    write_array(out, "kAsset" + std::to_string(i), assets[i].data);
  }
  out << "// window icon: " << icon_packed.size() << " of " << icon.size() << " bytes\n";
  write_array(out, "kIcon", icon_packed);
  out << "constexpr PackedAsset kAssets[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << cxx_string(assets[i].path) << ", " << cxx_string(assets[i].mime) << ", kAsset" << i
        << ", sizeof kAsset" << i << ", " << assets[i].original_size << "},\n";
  }
  out << "};\n\n"
      << "}  // namespace\n\n"
      << "std::span<const PackedAsset> packed_assets() { return kAssets; }\n\n"
      << "PackedAsset packed_window_icon() {\n"
      << "  return {\"\", \"image/x-rgba\", kIcon, sizeof kIcon, " << icon.size() << "};\n"
      << "}\n\n"
      << "}  // namespace detail\n\n"
      << "std::string_view start_page_script_hash() { return " << cxx_string(page.script_hash) << "; }\n\n"
      << "std::string_view updater_public_key() {\n"
      << "  return " << cxx_string(updater_key) << ";\n"
      << "}\n\n"
      << "const std::string_view version = " << cxx_string(o.version) << ";\n\n"
      << "}  // namespace velmor::shell\n";

  const std::string temp = o.out + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) throw Failure("cannot write " + temp);
  }
  std::filesystem::rename(temp, o.out);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (sodium_init() < 0) throw Failure("libsodium did not initialise");
    run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor-asset-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}

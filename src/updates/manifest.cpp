/*
 * Reads the update server's answer in two stages and then chooses a release from it. The body
 * first goes through a SAX reader that builds the JSON value and records the first repeated member
 * name, which the finished value could no longer show. read_manifest turns that result into a
 * typed Manifest, stopping at the first member that does not fit, and keeps the raw value beside
 * the typed fields. pick_release then matches this machine's keys against whichever form,
 * per-platform or flat, the manifest has.
 */
#include "updates/manifest.h"

#include <algorithm>
#include <unordered_set>

#include "base/error.h"

namespace velmor::updates {
namespace {

// Builds the value like nlohmann's own DOM reader, and also notices what that one
// cannot: a member name given twice in one object (the value keeps only the last) and
// nesting beyond manifest_max_depth.
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  ManifestJson result;
  std::string error;

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return add(v); }
  bool number_unsigned(number_unsigned_t v) override { return add(v); }
  bool number_float(number_float_t v, const string_t&) override { return add(v); }
  bool string(string_t& v) override { return add(std::move(v)); }
  bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (!open(Json::object())) return false;
    names_.emplace_back();
    return true;
  }
  // Only the first repeated name is kept, at whatever depth it occurs. The member is created here,
  // as null, or found again when the name is repeated, so the value that follows overwrites the
  // earlier one: {"a":1,"a":2} ends as {"a":2} with duplicate_member "a". Parsing goes on, and
  // read_manifest makes the error of it.
  bool key(string_t& name) override {
    if (!names_.back().insert(name).second && !result.duplicate_member) result.duplicate_member = name;
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() override {
    names_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // nlohmann prefixes its texts with "[json.exception.parse_error.101] ".
    std::string_view text = e.what();
    // Cuts up to and including the first "] ". If that is not found, npos + 2 wraps round to 1 and
    // just the bracket goes; the min keeps the cut inside the text.
    if (text.starts_with('[')) text.remove_prefix(std::min(text.size(), text.find("] ") + 2));
    error = text;
    return false;
  }

 private:
  // Places `value` in the container being filled (or as the root); returns where it went.
  Json* put(Json value) {
    // The address returned is that of the value in its final place, not of the argument, because
    // open() keeps it to fill the container later.
    if (open_.empty()) {
      result.value = std::move(value);
      return &result.value;
    }
    if (open_.back()->is_array()) {
      open_.back()->push_back(std::move(value));
      return &open_.back()->back();
    }
    *member_ = std::move(value);
    // After a nested object closes, member_ still points into that object. This does no harm, as
    // the parser reports a key before each member's value and key() sets the pointer again.
    return member_;
  }
  bool add(auto v) { return put(Json(std::move(v))) != nullptr; }

  // The depth is tested before the container is placed: with 128 open, the 129th is refused. The
  // text has to be set here, since returning false stops the parser without a call to parse_error.
  bool open(Json container) {
    if (open_.size() >= manifest_max_depth) {
      error = "nesting deeper than " + std::to_string(manifest_max_depth) + " levels";
      return false;
    }
    open_.push_back(put(std::move(container)));
    return true;
  }

  // Points into result.value. The pointers stay good because only the innermost container grows:
  // an array gets no further element, and so cannot move its elements, while one of them is still
  // open.
  std::vector<Json*> open_;  // the arrays and objects being filled, outermost first
  // One set for each open object and none for arrays, so it can be shorter than open_. A key comes
  // only directly inside an object, hence the last set is the right one, and the same name in two
  // sibling objects is no duplicate.
  std::vector<std::unordered_set<std::string>> names_;
  Json* member_ = nullptr;  // where the value after the last key goes
};

UpdaterError manifest_error(std::string text) { return UpdaterError{UpdaterErrorKind::json, std::move(text)}; }

UpdaterError wrong_type(std::string_view member, std::string_view expected) {
  return manifest_error("invalid type for `" + std::string(member) + "`: expected " + std::string(expected));
}

// A member that may be absent or null.
const Json* optional_member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

expected<url::Url, UpdaterError> read_address(const Json& value, std::string_view member) {
  if (!value.is_string()) return unexpected(wrong_type(member, "an address"));
  auto address = url::parse(value.get_ref<const std::string&>());
  if (!address) return unexpected(manifest_error("invalid value for `" + std::string(member) + "`: " +
                                                 address.error().message));
  return std::move(*address);
}

// Uses find, not optional_member, so a null `url` or `signature` is reported as a wrong type and
// only an absent one as missing. Errors carry the full path, such as
// `platforms.darwin-aarch64-app.url`.
expected<ReleaseAsset, UpdaterError> read_platform_entry(const Json& entry, const std::string& key) {
  const std::string where = "platforms." + key;
  if (!entry.is_object()) return unexpected(wrong_type(where, "an object with `url` and `signature`"));
  auto url = entry.find("url");
  if (url == entry.end()) return unexpected(manifest_error("missing field `url` in `" + where + "`"));
  VELMOR_TRY(auto address, read_address(*url, where + ".url"));
  auto signature = entry.find("signature");
  if (signature == entry.end()) return unexpected(manifest_error("missing field `signature` in `" + where + "`"));
  if (!signature->is_string()) return unexpected(wrong_type(where + ".signature", "a string"));
  return ReleaseAsset{std::move(address), signature->get<std::string>()};
}

}  // namespace

expected<ManifestJson, std::string> parse_manifest_json(std::string_view body) {
  ManifestReader reader;
  // The last argument makes the parse strict: anything but white space after the value is an
  // error.
  const bool parsed = Json::sax_parse(body, &reader, nlohmann::detail::input_format_t::json, true);
  if (!parsed) return unexpected(reader.error.empty() ? std::string("not a JSON value") : std::move(reader.error));
  return std::move(reader.result);
}

expected<Manifest, UpdaterError> read_manifest(ManifestJson json) {
  const Json& root = json.value;
  if (!root.is_object()) return unexpected(manifest_error("invalid type: expected a manifest object"));
  // Covers the whole body, so a name repeated inside a member that is otherwise ignored fails the
  // manifest too.
  if (json.duplicate_member) return unexpected(manifest_error("duplicate field `" + *json.duplicate_member + "`"));
  // The two are names for one field, so giving both is a duplicate that the reader, which compares
  // names literally, does not see.
  if (root.contains("version") && root.contains("name")) {
    return unexpected(manifest_error("duplicate field `version`"));
  }
  Manifest manifest;

  auto version = root.find("version");
  if (version == root.end()) version = root.find("name");
  if (version == root.end()) return unexpected(manifest_error("missing field `version`"));
  if (!version->is_string()) return unexpected(wrong_type("version", "a string"));
  std::string_view version_text = version->get_ref<const std::string&>();
  // Drops each leading 'v': "v6.0.4" becomes "6.0.4". For an empty text or one of nothing but 'v',
  // find_first_not_of gives npos and the min turns that into the whole length, leaving an empty
  // text for the version parser.
  version_text.remove_prefix(std::min(version_text.find_first_not_of('v'), version_text.size()));
  auto parsed = semver::parse(version_text);
  if (!parsed) return unexpected(UpdaterError{UpdaterErrorKind::version, std::move(parsed).error()});
  manifest.version = std::move(*parsed);

  if (const Json* notes = optional_member(root, "notes")) {
    if (!notes->is_string()) return unexpected(wrong_type("notes", "a string or null"));
    manifest.notes = notes->get<std::string>();
  }
  if (const Json* pub_date = optional_member(root, "pub_date")) {
    if (!pub_date->is_string()) return unexpected(wrong_type("pub_date", "a string or null"));
    auto date = parse_rfc3339(pub_date->get_ref<const std::string&>());
    if (!date) return unexpected(UpdaterError::invalid_pub_date(date.error()));
    manifest.pub_date = std::move(*date);
  }
  if (const Json* platforms = optional_member(root, "platforms")) {
    if (!platforms->is_object()) return unexpected(wrong_type("platforms", "an object or null"));
    // Engaged before the loop, so "platforms": {} still counts as the per-platform form, in which
    // pick_release finds nothing; "platforms": null leaves the manifest flat.
    auto& entries = manifest.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      VELMOR_TRY(ReleaseAsset asset, read_platform_entry(entry, key));
      entries.emplace_back(key, std::move(asset));
    }
  }
  // Read in the per-platform form as well: a malformed top-level `url` or `signature` fails the
  // manifest even where pick_release would not use it.
  if (const Json* url = optional_member(root, "url")) {
    VELMOR_TRY(manifest.url, read_address(*url, "url"));
  }
  if (const Json* signature = optional_member(root, "signature")) {
    if (!signature->is_string()) return unexpected(wrong_type("signature", "a string"));
    manifest.signature = signature->get<std::string>();
  }
  if (!manifest.platforms) {
    if (!manifest.url) return unexpected(UpdaterError::missing_url());
    if (!manifest.signature) return unexpected(UpdaterError::missing_signature());
  }
  // Has to come last: root refers to json.value, and the lookups above read from it.
  manifest.raw = std::move(json.value);
  return manifest;
}

expected<PickedRelease, UpdaterError> pick_release(const Manifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    // With no keys even the flat form serves nothing. The url and signature are tested again
    // because a Manifest is a plain struct that need not have come from read_manifest.
    if (!keys.empty() && manifest.url && manifest.signature) {
      return PickedRelease{ReleaseAsset{*manifest.url, *manifest.signature}, keys};
    }
    return unexpected(UpdaterError::target_not_found(keys));
  }
  // The order of `keys` decides, not that of the manifest: if both the first and second key are
  // listed, the first wins. Only the matched key is returned as a platform the signature may name.
  for (const auto& key : keys) {
    for (const auto& [name, asset] : *manifest.platforms) {
      if (name == key) return PickedRelease{asset, {key}};
    }
  }
  return unexpected(UpdaterError::target_not_found(keys));
}

}  // namespace velmor::updates

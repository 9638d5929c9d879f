/*
 * Builds the shell's fixed configuration and turns it into the context the platform layer runs
 * with. build_config gathers the main window, the content security policy, the updater settings
 * and the capability, and window_shell_context then derives the permission check and the handler
 * for local files from that Config. The policy is kept as plain text without hash or nonce;
 * serve_asset has both added to a copy for each HTML response.
 */
#include "shell/config.h"

#include <sodium.h>

#include <array>
#include <optional>

#include "platform/page_api.h"
#include "shell/assets.h"
#include "shell/commands.h"
#include "shell/hosts.h"
#include "shell/permissions.h"
#include "shell/shell_object.h"
#include "shell/web_app.h"

namespace velmor::shell {
namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }
// In CSP the wildcard matches subdomains but not the bare domain, which is why script-src and
// frame-src list stripe_script in both forms.
std::string https_any_subdomain(std::string_view domain) { return "https://*." + std::string(domain); }

struct Directive {
  const char* name;
  std::vector<std::string> sources;
};

// The base policy, before any per-response additions. script-src and style-src have to stay in the
// list, because start_page_policy extends only directives it finds.
std::vector<Directive> policy_directives() {
  using namespace hosts;
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", https(plaid_cdn), https_any_subdomain(stripe_script), https(stripe_script)}},
      {"style-src", {"'self'", "'unsafe-inline'", https(google_fonts_css)}},
      {"font-src", {"'self'", https(google_fonts_files)}},
      {"img-src", {"'self'", "data:", "blob:", https(sign_in_project), https_any_subdomain(stripe_domain)}},
      {"connect-src",
       {"'self'", https(sign_in_project), "wss://" + std::string(sign_in_project), https(plaid_cdn),
        https(stripe_api), "ipc:", std::string(ipc_origin)}},
      {"frame-src",
       {"blob:", https(plaid_cdn), https_any_subdomain(plaid_domain), https_any_subdomain(stripe_script),
        https(stripe_script), https(stripe_3ds)}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
}

// 16 random bytes as 32 hex digits: a nonce needs only to be unguessable, and hex is
// within the base64 alphabet CSP nonces are written in. Nothing when the system has no
// random source to give.
std::optional<std::string> fresh_nonce() {
  // sodium_init returns 0 on first use, 1 when already initialised and -1 on failure, so both good
  // results pass. The static keeps the first outcome for the whole process: after a failure no
  // later call tries again.
  static const bool random_source_ready = sodium_init() >= 0;
  if (!random_source_ready) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // sodium_bin2hex also writes a terminating zero, so 16 bytes need 33 characters; the returned
  // string takes the first 32.
  std::array<char, 2 * bytes.size() + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 2 * bytes.size());
}

// Replaces in place and resumes the search after the inserted text, so a replacement that itself
// contains the searched text is not expanded again. The searched text must not be empty, since an
// empty one matches everywhere and the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// An unknown path gives a 404. Assets other than HTML go out unchanged and without a policy
// header; HTML pages get their placeholders filled in first.
platform::LocalResponse serve_asset(const std::string& policy, std::string_view path) {
  auto body = find_asset(path);
  if (!body) return platform::LocalResponse{404, "text/plain;charset=utf-8", "not found", {}};
  platform::LocalResponse response{200, std::string(asset_mime_type(path)), std::move(*body), {}};
  if (response.mime_type.starts_with("text/html")) {
    // Every page of the program's own carries the start page's policy. The start page's
    // style is allowed by the nonce alone: without one no page is served at all.
    const auto nonce = fresh_nonce();
    if (!nonce) return platform::LocalResponse{500, "text/plain;charset=utf-8", "no random source for the nonce", {}};
    replace_all(response.body, style_nonce_placeholder, *nonce);
    replace_all(response.body, hand_over_placeholder, hand_over_address());
    // The header must carry the same nonce that was just written into the body, or the page's
    // style element would not match the policy.
    response.headers.emplace_back("Content-Security-Policy", start_page_policy(policy, *nonce));
  }
  return response;
}

}  // namespace

std::string hand_over_address() { return web_app_origin() + "/?desktop=" + std::string(version); }

std::string content_security_policy() {
  std::string policy;
  for (const auto& d : policy_directives()) {
    // The separator goes before each directive except the first, so the text has no trailing
    // semicolon and start_page_policy has to treat the last directive's end as the end of the
    // text.
    if (!policy.empty()) policy += "; ";
    policy += d.name;
    for (const auto& s : d.sources) policy += " " + s;
  }
  return policy;
}

// Works on a copy, adding each source at the end of its directive. With nonce ab, "style-src
// 'self'; font-src 'self'" becomes "style-src 'self' 'nonce-ab'; font-src 'self'".
std::string start_page_policy(std::string_view policy, std::string_view nonce) {
  std::string out(policy);
  auto append_to = [&out](std::string_view directive, const std::string& source) {
    // The trailing space keeps script-src from matching a longer name such as script-src-elem.
    const std::string head = std::string(directive) + " ";
    size_t at = out.find(head);
    if (at == std::string::npos) return;
    size_t end = out.find(';', at);
    if (end == std::string::npos) end = out.size();
    out.insert(end, " " + source);
  };
  append_to("script-src", std::string(start_page_script_hash()));
  // Once style-src holds a nonce, browsers that support nonces ignore 'unsafe-inline' in it, so
  // these pages' inline style elements need the nonce.
  append_to("style-src", "'nonce-" + std::string(nonce) + "'");
  return out;
}

platform::WindowDefinition main_window_definition() {
  platform::WindowDefinition w;
  w.label = std::string(main_window_label);
  w.create_at_start = false;
  w.content_path = "index.html";
  w.title = std::string(product_name);
  w.inner_size = {1280, 832};
  w.min_inner_size = platform::LogicalSize{390, 640};
  w.centered = false;
  w.title_bar_style = platform::TitleBarStyle::overlay;
  w.hidden_title = true;
  w.window_controls_position = platform::LogicalPosition{16, 32};
  w.background_color = platform::Rgba{0, 0, 0, 255};
  w.visible = true;
  w.focused = true;
  w.decorations = true;
  w.shadow = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = w.transparent = false;
  w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.accept_first_mouse = false;
  w.drag_drop = true;
  w.incognito = false;
  w.zoom_hotkeys = false;
  w.browser_extensions = false;
  w.javascript = true;
  w.link_previews = true;
  w.autofill = true;
  return w;
}

expected<Config, Error> build_config() {
  Config config;
  config.windows.push_back(main_window_definition());
  config.content_security_policy = content_security_policy();
  config.deep_link_schemes = {std::string(deep_link_scheme)};
  config.updater.endpoints = {https(hosts::product_site) + "/downloads/mac-update.json"};
  config.updater.pubkey = std::string(updater_public_key());
  config.capability.window = std::string(main_window_label);
  config.capability.local = true;
  // The capability holds the origin in parsed form, so a malformed one fails here, while the
  // configuration is built.
  auto web_app = url::parse(web_app_origin());
  if (!web_app) {
    return fail("the web app's origin " + web_app_origin() + " is not an address: " + web_app.error().message);
  }
  config.capability.remote_origin = std::move(*web_app);
  // Each row of the command table is granted by name, so a new command is permitted without a
  // change here; its CallerCheck is a separate restriction. The two event operations are not in
  // the table and are added by hand.
  for (const auto& command : page_commands) config.capability.operations.emplace_back(command.name);
  config.capability.operations.emplace_back(platform::page_api::event_listen_operation);
  config.capability.operations.emplace_back(platform::page_api::event_unlisten_operation);
  return config;
}

platform::Context window_shell_context(const Config& config) {
  platform::Context context;
  context.product_name = std::string(product_name);
  context.version = std::string(version);
  // The handler holds its own copy of the policy, so it does not depend on config outliving this
  // call.
  context.local_origin = [policy = config.content_security_policy](std::string_view path) {
    return serve_asset(policy, path);
  };
  context.permissions = permission_check(config.capability);
  context.deep_link_schemes = config.deep_link_schemes;
  context.init_scripts = {platform::InitScript{shell_object_script(), true}};
  return context;
}

}  // namespace velmor::shell

#include "platform/gtk/wkg.document.h"

#include "base/url.h"
#include "platform/gtk/wkg.ipc.h"

namespace velmor::gtk {
namespace {

// Scheme, host and port: what a document cannot change without a new load.
bool same_origin(std::string_view a, std::string_view b) {
  auto x = url::parse(a);
  auto y = url::parse(b);
  return x && y && x->scheme() == y->scheme() && x->hostname() == y->hostname() && x->port() == y->port();
}

}  // namespace

DocumentSecrets::DocumentSecrets() : next_(make_ipc_secret()) {}

const std::string& DocumentSecrets::load_started() {
  loading_ = true;
  next_ = make_ipc_secret();
  return next_;
}

void DocumentSecrets::committed(std::optional<std::string> address) {
  loading_ = false;
  current_ = next_;
  address_ = std::move(address);
}

void DocumentSecrets::address_changed(const std::optional<std::string>& address) {
  if (loading_ || !address_ || !address) return;
  if (same_origin(*address_, *address)) address_ = address;
}

}  // namespace velmor::gtk

#include "platform/gtk/wkg.document.h"

#include "base/url.h"

namespace velmor::gtk {
namespace {

// Scheme, host and port: what a document cannot change without a new load.
bool same_origin(std::string_view a, std::string_view b) {
  auto x = url::parse(a);
  auto y = url::parse(b);
  if (!x || !y) return false;
  if (!x->host() || !y->host()) return x->href() == y->href();
  return x->scheme() == y->scheme() && *x->host() == *y->host() && x->port() == y->port();
}

}  // namespace

void CommittedDocument::committed(std::optional<std::string> address) {
  loading_ = false;
  address_ = std::move(address);
}

void CommittedDocument::address_changed(const std::optional<std::string>& address) {
  if (loading_ || !address_ || !address) return;
  if (same_origin(*address_, *address)) address_ = address;
}

bool CommittedDocument::holds(std::string_view document_address) const {
  return address_ && same_origin(*address_, document_address);
}

bool CommittedDocument::accepts(std::string_view origin, std::string_view document_address) const {
  // An opaque origin serialises as "null", which is no address: it never matches.
  auto parsed = url::parse(origin);
  if (!parsed || !parsed->host()) return false;
  return holds(origin) && same_origin(origin, document_address);
}

}  // namespace velmor::gtk

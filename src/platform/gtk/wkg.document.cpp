#include "platform/gtk/wkg.document.h"

#include "base/url.h"

namespace velmor::gtk {
namespace {

// Scheme, host and port: what a document cannot change without a new load.
bool same_origin(const url::Url& x, const url::Url& y) {
  if (!x.host() || !y.host()) return x.href() == y.href();
  return x.scheme() == y.scheme() && *x.host() == *y.host() && x.port() == y.port();
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = url::parse(a);
  auto y = url::parse(b);
  return x && y && same_origin(*x, *y);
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

bool CommittedDocument::accepts(std::string_view origin, std::string_view document_address) const {
  // An opaque origin serialises as "null", which is no address: it never matches.
  if (!address_) return false;
  auto claimed = url::parse(origin);
  if (!claimed || !claimed->host()) return false;
  auto committed = url::parse(*address_);
  auto address = url::parse(document_address);
  return committed && address && same_origin(*committed, *claimed) && same_origin(*claimed, *address);
}

}  // namespace velmor::gtk

// Which document of a web view's main frame a page call comes from.
//
// Every document gets a secret of its own, carried by its page-side API; a call counts
// as the committed document's only with that document's secret. A document that is
// being left (its unload handlers, or calls still queued in its process when a
// cross-site navigation has moved the view to another process) keeps its own secret
// and so never speaks under the next document's address. Main thread only; no WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::gtk {

class DocumentSecrets {
 public:
  DocumentSecrets();

  // The secret the page-side API is to carry in the next document that loads.
  const std::string& next_document_secret() const { return next_; }

  // A main-frame load started: the document it brings gets a fresh secret, which the
  // caller installs in the page-side API. The document on screen keeps its own.
  const std::string& load_started();
  // The load committed its document at `address`: its secret becomes the only one
  // accepted, and the old document's is refused from now on.
  void committed(std::optional<std::string> address);
  // The load ended without a new document (failed, stopped, saved as a download).
  void load_abandoned() { loading_ = false; }
  // The web view's address moved. Only a same-document change (history API, fragment)
  // within the committed document's origin moves the committed address: the engine also
  // moves it to a navigation's target before that load starts, and back again.
  void address_changed(const std::optional<std::string>& address);

  // The committed document's secret, the only one a call may carry; empty (nothing
  // accepted) before the first document commits.
  const std::string& committed_secret() const { return current_; }
  const std::optional<std::string>& committed_address() const { return address_; }

 private:
  std::string current_;  // the committed document's; empty before the first commit
  std::string next_;
  bool loading_ = false;
  std::optional<std::string> address_;
};

}  // namespace velmor::gtk

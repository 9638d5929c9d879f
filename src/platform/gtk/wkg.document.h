// Which document a web view's main frame has committed, the one page calls are
// attributed to.
//
// The web process tells, with each call, the address and origin of the document that
// made it; a call counts only when that origin is the committed document's (and not
// opaque). A document that is being left (its unload handlers, calls still queued or
// made anew in its old process after a cross-site navigation moved the view to another
// process) has its own origin and so never speaks under the next document's. Main
// thread only; no WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::gtk {

class CommittedDocument {
 public:
  // A main-frame load started; the document on screen stays committed until it commits.
  void load_started() { loading_ = true; }
  // The load committed its document at `address`.
  void committed(std::optional<std::string> address);
  // The load ended without a new document (failed, stopped, saved as a download).
  void load_abandoned() { loading_ = false; }
  // The web view's address moved. Only a same-document change (history API, fragment)
  // within the committed document's origin moves the committed address: the engine also
  // moves it to a navigation's target before that load starts, and back again.
  void address_changed(const std::optional<std::string>& address);

  // The committed document's address; nullopt before the first commit.
  const std::optional<std::string>& address() const { return address_; }
  // Whether a call from a document of `origin` at `document_address` counts as the
  // committed document's: the origin is not opaque, is the committed document's, and
  // is the origin of the address.
  bool accepts(std::string_view origin, std::string_view document_address) const;

 private:
  bool loading_ = false;
  std::optional<std::string> address_;
};

}  // namespace velmor::gtk

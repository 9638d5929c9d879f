/*
 * Answers the object runtime's calls from a table of class records in memory. A class is allocated
 * under an unused name, given protocols and methods, and found by name once it is registered. A
 * ClassRef is the record's index in classes_ plus one, so records must keep their places and 0
 * names no class. create and find do not lock: their callers hold mu_.
 */
#include "platform/object_table.h"

#include <algorithm>

namespace velmor::platform {

namespace {

bool has_method(const ObjectTable::ClassRecord& record, std::string_view selector) {
  return std::any_of(record.methods.begin(), record.methods.end(), [&](const auto& m) { return m.first == selector; });
}

}  // namespace

ObjectTable::ObjectTable(std::set<std::string, std::less<>> protocols, std::optional<std::string> application_delegate)
    : protocols_(std::move(protocols)) {
  set_application_delegate(std::move(application_delegate));
}

// The earlier delegate's record stays in the table, so references to it remain valid; nullopt
// leaves the application without a delegate.
void ObjectTable::set_application_delegate(std::optional<std::string> name) {
  std::lock_guard lock(mu_);
  application_delegate_.reset();
  if (name) application_delegate_ = create(*name, true);
}

void ObjectTable::forget_protocol(std::string_view protocol) {
  std::lock_guard lock(mu_);
  // Only later add_protocol calls are refused; a class that has the protocol already keeps it.
  if (auto it = protocols_.find(protocol); it != protocols_.end()) protocols_.erase(it);
}

ObjectRuntime::ClassRef ObjectTable::create(const std::string& name, bool registered) {
  classes_.push_back(ClassRecord{name, registered, {}, {}, {}});
  // The size after the push is the new record's number: the first class, at index 0, gets 1.
  return classes_.size();
}

ObjectTable::ClassRecord* ObjectTable::find(ClassRef cls) {
  // With two records, 1 and 2 are found, while 0 and 3 give nullptr.
  return cls >= 1 && cls <= classes_.size() ? &classes_[cls - 1] : nullptr;
}

const ObjectTable::ClassRecord* ObjectTable::find(ClassRef cls) const {
  return cls >= 1 && cls <= classes_.size() ? &classes_[cls - 1] : nullptr;
}

std::optional<ObjectRuntime::ClassRef> ObjectTable::application_delegate_class() {
  std::lock_guard lock(mu_);
  return application_delegate_;
}

std::optional<ObjectRuntime::ClassRef> ObjectTable::allocate_class(const std::string& name) {
  std::lock_guard lock(mu_);
  // A class that is allocated but not yet registered takes its name too, although find_class
  // passes over it.
  const bool taken = std::any_of(classes_.begin(), classes_.end(), [&](const auto& c) { return c.name == name; });
  if (taken) return std::nullopt;
  return create(name, false);
}

bool ObjectTable::add_protocol(ClassRef cls, std::string_view protocol) {
  std::lock_guard lock(mu_);
  ClassRecord* record = find(cls);
  if (!record || !protocols_.contains(protocol)) return false;
  record->protocols.emplace_back(protocol);
  return true;
}

bool ObjectTable::add(ClassRef cls, std::string_view selector, std::string_view types, bool foreign) {
  std::lock_guard lock(mu_);
  ClassRecord* record = find(cls);
  // One selector is held once per class, whoever added it: after add_foreign_method, add_method
  // with the same selector returns false.
  if (!record || has_method(*record, selector)) return false;
  record->methods.emplace_back(selector, types);
  // Foreign selectors stand in both collections, which is how has_program_method tells them from
  // the program's own.
  if (foreign) record->foreign.emplace(selector);
  return true;
}

bool ObjectTable::add_method(ClassRef cls, std::string_view selector, std::string_view types) {
  return add(cls, selector, types, false);
}

bool ObjectTable::add_foreign_method(ClassRef cls, std::string_view selector) { return add(cls, selector, "", true); }

void ObjectTable::register_class(ClassRef cls) {
  std::lock_guard lock(mu_);
  if (ClassRecord* record = find(cls)) record->registered = true;
}

std::optional<ObjectRuntime::ClassRef> ObjectTable::find_class(const std::string& name) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < classes_.size(); ++i) {
    if (classes_[i].name == name && classes_[i].registered) return i + 1;
  }
  return std::nullopt;
}

bool ObjectTable::has_program_method(ClassRef cls, std::string_view selector) const {
  std::lock_guard lock(mu_);
  const ClassRecord* record = find(cls);
  return record && has_method(*record, selector) && !record->foreign.contains(selector);
}

std::optional<ObjectTable::ClassRecord> ObjectTable::record(ClassRef cls) const {
  std::lock_guard lock(mu_);
  const ClassRecord* record = find(cls);
  if (!record) return std::nullopt;
  // A copy, so the caller can read it after the lock is released.
  return *record;
}

}  // namespace velmor::platform

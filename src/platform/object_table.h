// An object runtime for desktops that have none: the program's classes and the methods
// added to them kept in a table of the program's own, with the runtime's rules (a taken
// name is refused, a method is added once, only registered classes are found). The
// in-memory backend and the GTK backend use it; a backend delivers a system callback
// to the program only where the table holds the program's own method for it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifications.h"

namespace velmor::platform {

class ObjectTable : public ObjectRuntime {
 public:
  // `protocols`: the protocols the runtime knows. `application_delegate`: the class name
  // of the application's delegate object, nullopt for none.
  ObjectTable(std::set<std::string, std::less<>> protocols, std::optional<std::string> application_delegate);

  // Replaces the application's delegate object by one of a new class named `name`, or
  // by none.
  void set_application_delegate(std::optional<std::string> name);
  // The runtime no longer knows the protocol (its framework is not loaded).
  void forget_protocol(std::string_view protocol);

  std::optional<ClassRef> application_delegate_class() override;
  std::optional<ClassRef> allocate_class(const std::string& name) override;
  bool add_protocol(ClassRef cls, std::string_view protocol) override;
  bool add_method(ClassRef cls, std::string_view selector, std::string_view types) override;
  void register_class(ClassRef cls) override;
  std::optional<ClassRef> find_class(const std::string& name) override;

  // Whether the method named `selector` of `cls` is the one the program added, rather
  // than one the class had before (add_foreign_method).
  bool has_program_method(ClassRef cls, std::string_view selector) const;
  // A method the class has of its own, not the program's: the program's addition of
  // the same name is then refused. False when the class has it already.
  bool add_foreign_method(ClassRef cls, std::string_view selector);

  // What the table holds, in the order it was added.
  struct ClassRecord {
    std::string name;
    bool registered = false;
    std::vector<std::string> protocols;
    std::vector<std::pair<std::string, std::string>> methods;  // selector, types ("" for foreign ones)
    std::set<std::string, std::less<>> foreign;
  };
  std::optional<ClassRecord> record(ClassRef cls) const;

 private:
  ClassRecord* find(ClassRef cls);
  const ClassRecord* find(ClassRef cls) const;
  ClassRef create(const std::string& name, bool registered);
  bool add(ClassRef cls, std::string_view selector, std::string_view types, bool foreign);

  mutable std::mutex mu_;
  std::set<std::string, std::less<>> protocols_;
  std::vector<ClassRecord> classes_;  // ClassRef is the position plus one
  std::optional<ClassRef> application_delegate_;
};

}  // namespace velmor::platform

// Registration with a UnifiedPush distributor on the session bus, the way Linux desktops
// deliver Web Push messages to applications. A distributor owns a name that starts
// with "org.unifiedpush.Distributor." and serves org.unifiedpush.Distributor2 at
// /org/unifiedpush/Distributor; the program serves org.unifiedpush.Connector2 at
// /org/unifiedpush/Connector under its own bus name, where the distributor calls
// NewEndpoint, Message and Unregistered, each with the connection token the program
// chose. Every call out is asynchronous: the main thread never waits on the bus.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace velmor::gtk {

inline constexpr std::string_view distributor_name_prefix = "org.unifiedpush.Distributor.";

// The distributor a program registers with when the bus has several: the first name in
// byte order, so that every start makes the same choice. nullopt when there is none.
std::optional<std::string> pick_distributor(const std::set<std::string>& names);

// The connection token the program registers with, kept in `file` so that a restarted
// program registers again under the same token and the distributor keeps its endpoint:
// read when it holds a token this function made (a regular file of the user's, 36
// characters of a UUID), else made anew and written whole (mode 0600, the folder made
// 0700). A file that cannot be written leaves the fresh token to this process alone,
// with a line.
std::string connection_token(const std::filesystem::path& file);

class UnifiedPush {
 public:
  // What the distributor says, on the main thread.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void endpoint(std::string_view endpoint) = 0;
    virtual void failed() = 0;
    virtual void no_distributor() = 0;
    virtual void ended() = 0;
    virtual void message(std::span<const std::uint8_t> body) = 0;
  };

  explicit UnifiedPush(Listener& listener) : listener_(listener) {}
  ~UnifiedPush();
  UnifiedPush(const UnifiedPush&) = delete;
  UnifiedPush& operator=(const UnifiedPush&) = delete;

  // Main thread, once the application owns its name: serves the connector under
  // `service` on `connection` and starts following which distributors are on the bus;
  // the connection token is kept in `token_file` (connection_token). False when there is
  // no connection or the object cannot be served.
  bool attach(GDBusConnection* connection, const char* service, std::filesystem::path token_file);
  // Any thread.
  bool attached() const { return attached_; }

  // Main thread. Registers with the chosen distributor; the endpoint, or a failure,
  // comes from the loop, never inside the call. While registered, a distributor that
  // leaves is followed by a registration with the next one to appear.
  void register_for_token();
  // Main thread. Unregisters, and reads nothing from the distributor from now on.
  void unregister();

 private:
  static void names_listed(GObject* source, GAsyncResult* result, gpointer self);
  static void owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer self);
  static void owner_known(GObject* source, GAsyncResult* result, gpointer self);
  static void registered(GObject* source, GAsyncResult* result, gpointer self);
  static void called(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  void send_register();
  void on_call(const char* sender, const char* method, GVariant* args);

  Listener& listener_;
  GDBusConnection* connection_ = nullptr;  // the application's; a reference is held
  std::string service_;
  GCancellable* cancellable_ = nullptr;
  guint object_ = 0, subscription_ = 0;
  std::atomic<bool> attached_ = false;

  bool listed_ = false;                 // the names on the bus are known
  std::set<std::string> distributors_;  // their owners' names, as they come and go
  std::optional<std::string> chosen_;   // the one registered with
  // The unique name that owns chosen_ on the bus: the only sender the connector
  // listens to. Empty until the bus has said, and while no one owns it.
  std::string chosen_owner_;
  bool wanted_ = false;                 // registered, or asked to be
  bool register_waits_for_names_ = false;
  std::filesystem::path token_file_;
  std::string token_;     // the connection token, read or made on first use
  std::string endpoint_;  // the latest, reported again to a repeated registration
};

}  // namespace velmor::gtk

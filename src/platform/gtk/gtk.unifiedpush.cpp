/*
 * Keeps one push registration with a UnifiedPush distributor on the session bus and passes what it
 * sends to the listener. register_for_token leads to send_register, which picks a distributor and
 * asks the bus for its owner; owner_known then sends Register to that owner. The endpoint and the
 * messages arrive as calls to the object that attach exported, and on_call filters them. wanted_
 * says that a registration is asked for, chosen_ and chosen_owner_ name the distributor, and
 * endpoint_ holds what it gave. Later steps look at wanted_ again, since unregister may have run
 * in between.
 */
#include "platform/gtk/gtk.unifiedpush.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>

#include "base/diagnostics.h"
#include "platform/gtk/gtk.util.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

constexpr const char* connector_path = "/org/unifiedpush/Connector";
constexpr const char* distributor_path = "/org/unifiedpush/Distributor";
constexpr const char* distributor_interface = "org.unifiedpush.Distributor2";
constexpr const char* connector_xml =
    "<node><interface name='org.unifiedpush.Connector2'>"
    "<method name='Message'><arg type='a{sv}' direction='in'/><arg type='a{sv}' direction='out'/></method>"
    "<method name='NewEndpoint'><arg type='a{sv}' direction='in'/><arg type='a{sv}' direction='out'/></method>"
    "<method name='Unregistered'><arg type='a{sv}' direction='in'/><arg type='a{sv}' direction='out'/></method>"
    "</interface></node>";

// The longest texts read from a distributor's call. Its token is at most 100 bytes; an
// endpoint is a web address, which the alerts subsystem bounds again.
constexpr std::size_t max_token_bytes = 100;
constexpr std::size_t max_endpoint_bytes = 8 * 1024;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Gives nothing when the key is absent, holds another type or is too long: an overlong text is
// refused, never cut, so a 101-byte token fails the 100-byte limit. An empty text is still a text.
std::optional<std::string> text_arg(GVariant* args, const char* key, std::size_t max_bytes) {
  VariantPtr value(g_variant_lookup_value(args, key, G_VARIANT_TYPE_STRING));
  if (!value) return std::nullopt;
  gsize size = 0;
  const char* text = g_variant_get_string(value.get(), &size);
  if (size > max_bytes) return std::nullopt;
  return std::string(text, size);
}

// Must be asked before a callback touches its `data`: the destructor cancels the pending calls,
// and their callbacks then still arrive with a pointer to a destroyed object.
bool cancelled(const GErrorPtr& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

bool is_distributor(std::string_view name) { return name.starts_with(distributor_name_prefix); }

// The result is a floating reference, which g_dbus_connection_call takes over. The strings are
// copied here and need to live only until this returns.
GVariant* args_of(std::initializer_list<std::pair<const char*, const std::string*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, value] : entries) {
    g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value->c_str()));
  }
  return g_variant_new("(a{sv})", &builder);
}

}  // namespace

// Returns the token kept in `file`, or makes and stores a new one, so that later runs register
// under the same token. The file is used only if it is a regular file of this user, closed to
// others and exactly 36 bytes: mode 0600 passes, while 0640 fails because 0640 & 077 is 040. lstat
// rejects a symbolic link whatever it points to.
std::string connection_token(const std::filesystem::path& file) {
  constexpr std::size_t uuid_size = 36;
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(uuid_size)) {
    GCharPtr text;
    gsize size = 0;
    if (g_file_get_contents(file.c_str(), text.out(), &size, nullptr) && size == uuid_size &&
        std::all_of(text.get(), text.get() + size, [](char c) { return g_ascii_isxdigit(c) || c == '-'; })) {
      return std::string(text.get(), size);
    }
  }
  std::string token = GCharPtr(g_uuid_string_random()).str();
  GErrorPtr error;
  // The file's mode must match the test above, or the next run would reject the token written
  // here. With the CONSISTENT flag the file is replaced as a whole, so a reader does not meet half
  // a token.
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0 ||
      !g_file_set_contents_full(file.c_str(), token.c_str(), static_cast<gssize>(token.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out())) {
    diag("alerts: the push connection token could not be kept in " + file.string() +
         (error ? ": " + error.message() : std::string()) + "; this run registers with a token of its own");
  }
  return token;
}

std::optional<std::string> pick_distributor(const std::set<std::string>& names) {
  if (names.empty()) return std::nullopt;
  // The set is sorted, so the same names give the same choice in each run, whatever order the bus
  // listed them in.
  return *names.begin();
}

UnifiedPush::~UnifiedPush() {
  if (!connection_) return;
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  if (object_) g_dbus_connection_unregister_object(connection_, object_);
  g_object_unref(connection_);
}

bool UnifiedPush::attach(GDBusConnection* connection, const char* service, std::filesystem::path token_file) {
  platform::check_main_thread("gtk::UnifiedPush::attach");
  // One object serves one connection: an attach after a successful one is refused. connection_ is
  // set only once the export has succeeded, so a failed attach may be repeated.
  if (!connection || !service || connection_) return false;
  // One description for the process: GDBus keeps a reference to what it serves.
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(connector_xml, nullptr);
  static const GDBusInterfaceVTable vtable{&UnifiedPush::called, nullptr, nullptr, {}};
  GErrorPtr error;
  object_ = g_dbus_connection_register_object(connection, connector_path, node->interfaces[0], &vtable, this,
                                              nullptr, error.out());
  if (!object_) {
    diag("alerts: the push connector could not be served: " + error.message());
    return false;
  }
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  service_ = service;
  token_file_ = std::move(token_file);
  cancellable_ = g_cancellable_new();
  // Subscribed before the names are listed, so that no distributor's coming or going
  // falls between the two.
  subscription_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      "org.unifiedpush.Distributor", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &UnifiedPush::owner_changed, this,
      nullptr);
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         &UnifiedPush::names_listed, this);
  attached_ = true;
  return true;
}

void UnifiedPush::register_for_token() {
  platform::check_main_thread("gtk::UnifiedPush::register_for_token");
  if (!connection_) {
    (void)post_to_main([this] { listener_.failed(); });
    return;
  }
  if (token_.empty()) token_ = connection_token(token_file_);
  // Worked out before wanted_ is set below: only a registration that was already wanted, and has
  // its endpoint, can be answered from memory.
  const bool registered = wanted_ && chosen_ && distributors_.contains(*chosen_) && !endpoint_.empty();
  wanted_ = true;
  // A distributor says the endpoint once per registration: a repeated one is told again
  // what the distributor said.
  if (registered) {
    (void)post_to_main([this, endpoint = endpoint_] {
      // Things may have moved on before this runs: after unregister nobody wants the endpoint, and
      // a newer one has already been told by on_call.
      if (wanted_ && endpoint == endpoint_) listener_.endpoint(endpoint);
    });
    return;
  }
  (void)post_to_main([this] {
    if (wanted_) send_register();
  });
}

void UnifiedPush::unregister() {
  platform::check_main_thread("gtk::UnifiedPush::unregister");
  wanted_ = false;
  register_waits_for_names_ = false;
  endpoint_.clear();
  if (chosen_ && distributors_.contains(*chosen_)) {
    // Its confirmation, Unregistered, finds nothing wanted and is not reported.
    g_dbus_connection_call(connection_, chosen_->c_str(), distributor_path, distributor_interface, "Unregister",
                           args_of({{"token", &token_}}), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_, nullptr, nullptr);
  }
  chosen_.reset();
  chosen_owner_.clear();
}

void UnifiedPush::send_register() {
  // Before the bus has listed its names, an empty set does not mean that no distributor exists.
  // names_listed takes the registration up again.
  if (!listed_) {
    register_waits_for_names_ = true;
    return;
  }
  // The distributor registered with stays while it is there; otherwise the first.
  if (!chosen_ || !distributors_.contains(*chosen_)) chosen_ = pick_distributor(distributors_);
  if (!chosen_) {
    // The request ends here: a distributor that appears later is ignored until register_for_token
    // is called again.
    wanted_ = false;
    diag("alerts: no UnifiedPush distributor is on the session bus");
    return listener_.no_distributor();
  }
  diag("alerts: registering with the push distributor " + *chosen_ + " (the first of " +
       std::to_string(distributors_.size()) + " by name)");
  // Its owner first: calls to the connector are taken from that process alone.
  chosen_owner_.clear();
  g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", g_variant_new("(s)", chosen_->c_str()), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &UnifiedPush::owner_known, this);
}

void UnifiedPush::owner_known(GObject* source, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (cancelled(error)) return;
  auto* self = static_cast<UnifiedPush*>(data);
  if (!self->wanted_ || !self->chosen_) return;
  if (!reply) {
    // It left between the list and now: NameOwnerChanged picks the next one.
    diag("alerts: the push distributor " + *self->chosen_ + " has no owner on the bus: " + error.message());
    return;
  }
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  self->chosen_owner_ = owner;
  const std::string description =
      g_get_application_name() ? g_get_application_name() : self->service_;
  // To the owner itself: a name that changes hands in between takes nothing with it.
  g_dbus_connection_call(self->connection_, self->chosen_owner_.c_str(), distributor_path, distributor_interface,
                         "Register",
                         args_of({{"service", &self->service_}, {"token", &self->token_}, {"description", &description}}),
                         G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancellable_,
                         &UnifiedPush::registered, self);
}

void UnifiedPush::names_listed(GObject* source, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (cancelled(error)) return;  // the connector is gone
  auto* self = static_cast<UnifiedPush*>(data);
  // Set even when the call failed, or a waiting registration would never go on; it then works with
  // the names that owner_changed has gathered, and ends in no_distributor when there are none.
  self->listed_ = true;
  if (reply) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) {
      if (is_distributor(name)) self->distributors_.insert(name);
    }
    g_variant_iter_free(names);
  } else {
    diag("alerts: the session bus did not list its names: " + error.message());
  }
  if (std::exchange(self->register_waits_for_names_, false) && self->wanted_) self->send_register();
}

void UnifiedPush::owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
  auto* self = static_cast<UnifiedPush*>(data);
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (!is_distributor(name)) return;
  // An empty owner means none: "" to ":1.7" is an arrival, ":1.7" to "" a departure, ":1.7" to
  // ":1.9" a takeover. A takeover of the chosen name counts as a loss below, although the name
  // stays in the set.
  const bool was_chosen = self->chosen_ == name;
  if (*new_owner) {
    self->distributors_.insert(name);
  } else {
    self->distributors_.erase(name);
  }
  // While A is chosen, B's coming or going changes nothing more. When A leaves, the code goes on
  // to register with B if B is there; if no one is, wanted_ stays true and the next distributor to
  // arrive is taken.
  if (!self->wanted_ || (!was_chosen && self->chosen_)) return;
  if (was_chosen) {
    // Gone, or another process has taken the name over: its registrations went with it.
    diag(std::string("alerts: the push distributor ") + name + (*new_owner ? " was replaced" : " left"));
    self->chosen_.reset();
    self->chosen_owner_.clear();
    // Otherwise register_for_token could repeat an address that the lost distributor gave.
    self->endpoint_.clear();
  }
  // A registration that has lost its distributor is made again with whichever is there.
  if (!self->distributors_.empty() && self->listed_) self->send_register();
}

void UnifiedPush::registered(GObject* source, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (cancelled(error)) return;
  auto* self = static_cast<UnifiedPush*>(data);
  if (!self->wanted_) return;
  // A reply without "success", or no reply at all, leaves `outcome` empty, which differs from the
  // expected text and so counts as a refusal.
  std::optional<std::string> outcome, reason;
  if (reply) {
    VariantPtr answer(g_variant_get_child_value(reply.get(), 0));
    outcome = text_arg(answer.get(), "success", max_token_bytes);
    reason = text_arg(answer.get(), "reason", max_token_bytes);
  }
  // The endpoint follows through NewEndpoint.
  if (outcome == "REGISTRATION_SUCCEEDED") return;
  diag("alerts: the push distributor refused the registration: " +
       (reply ? reason.value_or(outcome.value_or("no reason given")) : error.message()));
  // The state is cleared before the listener hears of it, so that it can ask for a new
  // registration from inside the call.
  self->wanted_ = false;
  self->chosen_.reset();
  self->chosen_owner_.clear();
  self->listener_.failed();
}

void UnifiedPush::called(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  // The distributor waits for no answer; it gets an empty one at once.
  VariantPtr args(g_variant_get_child_value(parameters, 0));
  // Answering gives the invocation up, and `parameters` belongs to it; `args` holds a reference of
  // its own, so on_call can still read it.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", nullptr));
  static_cast<UnifiedPush*>(data)->on_call(sender, method, args.get());
}

// `sender` is the caller's unique bus name, such as ":1.7", and so is chosen_owner_, so the two
// compare directly. While chosen_owner_ is empty, as between choosing a distributor and learning
// its owner, calls are dropped.
void UnifiedPush::on_call(const char* sender, const char* method, GVariant* args) {
  platform::check_main_thread("gtk::UnifiedPush::on_call");
  // Only the distributor registered with speaks for the registration: any other process
  // on the bus is ignored, whatever token it names. A call for another token, or while
  // nothing is registered, is not this program's either.
  if (!sender || chosen_owner_.empty() || chosen_owner_ != sender) return;
  const auto token = text_arg(args, "token", max_token_bytes);
  if (!token || token_.empty() || *token != token_ || !wanted_) return;
  const std::string_view name(method);
  if (name == "NewEndpoint") {
    auto endpoint = text_arg(args, "endpoint", max_endpoint_bytes);
    if (!endpoint) return diag("alerts: the push distributor gave an endpoint that is not a short text");
    endpoint_ = *endpoint;
    listener_.endpoint(endpoint_);
  } else if (name == "Message") {
    VariantPtr message(g_variant_lookup_value(args, "message", G_VARIANT_TYPE_BYTESTRING));
    if (!message) return diag("push message dropped: the distributor's call holds no message");
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(message.get(), &size, 1));
    // The span points into `message`, which is released at the end of this block: a listener that
    // needs the bytes longer must copy them.
    listener_.message(std::span<const std::uint8_t>(bytes, size));
  } else if (name == "Unregistered") {
    // Nothing registers again by itself after this: with wanted_ false, owner_changed does not act
    // on arrivals until register_for_token is called anew.
    wanted_ = false;
    endpoint_.clear();
    chosen_.reset();
    chosen_owner_.clear();
    listener_.ended();
  }
}

}  // namespace velmor::gtk

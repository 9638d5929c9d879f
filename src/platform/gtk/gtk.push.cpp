/*
 * Holds one HTTP connection to the push service open and turns the lines of its body into listener
 * calls. register_for_token() creates a Channel, whose steps each start the next from their
 * callback: connect, write the request, then read line after line. Body lines go through
 * parse_push_line() to channel_message(), which keeps the token and tells the listener. A channel
 * that breaks off by itself reports through end() to channel_ended(); one closed by its
 * registration loses its owner first and stays silent.
 */
#include "platform/gtk/gtk.push.h"

#include <gio/gio.h>

#include "platform/gtk/gtk.util.h"
#include "platform/thread_check.h"

namespace velmor::gtk {

// The device channel: a connection to the push service, read line by line on the main
// context. Its callbacks hold it alive; a closed channel no longer reports anything.
struct PushRegistration::Channel : std::enable_shared_from_this<Channel> {
  // Not owning. The registration's destructor closes the channel, so a pointer that is not null is
  // still valid; callbacks test it before use.
  PushRegistration* owner;  // null once closed
  // Shared by the connect, write and read calls, so one cancel stops whichever is pending.
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GSocketConnection> connection;
  GObjectPtr<GDataInputStream> input;
  // A member because the asynchronous write does not copy its buffer: the text must last until
  // written() runs.
  std::string request;
  enum class Reading { status, headers, body } reading = Reading::status;
  bool had_token = false;

  explicit Channel(PushRegistration* o) : owner(o) {}

  void close() {
    // Cleared before cancelling, so that the callback of the cancelled operation finds no owner
    // and end() reports nothing.
    owner = nullptr;
    g_cancellable_cancel(cancellable.get());
    if (connection) (void)g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  }

  // Hands a reference to itself to a GIO callback.
  gpointer hold() { return new std::shared_ptr<Channel>(shared_from_this()); }
  // Counterpart of hold(), to be called exactly once per callback. The callbacks do it first, so
  // an early return still frees the reference.
  static std::shared_ptr<Channel> take(gpointer held) {
    auto* p = static_cast<std::shared_ptr<Channel>*>(held);
    auto channel = std::move(*p);
    delete p;
    return channel;
  }

  void open(const std::string& service) {
    GObjectPtr<GSocketClient> client(g_socket_client_new());
    g_socket_client_connect_to_host_async(client.get(), service.c_str(), 0, cancellable.get(), &Channel::connected,
                                          hold());
  }

  void end() {
    if (!owner) return;
    // Detached before the call, so the end is reported once. The registration drops its reference
    // in channel_ended(); the one taken by the callback keeps this object alive until then.
    PushRegistration* o = std::exchange(owner, nullptr);
    o->channel_ended(had_token);
  }

  static void connected(GObject* source, GAsyncResult* result, gpointer held) {
    auto self = take(held);
    GErrorPtr error;
    GSocketConnection* connection =
        g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, error.out());
    if (!connection) return self->end();
    // Stored before the owner is checked, so a connection that completes after close() is still
    // released with the channel.
    self->connection = GObjectPtr<GSocketConnection>(connection);
    if (!self->owner) return;
    // HTTP/1.0 has no chunked encoding, so the body arrives as plain lines.
    self->request = "GET /device HTTP/1.0\r\nHost: push\r\n\r\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all_async(out, self->request.data(), self->request.size(), G_PRIORITY_DEFAULT,
                                    self->cancellable.get(), &Channel::written, self->hold());
  }

  static void written(GObject* source, GAsyncResult* result, gpointer held) {
    auto self = take(held);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) return self->end();
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(self->connection.get()));
    self->input = GObjectPtr<GDataInputStream>(g_data_input_stream_new(in));
    // Accepts CR LF as well as LF and strips either, so the blank line after the headers reads as
    // empty text.
    g_data_input_stream_set_newline_type(self->input.get(), G_DATA_STREAM_NEWLINE_TYPE_ANY);
    self->read_line();
  }

  void read_line() {
    g_data_input_stream_read_line_async(input.get(), G_PRIORITY_DEFAULT, cancellable.get(), &Channel::line_read,
                                        hold());
  }

  static void line_read(GObject* source, GAsyncResult* result, gpointer held) {
    auto self = take(held);
    gsize length = 0;
    GCharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr));
    // No line means end of stream, an error or a cancelled read.
    if (!line || !self->owner) return self->end();
    const std::string text(line.get(), length);
    switch (self->reading) {
      case Reading::status:
        // "HTTP/1.0 200 OK" passes; "HTTP/1.0 404 Not Found" ends the channel before any token,
        // which counts as a failed registration.
        if (text.rfind("HTTP/", 0) != 0 || text.find(" 200") == std::string::npos) return self->end();
        self->reading = Reading::headers;
        break;
      case Reading::headers:
        if (text.empty()) self->reading = Reading::body;
        break;
      case Reading::body: {
        const PushMessage message = parse_push_line(text);
        if (std::holds_alternative<PushToken>(message)) self->had_token = true;
        self->owner->channel_message(message);
        if (!self->owner) return;  // the message closed the channel
        break;
      }
    }
    self->read_line();
  }
};

PushRegistration::~PushRegistration() {
  if (channel_) channel_->close();
}

void PushRegistration::register_for_token() {
  if (service_.empty()) {
    (void)post_to_main([this] { listener_.failed(); });
    return;
  }
  if (channel_) {
    if (token_) (void)post_to_main([this, token = *token_] { listener_.token(token); });
    return;  // otherwise the token is on its way
  }
  channel_ = std::make_shared<Channel>(this);
  channel_->open(service_);
}

void PushRegistration::unregister() {
  if (channel_) channel_->close();
  channel_.reset();
  token_.reset();
}

void PushRegistration::channel_message(const PushMessage& message) {
  if (const auto* token = std::get_if<PushToken>(&message)) {
    // Kept before the listener hears of it, so that registering again can repeat it.
    token_ = token->bytes;
    listener_.token(token->bytes);
  } else if (std::holds_alternative<PushRefusal>(message)) {
    // Closed before the listener is told, so a listener that registers again from failed() gets a
    // new channel, and line_read() sees the old one has no owner.
    unregister();
    listener_.failed();
  } else if (const auto* alert = std::get_if<PushAlert>(&message)) {
    listener_.alert(alert->payload);
  }
}

void PushRegistration::channel_ended(bool had_token) {
  // Cleared first for the same reason: a new registration made inside failed() must not be wiped
  // here.
  channel_.reset();
  token_.reset();
  // Before its token the registration failed; after it, alerts just stop coming.
  if (!had_token) listener_.failed();
}

}  // namespace velmor::gtk

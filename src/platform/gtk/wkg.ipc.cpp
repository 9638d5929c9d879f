#include "platform/gtk/wkg.ipc.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace velmor::gtk {
namespace {

// Everything the script uses is taken from the realm while it runs at document start,
// before any page script: a page can later replace globals and prototype methods, but
// not what this closure already holds. The secret never leaves the closure.
constexpr std::string_view script_template = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.__HANDLER__;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var secret = '__SECRET__';
  var apply = Reflect.apply;
  var then = Promise.prototype.then;
  var PromiseCtor = Promise;
  var stringify = JSON.stringify;
  var keys = Object.keys;
  var create = Object.create;
  var define = Object.defineProperty;
  var freeze = Object.freeze;
  var ErrorCtor = Error;
  var StringCtor = String;
  var NumberCtor = Number;
  var report = typeof reportError === 'function' ? reportError : null;

  function text(e) {
    if (e instanceof ErrorCtor) return StringCtor(e.message);
    return typeof e === 'string' ? e : StringCtor(e);
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var body;
      try {
        body = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(text(e));
        return;
      }
      var sent;
      try {
        sent = post({ s: secret, c: StringCtor(cmd), a: body === undefined ? '{}' : body });
      } catch (e) {
        reject(text(e));
        return;
      }
      apply(then, sent, [resolve, function (e) { reject(text(e)); }]);
    });
  }

  var listeners = create(null);

  function listen(event, handler) {
    var name = StringCtor(event);
    return apply(then, invoke('event:listen', { event: name }), [function (id) {
      var ofEvent = listeners[name];
      if (!ofEvent) {
        ofEvent = create(null);
        listeners[name] = ofEvent;
      }
      ofEvent[id] = handler;
      var done = false;
      return function unlisten() {
        if (done) return PromiseCtor.resolve();
        done = true;
        delete ofEvent[id];
        return invoke('event:unlisten', { event: name, id: id });
      };
    }]);
  }

  function dispatch(event, payload) {
    var ofEvent = listeners[event];
    if (!ofEvent) return;
    var ids = keys(ofEvent);
    for (var i = 0; i < ids.length; i++) {
      var fn = ofEvent[ids[i]];
      if (typeof fn !== 'function') continue;
      try {
        fn({ event: event, id: NumberCtor(ids[i]), payload: payload });
      } catch (e) {
        if (report) report(e);
      }
    }
  }

  var api = {};
  define(api, 'invoke', { value: invoke, enumerable: true });
  define(api, 'listen', { value: listen, enumerable: true });
  define(api, '__dispatch', { value: dispatch, enumerable: false });
  freeze(api);
  define(window, '__VELMOR_IPC__', { value: api, configurable: false, writable: false });
})();)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string make_ipc_secret() {
  std::array<uint8_t, 32> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel randomness: fall back to the library's generator rather than run
      // without a secret.
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<uint8_t>(rd());
      filled = bytes.size();
    }
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string ipc_script(std::string_view secret) {
  std::string s(script_template);
  replace_all(s, "__HANDLER__", ipc_handler_name);
  replace_all(s, "__SECRET__", secret);  // hex only: nothing to escape
  return s;
}

std::string event_dispatch_script(std::string_view event, const platform::Json& payload) {
  // JSON text is a JavaScript expression; ASCII-only output keeps U+2028/9 and any
  // invalid UTF-8 from ending up raw in the source.
  const auto literal = [](const platform::Json& v) {
    return v.dump(-1, ' ', true, platform::Json::error_handler_t::replace);
  };
  return "(function(api){if(api)api.__dispatch(" + literal(platform::Json(std::string(event))) + "," +
         literal(payload) + ");})(window.__VELMOR_IPC__);";
}

std::optional<IpcMessage> decode_ipc_message(std::string_view expected_secret, const std::optional<std::string>& secret,
                                             const std::optional<std::string>& command,
                                             const std::optional<std::string>& args_json, std::string& refusal) {
  if (expected_secret.empty() || !secret || !constant_time_equal(*secret, expected_secret)) {
    refusal = ipc_refused_text;
    return std::nullopt;
  }
  if (!command) {
    refusal = "invalid page call: no command name";
    return std::nullopt;
  }
  IpcMessage message{*command, platform::Json::object()};
  if (args_json) {
    message.args = platform::Json::parse(*args_json, nullptr, false);
    if (message.args.is_discarded()) {
      refusal = "invalid page call: the arguments are not JSON";
      return std::nullopt;
    }
  }
  return message;
}

}  // namespace velmor::gtk

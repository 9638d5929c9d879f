#include "platform/page_api.h"

namespace velmor::platform::page_api {
namespace {

// The API's member through which the program's events reach the listeners; not
// enumerable, so a page that lists the API sees only invoke and listen.
constexpr std::string_view dispatch_member = "__dispatch";

// Everything the factory uses is taken from the realm before any page script runs: a page
// can later replace globals and prototype methods, but not what this closure holds.
constexpr std::string_view ipc_factory = R"JS((function (send) {
  'use strict';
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

  // The caller's identity is read from this document itself at the time of each call,
  // through the engine's own getters taken now: the frame's address moves to a
  // provisional load's target as soon as it starts, the document's does not, and only
  // the document knows that its origin is opaque (a sandboxed page).
  var getPrototypeOf = Object.getPrototypeOf;
  var describe = Object.getOwnPropertyDescriptor;
  function getter(object, name) {
    for (var o = object; o; o = getPrototypeOf(o)) {
      var d = describe(o, name);
      if (d) return d.get;
    }
    return undefined;
  }
  var win = window;
  var doc = document;
  var addressOf = getter(doc, 'URL');
  var originOf = getter(win, 'origin');
  function identity() {
    try {
      return [StringCtor(apply(addressOf, doc, [])), StringCtor(apply(originOf, win, []))];
    } catch (e) {
      return ['', 'null'];
    }
  }

  function text(e) {
    if (e instanceof ErrorCtor) return StringCtor(e.message);
    return typeof e === 'string' ? e : StringCtor(e);
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var name, body;
      try {
        name = stringify(StringCtor(cmd));
        body = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(text(e));
        return;
      }
      try {
        var caller = identity();
        send(caller[0], caller[1], name, body === undefined ? '{}' : body, resolve, reject);
      } catch (e) {
        reject(text(e));
      }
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
  define(win, '__VELMOR_IPC__', { value: api, configurable: false, writable: false });
}))JS";

// Whether `script` names `name` as a single-quoted string literal.
constexpr bool quotes(std::string_view script, std::string_view name) {
  for (size_t at = script.find(name); at != std::string_view::npos; at = script.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (at > 0 && end < script.size() && script[at - 1] == '\'' && script[end] == '\'') return true;
  }
  return false;
}

// The factory is written as plain JavaScript for reading; these keep it to the names the
// program uses.
static_assert(quotes(ipc_factory, ipc_global));
static_assert(quotes(ipc_factory, event_listen_operation));
static_assert(quotes(ipc_factory, event_unlisten_operation));
static_assert(quotes(ipc_factory, dispatch_member));

// JSON text is a JavaScript expression; ASCII-only output keeps U+2028/9 and any invalid
// UTF-8 from ending up raw in the source.
std::string ascii_literal(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

std::string page_callback(std::string_view name, std::string_view argument) {
  std::string window_name = "window." + std::string(name);
  return window_name + " && " + window_name + "(" + std::string(argument) + ");";
}

}  // namespace

std::string_view ipc_api_factory() { return ipc_factory; }

std::string event_dispatch_script(std::string_view event, const Json& payload) {
  return "(function(api){if(api)api." + std::string(dispatch_member) + "(" + ascii_literal(Json(std::string(event))) +
         "," + ascii_literal(payload) + ");})(window." + std::string(ipc_global) + ");";
}

std::string shell_object_script(const Json& members) {
  // nlohmann::json keeps object keys in a std::map, so dump() writes them in byte order.
  return "Object.defineProperty(window, '" + std::string(shell_global) + "', { value: Object.freeze(" +
         members.dump() + "), configurable: false, writable: false });";
}

std::string login_item_changed_script(bool on) { return page_callback(login_item_callback, on ? "true" : "false"); }

std::string update_found_script(const std::string& version) {
  std::string literal = "null";
  try {
    literal = Json(version).dump();
  } catch (const Json::exception&) {
    // Not UTF-8: the page is told of an update without its version.
  }
  return page_callback(update_found_callback, literal);
}

std::string check_updates_script() { return page_callback(check_updates_callback, "true"); }

std::string open_settings_script() { return "location.hash = '#settings';"; }

}  // namespace velmor::platform::page_api

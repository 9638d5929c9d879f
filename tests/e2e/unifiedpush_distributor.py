#!/usr/bin/env python3
"""A stand-in UnifiedPush distributor on the session bus, with its push service.

usage: unifiedpush_distributor.py RECORDS [--name SUFFIX] [--refuse]

Owns org.unifiedpush.Distributor.SUFFIX ("e2e" unless told) and serves
org.unifiedpush.Distributor2 at /org/unifiedpush/Distributor: Register answers
REGISTRATION_SUCCEEDED (REGISTRATION_FAILED with --refuse) and then calls the
application's org.unifiedpush.Connector2.NewEndpoint with an endpoint on this
process's own Web Push service, http://127.0.0.1:PORT/push/ID; Unregister forgets the
registration and confirms with Unregistered. A POST to an endpoint is a Web Push
message (RFC 8030): its body goes to the application's Message as it came, and the
answer is 201 Created (404 for an endpoint no registration has).

Appends one JSON line to RECORDS for each event: {"event": "register", "service",
"token", "endpoint"}, {"event": "unregister", "token"}, {"event": "message",
"endpoint", "bytes"}, {"event": "new-endpoint", ...}, {"event": "unregistered", ...}.

Commands on standard input, one a line: "hold" keeps the endpoints of registrations
from now on until one of the next two commands; "new-endpoint" gives every registration a new
endpoint and tells its application; "unregistered" ends every registration from this
side and tells its application. Writes "ready" on standard output once it owns
its name and serves; ends at the end of its input.

Needs GLib's introspection bindings (Debian: python3-gi).
"""

import http.server
import json
import secrets
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/unifiedpush/Distributor"
CONNECTOR_PATH = "/org/unifiedpush/Connector"
CONNECTOR = "org.unifiedpush.Connector2"
INTERFACE = """
<node>
  <interface name="org.unifiedpush.Distributor2">
    <method name="Register"><arg direction="in" type="a{sv}"/><arg direction="out" type="a{sv}"/></method>
    <method name="Unregister"><arg direction="in" type="a{sv}"/><arg direction="out" type="a{sv}"/></method>
  </interface>
</node>
"""
MAX_MESSAGE = 64 * 1024


class Distributor:
    def __init__(self, records_path, refuse):
        self.records_path = records_path
        self.refuse = refuse
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.port = 0
        self.registrations = {}  # token -> {"service", "id"}
        self.holding = False  # registrations wait for "new-endpoint" or "unregistered"
        self.lock = threading.Lock()  # registrations, read by the HTTP thread

    def record(self, entry):
        with open(self.records_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def endpoint(self, ident):
        return "http://127.0.0.1:%d/push/%s" % (self.port, ident)

    def tell(self, service, method, token, **more):
        """Calls the application's connector with the token and `more`; the answer is
        not waited for."""
        args = {"token": GLib.Variant("s", token)}
        args.update(more)
        self.bus.call(service, CONNECTOR_PATH, CONNECTOR, method, GLib.Variant("(a{sv})", (args,)),
                      GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NO_AUTO_START, -1, None, None, None)

    def new_endpoint(self, token):
        with self.lock:
            registration = self.registrations[token]
            registration["id"] = secrets.token_urlsafe(12)
            endpoint = self.endpoint(registration["id"])
        self.tell(registration["service"], "NewEndpoint", token, endpoint=GLib.Variant("s", endpoint))
        return endpoint

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        (args,) = parameters.unpack()
        token = args.get("token", "")
        if method == "Register":
            service = args.get("service", "")
            if self.refuse or not token or not service:
                invocation.return_value(GLib.Variant("(a{sv})", ({
                    "success": GLib.Variant("s", "REGISTRATION_FAILED"),
                    "reason": GLib.Variant("s", "INTERNAL_ERROR")},)))
                self.record({"event": "refused", "service": service, "token": token})
                return
            with self.lock:
                known = self.registrations.get(token)
                if known is None:
                    self.registrations[token] = {"service": service, "id": secrets.token_urlsafe(12)}
                ident = self.registrations[token]["id"]
            invocation.return_value(GLib.Variant("(a{sv})", ({"success": GLib.Variant("s", "REGISTRATION_SUCCEEDED")},)))
            endpoint = self.endpoint(ident)
            self.record({"event": "register", "service": service, "token": token, "endpoint": endpoint,
                         "description": args.get("description")})
            if self.holding:
                return
            # After the answer, as a distributor does.
            GLib.idle_add(lambda: self.tell(service, "NewEndpoint", token, endpoint=GLib.Variant("s", endpoint)))
        elif method == "Unregister":
            with self.lock:
                registration = self.registrations.pop(token, None)
            invocation.return_value(GLib.Variant("(a{sv})", ({},)))
            self.record({"event": "unregister", "token": token})
            if registration:
                self.tell(registration["service"], "Unregistered", token)

    def command(self, line):
        words = line.split()
        with self.lock:
            tokens = list(self.registrations)
        if words == ["hold"]:
            self.holding = True
        elif words == ["new-endpoint"]:
            self.holding = False
            for token in tokens:
                self.record({"event": "new-endpoint", "token": token, "endpoint": self.new_endpoint(token)})
        elif words == ["unregistered"]:
            self.holding = False
            for token in tokens:
                with self.lock:
                    registration = self.registrations.pop(token)
                self.tell(registration["service"], "Unregistered", token)
                self.record({"event": "unregistered", "token": token})

    def deliver(self, ident, body):
        """From the HTTP thread: True when a registration has the endpoint."""
        with self.lock:
            found = [(t, r["service"]) for t, r in self.registrations.items() if r["id"] == ident]
        if not found:
            return False
        token, service = found[0]

        def send():
            self.tell(service, "Message", token, message=GLib.Variant("ay", body),
                      id=GLib.Variant("s", secrets.token_hex(8)))
            self.record({"event": "message", "endpoint": self.endpoint(ident), "bytes": len(body)})
            return False
        GLib.idle_add(send)
        return True


def serve_http(distributor):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if not self.path.startswith("/push/") or length > MAX_MESSAGE:
                self.send_response(404 if not self.path.startswith("/push/") else 413)
                self.end_headers()
                return
            body = self.rfile.read(length)
            ok = distributor.deliver(self.path[len("/push/"):], body)
            self.send_response(201 if ok else 404)
            if ok:
                self.send_header("Location", "http://127.0.0.1:%d/message/%s" % (distributor.port, secrets.token_hex(8)))
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    distributor.port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main(argv):
    records_path = argv[0]
    name = argv[argv.index("--name") + 1] if "--name" in argv else "e2e"
    distributor = Distributor(records_path, "--refuse" in argv)
    serve_http(distributor)
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    distributor.bus.register_object(PATH, node.interfaces[0], distributor.call, None, None)

    def acquired(*_):
        sys.stdout.write("ready\n")
        sys.stdout.flush()

    Gio.bus_own_name_on_connection(distributor.bus, "org.unifiedpush.Distributor." + name,
                                   Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())

    def command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        distributor.command(line)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, command)
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1:])

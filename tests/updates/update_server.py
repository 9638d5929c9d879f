#!/usr/bin/env python3
"""A loopback update server for the HTTP client's tests, with the ways a real one can
misbehave. Python 3 standard library only.

  update_server.py --cert CHAIN.pem --key KEY.pem

prints one line, "https HTTPS_PORT http HTTP_PORT proxy PROXY_PORT", and serves until
its standard input closes:

  https  TLS with --cert; the paths below
  http   the same paths over plain http
  proxy  an HTTP proxy that answers CONNECT by tunnelling to the https port, whatever
         host was named; GET /log on it lists the CONNECT targets it has seen
"""

import argparse
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MANIFEST = json.dumps({"version": "v6.0.4", "url": "https://127.0.0.1/r.tar.gz", "signature": "c2ln"}).encode()
ARCHIVE = bytes(range(256)) * 1024  # served by /archive, 256 KiB
PORTS = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", content_type="application/json", headers=()):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def redirect(self, location):
        self.send(302, b"", "text/plain", [("Location", location)])

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/manifest":
            self.send(200, MANIFEST)
        elif path == "/manifest-as-text":
            self.send(200, MANIFEST, "text/html; charset=utf-8")
        elif path == "/204":
            self.send(204)
        elif path == "/404":
            self.send(404, b"not found", "text/plain")
        elif path == "/not-json":
            self.send(200, b"<html><body>maintenance</body></html>", "text/html")
        elif path == "/headers":
            self.send(200, json.dumps({k.lower(): v for k, v in self.headers.items()}).encode())
        elif path == "/deep":
            self.send(200, b"[" * 1_000_000 + b"]" * 1_000_000)
        elif path == "/redirect":
            self.redirect("/manifest")
        elif path == "/redirect-to-http":
            self.redirect("http://127.0.0.1:%d/manifest" % PORTS["http"])
        elif path == "/redirect-loop":
            self.redirect("/redirect-loop")
        elif path == "/archive":
            try:
                self.send(200, ARCHIVE, "application/octet-stream")
            except OSError:
                pass  # the client may stop reading
        elif path == "/cut":
            # A body that stops early: the connection closes 1000 bytes into 100000.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/stall":
            time.sleep(3600)
        elif path == "/drip":
            # A body that never ends, one byte at a time.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
        elif path in ("/endless", "/huge"):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            if path == "/huge":
                self.send_header("Content-Length", str(1 << 34))
            else:
                self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b" " * 65536
            try:
                while True:
                    if path == "/huge":
                        self.wfile.write(chunk)
                    else:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except OSError:
                pass
        else:
            self.send(404, b"unknown test path", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True


class TLSServer(Server):
    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, address = super().get_request()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return  # clients that refuse our certificate hang up here
        super().finish_request(request, client_address)


CONNECTS = []


class ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(4096).decode("latin-1").strip()
        while self.rfile.readline(4096) not in (b"\r\n", b"\n", b""):
            pass
        method, target = (line.split(" ") + ["", ""])[:2]
        if method == "GET" and target.endswith("/log"):
            body = "\n".join(CONNECTS).encode()
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
            return
        if method != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        CONNECTS.append(target)
        upstream = socket.create_connection(("127.0.0.1", PORTS["https"]))
        self.wfile.write(b"HTTP/1.1 200 Connection Established\r\n\r\n")
        self.wfile.flush()

        def pump(source, sink):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    sink.sendall(data)
            except OSError:
                pass
            finally:
                for s in (source, sink):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        back = threading.Thread(target=pump, args=(upstream, self.connection), daemon=True)
        back.start()
        pump(self.connection, upstream)
        back.join()
        upstream.close()


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    args = p.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    servers = {
        "https": TLSServer(("127.0.0.1", 0), Handler, context),
        "http": Server(("127.0.0.1", 0), Handler),
        "proxy": ProxyServer(("127.0.0.1", 0), ProxyHandler),
    }
    for name, server in servers.items():
        PORTS[name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write("https %d http %d proxy %d\n" % (PORTS["https"], PORTS["http"], PORTS["proxy"]))
    sys.stdout.flush()
    sys.stdin.read()  # until the test goes away
    os._exit(0)


if __name__ == "__main__":
    main()

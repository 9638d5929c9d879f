#!/usr/bin/env python3
"""The dev server (tools/devserver/velmor-devserver) against a plain HTTP client.

It is what every end-to-end test stands on, so it gets tests of its own that need no
display and no program: the proxy answers, TLS with the dev certificates, keep-alive,
static files, the report file and its CORS answers, and refusals for other hosts.
Python 3 standard library only.
"""

import argparse
import concurrent.futures
import http.client
import json
import os
import selectors
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

OPTS = None


class Server:
    """One dev server process on a free port."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="velmor-devserver-test-")
        argv = [sys.executable, OPTS.devserver, "--port", "0", "--cert", OPTS.cert, "--key", OPTS.key, *args]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        line, end = b"", time.monotonic() + 20
        while not line.endswith(b"\n") and time.monotonic() < end:
            if sel.select(timeout=0.2):
                chunk = os.read(self.proc.stdout.fileno(), 256)
                if not chunk:
                    break
                line += chunk
        sel.close()
        self.first_line = line.decode()
        if not self.first_line.startswith("listening on "):
            self.stop()
            raise RuntimeError("dev server did not start: %r %s" % (line, self.proc.stderr.read().decode()))
        self.port = int(self.first_line.split()[2])

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def tls_context(self):
        return ssl.create_default_context(cafile=OPTS.ca)

    def https(self, host, port=443):
        """A connection to https://host[:port] through the proxy."""
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=10, context=self.tls_context())
        conn.set_tunnel(host, port)
        return conn

    def proxy(self):
        """A plain connection to the proxy itself."""
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)


def fetch(conn, method, target, body=None, headers=None):
    conn.request(method, target, body=body, headers=headers or {})
    r = conn.getresponse()
    return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class DevServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velmor-devserver-pages-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.site = os.path.join(cls.tmp, "site")
        write(os.path.join(cls.root, "index.html"), "<p>app</p>")
        write(os.path.join(cls.root, "app.js"), "let x = 1;")
        write(os.path.join(cls.root, "style.css"), "p {}")
        write(os.path.join(cls.root, "data.json"), "{}")
        write(os.path.join(cls.root, "sub", "index.html"), "<p>sub</p>")
        write(os.path.join(cls.root, "marked", "index.html"), "<p>marked</p>")
        write(os.path.join(cls.root, "marked", "index.html.headers"),
              "Cross-Origin-Opener-Policy: same-origin\nnot a header line\nX-Test:  two words \n")
        write(os.path.join(cls.site, "index.html"), "<p>site</p>")
        write(os.path.join(cls.tmp, "secret.txt"), "secret")
        cls.report = os.path.join(cls.tmp, "report.jsonl")
        cls.server = Server("--root", cls.root, "--site-root", cls.site, "--report", cls.report)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_first_line_names_the_port(self):
        self.assertRegex(self.server.first_line, r"^listening on \d+\n$")
        self.assertGreater(self.server.port, 0)

    def test_https_through_connect(self):
        status, headers, body = fetch(self.server.https("app.velmor.test"), "GET", "/")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"<p>app</p>")
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(headers["cache-control"], "no-store")

    def test_mime_types(self):
        conn = self.server.https("app.velmor.test")
        for path, mime in (("/app.js", "text/javascript; charset=utf-8"), ("/style.css", "text/css; charset=utf-8"),
                           ("/data.json", "application/json"), ("/index.html", "text/html; charset=utf-8")):
            with self.subTest(path=path):
                status, headers, _ = fetch(conn, "GET", path)
                self.assertEqual((status, headers["content-type"]), (200, mime))

    def test_keep_alive_on_the_tunnel(self):
        conn = self.server.https("app.velmor.test")
        fetch(conn, "GET", "/")
        sock = conn.sock
        for _ in range(5):
            status, _, _ = fetch(conn, "GET", "/app.js?v=1")
            self.assertEqual(status, 200)
        self.assertIs(conn.sock, sock, "the connection was not kept")

    def test_folders_and_missing_files(self):
        conn = self.server.https("app.velmor.test")
        status, headers, _ = fetch(conn, "GET", "/sub?x=1")
        self.assertEqual((status, headers.get("location")), (301, "/sub/?x=1"))
        status, _, body = fetch(conn, "GET", "/sub/")
        self.assertEqual((status, body), (200, b"<p>sub</p>"))
        status, _, _ = fetch(conn, "GET", "/missing.html")
        self.assertEqual(status, 404)
        status, _, _ = fetch(conn, "HEAD", "/app.js")
        self.assertEqual(status, 200)

    def test_nothing_outside_the_root(self):
        conn = self.server.https("app.velmor.test")
        for path in ("/../secret.txt", "/%2e%2e/secret.txt", "/sub/../../secret.txt", "/..%2fsecret.txt"):
            with self.subTest(path=path):
                status, _, body = fetch(conn, "GET", path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"secret", body.replace(b"secret.txt", b""))

    def test_marked_paths_carry_their_headers(self):
        conn = self.server.https("other.velmor.test")
        status, headers, body = fetch(conn, "GET", "/marked/")
        self.assertEqual((status, body), (200, b"<p>marked</p>"))
        self.assertEqual(headers.get("cross-origin-opener-policy"), "same-origin")
        self.assertEqual(headers.get("x-test"), "two words")
        _, headers, _ = fetch(conn, "GET", "/")
        self.assertNotIn("cross-origin-opener-policy", headers)
        status, _, _ = fetch(conn, "GET", "/marked/index.html.headers")
        self.assertEqual(status, 200)  # a file like any other

    def test_test_routes(self):
        conn = self.server.https("attacker.test")
        status, headers, _ = fetch(conn, "GET", "/__redirect?to=" + "https%3A%2F%2Fapp.velmor.test%2F%3Fa%3D1")
        self.assertEqual((status, headers.get("location")), (302, "https://app.velmor.test/?a=1"))
        self.assertEqual(fetch(conn, "GET", "/__redirect")[0], 400)
        started = time.monotonic()
        status, _, body = fetch(conn, "GET", "/__stall?ms=300")
        self.assertEqual((status, body), (204, b""))
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        status, headers, body = fetch(conn, "GET", "/__download?bytes=5000&name=a%22b.bin")
        self.assertEqual((status, len(body)), (200, 5000))
        self.assertEqual(headers.get("content-disposition"), 'attachment; filename="a_b.bin"')

    def test_a_cut_download_ends_part_way(self):
        conn = self.server.https("app.velmor.test")
        conn.request("GET", "/__download?bytes=100000&cut=1000")
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("content-length")), (200, "100000"))
        with self.assertRaises(http.client.IncompleteRead) as cut:
            r.read()
        self.assertEqual(len(cut.exception.partial), 1000)

    def test_port_8443(self):
        status, _, body = fetch(self.server.https("app.velmor.test", 8443), "GET", "/")
        self.assertEqual((status, body), (200, b"<p>app</p>"))

    def test_hosts(self):
        status, _, body = fetch(self.server.https("site.velmor.test"), "GET", "/")
        self.assertEqual((status, body), (200, b"<p>site</p>"))
        status, _, body = fetch(self.server.https("other.velmor.test"), "GET", "/")
        self.assertEqual((status, body), (200, b"<p>app</p>"))
        status, _, _ = fetch(self.server.https("checkout.pay.velmor.test"), "GET", "/app.js")
        self.assertEqual(status, 200)
        # The foreign site of the tests, another registrable domain, from the same root.
        for host in ("attacker.test", "www.attacker.test"):
            status, _, body = fetch(self.server.https(host), "GET", "/")
            self.assertEqual((status, body), (200, b"<p>app</p>"), host)

    def test_plain_http_proxy_requests(self):
        status, _, body = fetch(self.server.proxy(), "GET", "http://app.velmor.test/")
        self.assertEqual((status, body), (200, b"<p>app</p>"))
        status, _, _ = fetch(self.server.proxy(), "GET", "http://example.com/")
        self.assertEqual(status, 403)

    def test_refuses_other_hosts_and_ports(self):
        for host, port in (("example.com", 443), ("velmor.test.example.com", 443), ("app.velmor.test", 22),
                           ("127.0.0.1", 443), ("xattacker.test", 443), ("attacker.test.example.com", 443)):
            with self.subTest(host=host, port=port):
                conn = self.server.https(host, port)
                with self.assertRaises(OSError) as caught:
                    conn.request("GET", "/")
                self.assertIn("403", str(caught.exception))
                conn.close()

    def test_direct_request_is_not_served(self):
        status, _, body = fetch(self.server.proxy(), "GET", "/")
        self.assertEqual(status, 400)
        self.assertIn(b"proxy", body)

    def test_report(self):
        conn = self.server.https("app.velmor.test")
        marker = "m%d" % time.monotonic_ns()
        body = json.dumps({"check": marker, "ok": True}, indent=2).encode()
        self.assertIn(b"\n", body)
        status, headers, _ = fetch(conn, "POST", "/__report", body, {"Content-Type": "text/plain"})
        self.assertEqual(status, 204)
        self.assertEqual(headers["access-control-allow-origin"], "*")
        status, _, text = fetch(conn, "GET", "/__report")
        self.assertEqual(status, 200)
        lines = [line for line in text.decode().split("\n") if marker in line]
        self.assertEqual(len(lines), 1)
        self.assertEqual(json.loads(lines[0]), {"check": marker, "ok": True})

    def test_report_preflight_from_another_origin(self):
        conn = self.server.https("app.velmor.test")
        status, headers, _ = fetch(conn, "OPTIONS", "/__report", headers={
            "Origin": "https://other.velmor.test", "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"})
        self.assertEqual(status, 204)
        self.assertEqual(headers["access-control-allow-origin"], "*")
        self.assertIn("POST", headers["access-control-allow-methods"])
        self.assertIn("content-type", headers["access-control-allow-headers"].lower())

    def test_report_from_many_threads(self):
        def post(i):
            conn = self.server.https("app.velmor.test")
            status, _, _ = fetch(conn, "POST", "/__report", json.dumps({"check": "parallel", "i": i}))
            conn.close()
            return status
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            self.assertEqual(set(pool.map(post, range(40))), {204})
        with open(self.report, encoding="utf-8") as f:
            seen = {json.loads(line)["i"] for line in f if '"parallel"' in line}
        self.assertEqual(seen, set(range(40)))

    def test_survives_a_broken_handshake(self):
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
        sock.sendall(b"CONNECT app.velmor.test:443 HTTP/1.1\r\nHost: app.velmor.test:443\r\n\r\n")
        self.assertIn(b"200", sock.recv(1024))
        sock.sendall(b"this is not TLS\r\n\r\n")
        sock.close()
        status, _, _ = fetch(self.server.https("app.velmor.test"), "GET", "/")
        self.assertEqual(status, 200)
        self.assertEqual(self.server.proc.poll(), None)


class DevServerOptionsTest(unittest.TestCase):
    def test_app_only(self):
        tmp = tempfile.mkdtemp(prefix="velmor-devserver-pages-")
        write(os.path.join(tmp, "index.html"), "<p>app</p>")
        server = Server("--root", tmp, "--app-only")
        try:
            self.assertEqual(fetch(server.https("app.velmor.test"), "GET", "/")[0], 200)
            self.assertEqual(fetch(server.https("other.velmor.test"), "GET", "/")[0], 404)
            self.assertEqual(fetch(server.https("app.velmor.test"), "POST", "/__report", b"x")[0], 404)
        finally:
            server.stop()
            shutil.rmtree(tmp, ignore_errors=True)

    def test_hold(self):
        """While the hold file exists the web app's answers wait; the report does not."""
        tmp = tempfile.mkdtemp(prefix="velmor-devserver-pages-")
        write(os.path.join(tmp, "index.html"), "<p>app</p>")
        hold, access = os.path.join(tmp, "hold"), os.path.join(tmp, "access.log")
        write(hold, "")
        server = Server("--root", tmp, "--report", os.path.join(tmp, "r"), "--hold", hold, "--access-log", access)
        try:
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                held = pool.submit(fetch, server.https("app.velmor.test"), "GET", "/")
                end = time.monotonic() + 10
                while not (os.path.exists(access) and "HELD GET https://app.velmor.test/" in open(access).read()):
                    self.assertLess(time.monotonic(), end, "the request was not held")
                    time.sleep(0.05)
                self.assertEqual(fetch(server.https("app.velmor.test"), "POST", "/__report", b"x")[0], 204)
                self.assertFalse(held.done())
                os.remove(hold)
                self.assertEqual(held.result(timeout=10)[0], 200)
        finally:
            server.stop()
            shutil.rmtree(tmp, ignore_errors=True)


def main(argv):
    global OPTS
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--devserver", required=True)
    p.add_argument("--ca", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("tests", nargs="*")
    OPTS = p.parse_args(argv)
    for path in (OPTS.ca, OPTS.cert, OPTS.key):
        if not os.path.isfile(path):
            print("ERROR: %s is missing: build the target velmor_devcert first" % path)
            return 1
    loader = unittest.TestLoader()
    if OPTS.tests:
        loader.testNamePatterns = ["*%s*" % t for t in OPTS.tests]
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(DevServerTest),
                                loader.loadTestsFromTestCase(DevServerOptionsTest)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

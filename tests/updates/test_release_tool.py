#!/usr/bin/env python3
"""velmor-release against Debian's minisign: keys made by either tool sign with both,
signatures made by either tool in both modes verify with both, and tampering fails with
the updater's own texts. Also the archive and the manifest the tool writes.

  test_release_tool.py --release build/dev/tools/release/velmor-release

Python 3 standard library only; minisign must be installed (scripts/bootstrap).
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

OPTS = None
MISMATCH = "The signature verification failed"
DIFFERENT_KEY = "The signature was created with a different key than the one provided"


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


class ReleaseTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velmor-release-test-")
        self.archive = self.path("release.tar.gz")
        with open(self.archive, "wb") as f:
            f.write(os.urandom(300_000))
        # One key pair from each tool; minisign's without a password (-W).
        self.assertEqual(run([OPTS.release, "keygen", self.path("ours")]).returncode, 0)
        r = run(["minisign", "-G", "-W", "-p", self.path("theirs.pub"), "-s", self.path("theirs.key")])
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def sign(self, tool, key, legacy, name, data=None):
        sig = self.path(name)
        data = data or self.archive
        if tool == "ours":
            argv = [OPTS.release, "sign", "--key", self.path(key + ".key"), "--output", sig] + (["--legacy"] if legacy else []) + [data]
        else:
            argv = ["minisign", "-S", "-W", "-s", self.path(key + ".key"), "-x", sig] + (["-l"] if legacy else []) + ["-m", data]
        r = run(argv)
        self.assertEqual(r.returncode, 0, "%s: %s" % (" ".join(argv), r.stderr))
        return sig

    def ours_verify(self, key, sig, data=None):
        return run([OPTS.release, "verify", "--pubkey", self.path(key + ".pub"), "--sig", sig, data or self.archive])

    def theirs_verify(self, key, sig, data=None):
        return run(["minisign", "-V", "-q", "-p", self.path(key + ".pub"), "-x", sig, "-m", data or self.archive])

    def test_every_signature_verifies_with_both_tools(self):
        for signer in ("ours", "theirs"):
            for key in ("ours", "theirs"):
                for legacy in (False, True):
                    name = "%s-signs-with-%s-key-%s" % (signer, key, "Ed" if legacy else "ED")
                    sig = self.sign(signer, key, legacy, name + ".minisig")
                    with open(sig) as f:
                        algorithm = base64.b64decode(f.read().splitlines()[1])[:2]
                    self.assertEqual(algorithm, b"Ed" if legacy else b"ED", name)
                    r = self.ours_verify(key, sig)
                    self.assertEqual((r.returncode, r.stderr), (0, ""), name)
                    r = self.theirs_verify(key, sig)
                    self.assertEqual(r.returncode, 0, name + ": " + r.stderr)
                    # The other key: ours names it before any signature check.
                    other = "theirs" if key == "ours" else "ours"
                    r = self.ours_verify(other, sig)
                    self.assertEqual((r.returncode, r.stderr), (1, DIFFERENT_KEY + "\n"), name)
                    self.assertNotEqual(self.theirs_verify(other, sig).returncode, 0, name)

    def test_tampering_fails_in_both_tools(self):
        changed = self.path("changed.tar.gz")
        with open(self.archive, "rb") as f:
            data = bytearray(f.read())
        data[1000] ^= 1
        with open(changed, "wb") as f:
            f.write(data)
        for signer in ("ours", "theirs"):
            for legacy in (False, True):
                name = "%s %s" % (signer, "Ed" if legacy else "ED")
                sig = self.sign(signer, "theirs", legacy, "sig-%s-%d" % (signer, legacy))
                r = self.ours_verify("theirs", sig, changed)
                self.assertEqual((r.returncode, r.stderr), (1, MISMATCH + "\n"), name + ": a changed byte")
                self.assertNotEqual(self.theirs_verify("theirs", sig, changed).returncode, 0, name)
                with open(sig) as f:
                    lines = f.read().splitlines()
                lines[2] += "x"
                altered = sig + ".comment"
                with open(altered, "w") as f:
                    f.write("\n".join(lines) + "\n")
                r = self.ours_verify("theirs", altered)
                self.assertEqual((r.returncode, r.stderr), (1, MISMATCH + "\n"), name + ": an altered comment")
                self.assertNotEqual(self.theirs_verify("theirs", altered).returncode, 0, name)

    def test_verify_takes_the_base64_forms_and_reports_encoding_errors(self):
        sig = self.sign("theirs", "theirs", False, "b64.minisig")
        for src, dst in ((sig, sig + ".b64"), (self.path("theirs.pub"), self.path("theirs-b64.pub"))):
            with open(src, "rb") as f, open(dst, "w") as g:
                g.write(base64.b64encode(f.read()).decode() + "\n")
        r = self.ours_verify("theirs-b64", sig + ".b64")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        # The dev tree's key setting is the same base64 form.
        r = run([OPTS.release, "verify", "--pubkey", self.path("ours.pubkey.b64"), "--sig",
                 self.sign("ours", "ours", True, "o.minisig"), self.archive])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(sig + ".bad", "w") as f:
            f.write("not*base64\n")
        r = self.ours_verify("theirs", sig + ".bad")
        self.assertEqual((r.returncode, r.stderr), (1, "Invalid symbol 42, offset 3.\n"))

    def test_keys_and_settings(self):
        with open(self.path("ours.pubkey.b64")) as f:
            setting = f.read().strip()
        self.assertEqual(len(setting), 152)
        with open(self.path("ours.pub"), "rb") as f:
            self.assertEqual(base64.b64decode(setting), f.read())
        self.assertEqual(os.stat(self.path("ours.key")).st_mode & 0o777, 0o600)
        r = run([OPTS.release, "keygen", self.path("ours")])
        self.assertEqual(r.returncode, 1)
        self.assertIn("--force", r.stderr)

    def test_pack_and_manifest(self):
        bundle = self.path("Velmor.app")
        os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
        exe = os.path.join(bundle, "Contents", "MacOS", "velmor")
        with open(exe, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(exe, 0o755)
        os.symlink("MacOS/velmor", os.path.join(bundle, "Contents", "link"))
        out = self.path("Velmor.tar.gz")
        r = run([OPTS.release, "pack", bundle, out])
        self.assertEqual(r.returncode, 0, r.stderr)
        with tarfile.open(out, "r:gz") as t:
            members = {m.name: m for m in t.getmembers()}
        self.assertEqual(sorted(members), ["Velmor.app", "Velmor.app/Contents", "Velmor.app/Contents/MacOS",
                                           "Velmor.app/Contents/MacOS/velmor", "Velmor.app/Contents/link"])
        self.assertEqual(members["Velmor.app/Contents/MacOS/velmor"].mode & 0o777, 0o755)
        self.assertTrue(members["Velmor.app/Contents/link"].issym())
        self.assertEqual({(m.uid, m.gid) for m in members.values()}, {(0, 0)})

        sig = self.sign("ours", "ours", False, "Velmor.tar.gz.minisig", out)
        with open(sig, "rb") as f:
            sig_b64 = base64.b64encode(f.read()).decode()
        url = "https://site.velmor.test/downloads/Velmor.tar.gz"
        flat = json.loads(run([OPTS.release, "manifest", "--version", "v6.0.4", "--url", url, "--signature", sig,
                               "--pub-date", "2025-01-01T00:00:00Z"]).stdout)
        self.assertEqual(flat, {"version": "v6.0.4", "pub_date": "2025-01-01T00:00:00Z", "url": url,
                                "signature": sig_b64})
        per_platform = json.loads(run([OPTS.release, "manifest", "--version", "6.0.4", "--url", url, "--signature",
                                       sig, "--platform", "darwin-aarch64-app", "--platform", "darwin-aarch64",
                                       "--notes", "n"]).stdout)
        self.assertEqual(per_platform["platforms"], {k: {"url": url, "signature": sig_b64}
                                                     for k in ("darwin-aarch64-app", "darwin-aarch64")})
        base = {"--version": "6.0.4", "--url": url, "--signature": sig}
        for option, value in (("--version", "6.0"), ("--url", "/relative"), ("--pub-date", "yesterday")):
            options = dict(base, **{option: value})
            r = run([OPTS.release, "manifest"] + [x for pair in options.items() for x in pair])
            self.assertEqual(r.returncode, 1, option)
            self.assertIn(option, r.stderr)

def main(argv):
    global OPTS
    p = argparse.ArgumentParser()
    p.add_argument("--release", required=True)
    OPTS, rest = p.parse_known_args(argv)
    if not shutil.which("minisign"):
        print("ERROR: minisign is not installed: run scripts/bootstrap")
        return 1
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ReleaseTool)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

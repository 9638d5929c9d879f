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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "devserver"))
import app_bundle  # noqa: E402  the layout's list of files, written as the build writes it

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
        self.assertEqual(run([OPTS.release, "keygen", "--unencrypted", self.path("ours")]).returncode, 0)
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
            argv = [OPTS.release, "sign", "--key", self.path(key + ".key"), "--output", sig, "--version", "6.0.4",
                    "--platform", "darwin-aarch64-app"] + (["--legacy"] if legacy else []) + [data]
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
        r = run([OPTS.release, "keygen", "--unencrypted", self.path("ours")])
        self.assertEqual(r.returncode, 1)
        self.assertIn("--force", r.stderr)

    def test_a_planted_link_never_receives_a_key(self):
        victim = self.path("victim")
        with open(victim, "w") as f:
            f.write("kept")
        for name in ("new.key.tmp", "new.key"):
            os.symlink(victim, self.path(name))
        r = run([OPTS.release, "keygen", "--force", "--unencrypted", self.path("new")])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(victim) as f:
            self.assertEqual(f.read(), "kept")
        self.assertFalse(os.path.islink(self.path("new.key")))
        self.assertEqual(os.stat(self.path("new.key")).st_mode & 0o777, 0o600)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("new.key")), ["new.key", "new.key.tmp"])

    def test_password_protected_keys_work_both_ways(self):
        # Ours, encrypted, signs with minisign; minisign's signs with ours.
        r = run([OPTS.release, "keygen", "--password-fd", "0", self.path("locked")], input="ours-secret\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("locked.key")) as f:
            self.assertIn("Sc", base64.b64decode(f.read().splitlines()[1])[2:4].decode())
        sig = self.path("by-minisign.minisig")
        r = run(["minisign", "-S", "-s", self.path("locked.key"), "-x", sig, "-m", self.archive], input="ours-secret\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.ours_verify("locked", sig).returncode, 0)

        r = run(["minisign", "-G", "-p", self.path("theirs-locked.pub"), "-s", self.path("theirs-locked.key")],
                input="their-secret\ntheir-secret\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        sign = [OPTS.release, "sign", "--key", self.path("theirs-locked.key"), "--version", "6.0.4", "--platform",
                "darwin-aarch64-app", "--password-fd", "0", "--output", self.path("by-ours.minisig"), self.archive]
        r = run(sign, input="wrong\n")
        self.assertEqual((r.returncode, r.stderr.strip()),
                         (1, "velmor-release: %s: wrong password (or a damaged secret key file)" % self.path("theirs-locked.key")))
        r = run(sign, input="their-secret\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.theirs_verify("theirs-locked", self.path("by-ours.minisig")).returncode, 0)
        # Without a terminal or --password-fd there is no password to ask for.
        r = run(sign[:-4] + [self.archive], stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("--password-fd", r.stderr)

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
        checked = ["--archive", out, "--pubkey", self.path("ours.pub")]
        flat = json.loads(run([OPTS.release, "manifest", "--version", "v6.0.4", "--url", url, "--signature", sig,
                               "--pub-date", "2025-01-01T00:00:00Z"] + checked).stdout)
        self.assertEqual(flat, {"version": "v6.0.4", "pub_date": "2025-01-01T00:00:00Z", "url": url,
                                "signature": sig_b64})
        per_platform = json.loads(run([OPTS.release, "manifest", "--version", "6.0.4", "--url", url, "--signature",
                                       sig, "--platform", "darwin-aarch64-app", "--notes", "n"] + checked).stdout)
        self.assertEqual(per_platform["platforms"], {"darwin-aarch64-app": {"url": url, "signature": sig_b64}})
        base = {"--version": "6.0.4", "--url": url, "--signature": sig, "--archive": out,
                "--pubkey": self.path("ours.pub")}
        for option, value, text in (
                ("--version", "6.0", "--version"),
                ("--url", "/relative", "--url"),
                ("--url", "http://site.velmor.test/Velmor.tar.gz", "--url: the address must use https, not http"),
                ("--pub-date", "yesterday", "--pub-date"),
                ("--archive", self.archive, "--signature does not verify --archive with --pubkey: " + MISMATCH),
                ("--pubkey", self.path("theirs.pub"), DIFFERENT_KEY),
                # What the signature names must be what the manifest offers.
                ("--version", "99.0.0", "The signed release is version 6.0.4, but the update server offers it as 99.0.0"),
                ("--platform", "linux-x86_64", "The signed release is for the platform darwin-aarch64-app, not linux-x86_64")):
            options = dict(base, **{option: value})
            r = run([OPTS.release, "manifest"] + [x for pair in options.items() for x in pair])
            self.assertEqual(r.returncode, 1, option)
            self.assertIn(text, r.stderr, option)

    def test_minisign_made_signatures_with_and_without_the_release_fields(self):
        url = "https://site.velmor.test/downloads/release.tar.gz"
        def manifest(sig, version):
            return run([OPTS.release, "manifest", "--version", version, "--url", url, "--signature", sig, "--archive",
                        self.archive, "--pubkey", self.path("theirs.pub"), "--platform", "darwin-aarch64-app"])
        for name, comment, version, outcome in (
                ("without the fields", "timestamp:1\tfile:release.tar.gz", "99.0.0", None),
                ("with them", "timestamp:1\tversion:6.0.1\tplatform:darwin-aarch64-app", "6.0.1", None),
                ("with them, offered as another version", "timestamp:1\tversion:6.0.1\tplatform:darwin-aarch64-app",
                 "99.0.0", "is version 6.0.1, but the update server offers it as 99.0.0"),
                ("with them, for another platform", "timestamp:1\tversion:6.0.1\tplatform:linux-x86_64-app", "6.0.1",
                 "for the platform linux-x86_64-app, not darwin-aarch64-app")):
            sig = self.path(name.replace(" ", "-").replace(",", "") + ".minisig")
            r = run(["minisign", "-S", "-W", "-s", self.path("theirs.key"), "-x", sig, "-t", comment, "-m", self.archive])
            self.assertEqual(r.returncode, 0, r.stderr)
            r = manifest(sig, version)
            if outcome is None:
                self.assertEqual(r.returncode, 0, name + ": " + r.stderr)
            else:
                self.assertEqual(r.returncode, 1, name)
                self.assertIn(outcome, r.stderr, name)

    def test_pack_writes_normalised_modes_and_only_what_installs(self):
        old_mask = os.umask(0o002)
        try:
            bundle = self.path("Loose.app")
            os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
            for name, mode in (("Contents/MacOS/velmor", 0o775), ("Contents/Info.plist", 0o664),
                               ("Contents/MacOS/helper", 0o4711), ("Contents/readonly", 0o400)):
                with open(os.path.join(bundle, name), "w") as f:
                    f.write(name)
                os.chmod(os.path.join(bundle, name), mode)
            os.chmod(os.path.join(bundle, "Contents"), 0o777)
        finally:
            os.umask(old_mask)
        out = self.path("Loose.tar.gz")
        r = run([OPTS.release, "pack", bundle, out])
        self.assertEqual(r.returncode, 0, r.stderr)
        with tarfile.open(out, "r:gz") as t:
            modes = {m.name: m.mode for m in t.getmembers()}
        self.assertEqual(modes, {"Loose.app": 0o755, "Loose.app/Contents": 0o755, "Loose.app/Contents/MacOS": 0o755,
                                 "Loose.app/Contents/MacOS/velmor": 0o755, "Loose.app/Contents/Info.plist": 0o644,
                                 "Loose.app/Contents/MacOS/helper": 0o755, "Loose.app/Contents/readonly": 0o644})
        # A bundle that the updater would refuse to unpack is not packed.
        os.mkfifo(os.path.join(bundle, "Contents", "pipe"))
        r = run([OPTS.release, "pack", bundle, out])
        self.assertEqual(r.returncode, 1)
        self.assertIn("would not install", r.stderr)
        self.assertIn("is not a file, folder or link", r.stderr)
        self.assertFalse(os.path.exists(out))

    def release_build(self, version="6.0.3"):
        """A layout as the build makes it: the program, the marker, the AppStream file
        that carries the build's version."""
        layout = self.path("build/layout/velmor")
        for folder in ("bin", "lib/velmor", "share/velmor", "share/metainfo"):
            os.makedirs(os.path.join(layout, folder), exist_ok=True)
        for name, text, mode in (
                ("bin/velmor", "#!/bin/sh\n", 0o755), ("share/velmor/layout", "ai.velmor.app\n", 0o644),
                ("lib/velmor/libvelmor-page-bridge.so", "", 0o644),
                ("share/metainfo/ai.velmor.app.metainfo.xml",
                 '<component><releases><release version="%s" date="2025-01-01"/></releases></component>\n' % version,
                 0o644)):
            with open(os.path.join(layout, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(layout, name), mode)
        app_bundle.write_file_list(layout)
        return layout

    def publish(self, layout, *extra, key="ours", pubkey="ours"):
        out = self.path("site")
        os.makedirs(out, exist_ok=True)
        argv = [OPTS.release, "publish", "--layout", layout, "--key", self.path(key + ".key"), "--pubkey",
                self.path(pubkey + ".pub"), "--url-base", "https://site.velmor.test/downloads/", "--output", out,
                "--pub-date", "2025-01-01T00:00:00Z"] + list(extra)
        return run(argv), out

    def test_publish_makes_what_the_server_needs_from_the_build(self):
        r, out = self.publish(self.release_build(), "--notes", "n")
        self.assertEqual(r.returncode, 0, r.stderr)
        archive = os.path.join(out, "Velmor-6.0.3.tar.gz")
        self.assertEqual(sorted(os.listdir(out)), ["Velmor-6.0.3.tar.gz", "Velmor-6.0.3.tar.gz.minisig", "mac-update.json"])
        with tarfile.open(archive, "r:gz") as t:
            self.assertEqual({m.name.split("/")[0] for m in t.getmembers()}, {"velmor"})
            self.assertEqual(t.getmember("velmor/bin/velmor").mode & 0o777, 0o755)
        # Debian's minisign takes it, and the signed comment names the release.
        r = run(["minisign", "-V", "-p", self.path("ours.pub"), "-x", archive + ".minisig", "-m", archive])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\tversion:6.0.3\tplatform:linux-x86_64-app", r.stdout)
        with open(archive + ".minisig", "rb") as f:
            sig_b64 = base64.b64encode(f.read()).decode()
        with open(os.path.join(out, "mac-update.json")) as f:
            self.assertEqual(json.load(f), {
                "version": "6.0.3", "notes": "n", "pub_date": "2025-01-01T00:00:00Z",
                "platforms": {"linux-x86_64-app": {"url": "https://site.velmor.test/downloads/Velmor-6.0.3.tar.gz",
                                                   "signature": sig_b64}}})

    def test_publish_refuses_before_writing_anything(self):
        def no_marker(layout):
            os.remove(os.path.join(layout, "share/velmor/layout"))
        def program_not_runnable(layout):
            os.chmod(os.path.join(layout, "bin/velmor"), 0o644)
        def would_not_unpack(layout):
            os.mkfifo(os.path.join(layout, "share/pipe"))
            app_bundle.write_file_list(layout)
        def unlisted(layout):
            with open(os.path.join(layout, "share/velmor/stray"), "w") as f:
                f.write("not in the list")
        def no_web_extension(layout):
            os.remove(os.path.join(layout, "lib/velmor/libvelmor-page-bridge.so"))
        def no_version(layout):
            shutil.rmtree(os.path.join(layout, "share/metainfo"))
        for name, (breaking, extra, pubkey, text) in {
                "no marker": (no_marker, [], "ours", "it has no share/velmor/layout"),
                "a program that does not run": (program_not_runnable, [], "ours", "it has no bin/velmor program"),
                "no web extension": (no_web_extension, [], "ours", "it has no lib/velmor/libvelmor-page-bridge.so"),
                "a file its list does not name": (unlisted, [], "ours",
                                                  'it holds "share/velmor/stray", which its list does not name'),
                "a file the client would not unpack": (would_not_unpack, [], "ours", "is not a file, folder or link"),
                "another version than the build's": (None, ["--version", "6.0.4"], "ours", "is version 6.0.3"),
                "a build that does not say its version": (no_version, [], "ours",
                                                          "it has no AppStream file in share/metainfo"),
                "a key and a public key of two pairs": (None, [], "theirs", DIFFERENT_KEY),
                "an address without https": (None, ["--url-base", "http://site.velmor.test/downloads"], "ours",
                                             "must use https"),
        }.items():
            shutil.rmtree(self.path("build"), ignore_errors=True)
            shutil.rmtree(self.path("site"), ignore_errors=True)
            layout = self.release_build()
            if breaking:
                breaking(layout)
            r, out = self.publish(layout, *extra, pubkey=pubkey)
            self.assertEqual(r.returncode, 1, name)
            self.assertIn(text, r.stderr, name)
            self.assertEqual(os.listdir(out), [], name)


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

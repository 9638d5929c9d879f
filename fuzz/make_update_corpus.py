#!/usr/bin/env python3
"""Writes seed corpora for manifest_fuzz and minisign_fuzz: manifests of both forms and
minisign key and signature files (made by velmor-release when it is given).

usage: make_update_corpus.py OUT_DIR [VELMOR_RELEASE]
"""
import base64
import json
import os
import subprocess
import sys
import tempfile


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    out = sys.argv[1]
    tool = sys.argv[2] if len(sys.argv) > 2 else None
    manifests = os.path.join(out, "manifest_corpus")
    entry = {"url": "https://site.velmor.test/r.tar.gz", "signature": "c2ln"}
    seeds = [
        {"version": "v6.0.4", "notes": "n", "pub_date": "2024-05-01T12:00:00.5+02:00", "platforms": {
            "darwin-aarch64-app": entry, "darwin-aarch64": entry}},
        {"name": "6.0.4-rc.1+b.7", "url": entry["url"], "signature": "s", "pub_date": None},
        {"version": "1.0.0", "platforms": {"linux-x86_64": entry}},
    ]
    for i, seed in enumerate(seeds):
        write(manifests, "manifest-%d.json" % i, json.dumps(seed))
    write(manifests, "duplicate.json", '{"version": "1.0.0", "version": "2.0.0"}')
    write(manifests, "version.txt", "10.20.30-alpha.1+001")
    write(manifests, "date.txt", "2016-12-31T23:59:60Z")

    signatures = os.path.join(out, "minisign_corpus")
    write(signatures, "base64.txt", "Zm9vYmE=")
    if tool:
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([tool, "keygen", "--unencrypted", os.path.join(tmp, "k")], check=True,
                           stdout=subprocess.DEVNULL)
            archive = os.path.join(tmp, "a")
            write(tmp, "a", "archive")
            for legacy in ([], ["--legacy"]):
                sig = os.path.join(tmp, "a.sig")
                subprocess.run([tool, "sign", "--key", os.path.join(tmp, "k.key"), "--version", "6.0.4", "--platform",
                                "darwin-aarch64-app", "--output", sig, *legacy, archive], check=True)
                with open(sig, "rb") as f:
                    text = f.read()
                name = "legacy" if legacy else "prehashed"
                write(signatures, name + ".minisig", text)
                write(signatures, name + ".minisig.b64", base64.b64encode(text))
            with open(os.path.join(tmp, "k.pub"), "rb") as f:
                write(signatures, "key.pub", f.read())


if __name__ == "__main__":
    main()

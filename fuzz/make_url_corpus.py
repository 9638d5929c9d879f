#!/usr/bin/env python3
"""Writes the conformance inputs (and bases) as a seed corpus for url_fuzz.

usage: make_url_corpus.py CONFORMANCE_DIR OUT_DIR
"""
import hashlib
import json
import os
import sys


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    seeds = set()
    for name, keys in (("urltestdata.json", ("input", "base", "href")), ("toascii.json", ("input",))):
        with open(os.path.join(src, name), encoding="utf-8") as f:
            for case in json.load(f):
                if isinstance(case, dict):
                    for key in keys:
                        if isinstance(case.get(key), str):
                            seeds.add(case[key])
    for seed in seeds:
        data = seed.encode("utf-8", "surrogatepass")
        with open(os.path.join(out, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {out}")


if __name__ == "__main__":
    main()

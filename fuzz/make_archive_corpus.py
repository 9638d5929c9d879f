#!/usr/bin/env python3
"""Writes a seed corpus for archive_unpack_fuzz: uncompressed tar streams (the target
gzips its input) of a bundle and of the shapes that try to leave it.

usage: make_archive_corpus.py OUT_DIR
"""
import io
import os
import sys
import tarfile


def entry(name, kind=tarfile.REGTYPE, data=b"", link="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.linkname = link
    info.mode = mode
    info.mtime = 1700000000
    return info, data


def archive(entries, form):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=form) as tar:
        for info, data in entries:
            tar.addfile(info, io.BytesIO(data) if data else None)
    return out.getvalue()


SEEDS = {
    "bundle": [entry("Velmor.app/", tarfile.DIRTYPE, mode=0o755),
               entry("Velmor.app/Contents/MacOS/velmor", data=b"#!/bin/sh\n", mode=0o4755),
               entry("Velmor.app/Contents/Current", tarfile.SYMTYPE, link="MacOS"),
               entry("Velmor.app/Contents/twin", tarfile.LNKTYPE, link="Velmor.app/Contents/MacOS/velmor")],
    "traversal": [entry("Velmor.app/../../outside/evil", data=b"x")],
    "absolute": [entry("/outside/evil", data=b"x")],
    "symlink-out": [entry("Velmor.app/up", tarfile.SYMTYPE, link="../outside")],
    "planted": [entry("Velmor.app/l", tarfile.SYMTYPE, link="."), entry("Velmor.app/l/evil", data=b"x")],
    "hardlink-out": [entry("Velmor.app/h", tarfile.LNKTYPE, link="../outside/victim")],
    "fifo": [entry("Velmor.app/p", tarfile.FIFOTYPE)],
}


def main():
    out = os.path.join(sys.argv[1], "archive_corpus")
    os.makedirs(out, exist_ok=True)
    for name, entries in SEEDS.items():
        for form, suffix in ((tarfile.PAX_FORMAT, "pax"), (tarfile.GNU_FORMAT, "gnu")):
            with open(os.path.join(out, "%s-%s.tar" % (name, suffix)), "wb") as f:
                f.write(archive(entries, form))


if __name__ == "__main__":
    main()

"""The program as a person gets it: the build's layout, published by the publisher's tool,
unpacked, installed; and comparisons of what ends up on disk."""

import hashlib
import os
import shutil
import tarfile

import app_bundle  # tools/devserver/app_bundle.py

from .scenario import OPTS
from .screen import run_tool

LAYOUT_PROGRAM = app_bundle.LAYOUT_PROGRAM
RELEASE_URL_BASE = "https://site.velmor.test/downloads"


def build_layout():
    """The build's own layout of the program (see tools/devserver/app_bundle.py)."""
    return app_bundle.build_layout(OPTS.velmor)


def copy_build_layout(layout):
    """The build's layout copied to `layout`; returns the program in it."""
    shutil.copytree(build_layout(), layout, symlinks=True)
    return os.path.join(layout, LAYOUT_PROGRAM)


def publish(layout, output):
    """The publisher's command makes a signed release of `layout` in `output`."""
    return run_tool([OPTS.release, "publish", "--layout", layout, "--key", OPTS.release_key,
                     "--pubkey", OPTS.release_pubkey, "--url-base", RELEASE_URL_BASE, "--output", output],
                    timeout=120)


def files_under(root):
    """Every file and link under `root`, by relative path, with a digest of what it holds."""
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                out[os.path.relpath(path, root)] = "link " + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    out[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def tree_size(root):
    """The bytes of the files under `root` (links not followed)."""
    return sum(os.lstat(os.path.join(folder, name)).st_size for folder, _, files in os.walk(root) for name in files)


def same_tree(a, b):
    return files_under(a) == files_under(b)


def desktop_keys(path):
    """The keys of a desktop entry's [Desktop Entry] group."""
    keys = {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            for line in f.read().splitlines():
                if "=" in line and not line.startswith("#"):
                    key, value = line.split("=", 1)
                    keys.setdefault(key, value)
    except OSError:
        pass
    return keys


def same_bundle(bundle, archive):
    """Whether `bundle` holds what `archive`'s top folder holds, file by file."""

    def digest(data):
        return hashlib.sha256(data).hexdigest()
    wanted = {}
    with tarfile.open(archive, "r:gz") as tar:
        for member in tar.getmembers():
            inside = member.name.partition("/")[2]
            if member.isfile():
                wanted[inside] = digest(tar.extractfile(member).read())
            elif inside:
                wanted[inside] = "folder" if member.isdir() else "other"
    found = {}
    for root, dirs, files in os.walk(bundle):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), bundle)] = "folder"
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                found[os.path.relpath(os.path.join(root, name), bundle)] = digest(f.read())
    return found == wanted

#!/usr/bin/env python3
"""The dev build laid out as an installed application bundle, the way the program finds
its parts when it runs from one:

  Velmor.app/Contents/MacOS/velmor                          the program (a copy: the
                                                            system names a link's target
                                                            as the running executable)
  Velmor.app/Contents/lib/velmor/libvelmor-page-bridge.so   its web-process extension,
                                                            found in <exe dir>/../lib/velmor
                                                            (docs/page-bridge.md)

The end-to-end tests install the dev build this way, and the build packs its development
release from the same layout; keep every such layout here.

  app_bundle.py --program FILE --page-bridge FILE BUNDLE

Python 3 standard library only.
"""

import argparse
import os
import shutil
import sys

PROGRAM = os.path.join("Contents", "MacOS", "velmor")
PAGE_BRIDGE_DIR = os.path.join("Contents", "lib", "velmor")


def lay_out(bundle, program, page_bridge):
    """Makes `bundle` afresh from the program and its page bridge library; returns the
    program's path inside it."""
    shutil.rmtree(bundle, ignore_errors=True)
    os.makedirs(os.path.join(bundle, os.path.dirname(PROGRAM)))
    os.makedirs(os.path.join(bundle, PAGE_BRIDGE_DIR))
    inside = os.path.join(bundle, PROGRAM)
    shutil.copy2(program, inside)
    shutil.copy2(page_bridge, os.path.join(bundle, PAGE_BRIDGE_DIR, os.path.basename(page_bridge)))
    return inside


def build_page_bridge(program):
    """The page bridge library of a build tree's program (<build>/src/velmor ->
    <build>/lib/velmor/libvelmor-page-bridge.so)."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(program)))
    return os.path.join(build, "lib", "velmor", "libvelmor-page-bridge.so")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", required=True)
    p.add_argument("--page-bridge", required=True)
    p.add_argument("bundle")
    args = p.parse_args(argv)
    lay_out(args.bundle, args.program, args.page_bridge)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

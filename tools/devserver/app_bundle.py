#!/usr/bin/env python3
"""A build laid out as an installed program, the way the program finds its parts when it
runs from one. On Linux, the installed layout (what `velmor --install` copies, and what
an update replaces):

  velmor/bin/velmor                                 the program
  velmor/lib/velmor/libvelmor-page-bridge.so        its web-process extension,
                                                    found in <exe dir>/../lib/velmor
  velmor/share/...                                  the desktop entry, the icons, the
                                                    AppStream file and the layout's
                                                    marker share/velmor/layout, as the
                                                    build makes them (cmake/linux_layout.cmake)

and the shape of a macOS application bundle, which the alerts still look for:

  Velmor.app/Contents/MacOS/velmor                          the program (a copy: the
                                                            system names a link's target
                                                            as the running executable)
  Velmor.app/Contents/lib/velmor/libvelmor-page-bridge.so   its web-process extension,
                                                            found in <exe dir>/../lib/velmor
                                                            (docs/page-bridge.md)

The end-to-end tests install the dev build this way, and the build packs its development
release from the same layout; keep every such layout here.

  app_bundle.py --program FILE --page-bridge FILE [--share FOLDER] DESTINATION

With --share, DESTINATION becomes the Linux layout with FOLDER's tree as its share/;
without, a macOS bundle.

Python 3 standard library only.
"""

import argparse
import os
import shutil
import sys

PROGRAM = os.path.join("Contents", "MacOS", "velmor")
PAGE_BRIDGE_DIR = os.path.join("Contents", "lib", "velmor")


def _place(root, program, page_bridge, program_path, page_bridge_dir):
    """Makes `root` afresh with the program and its page bridge library in their places;
    returns the program's path inside it."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, os.path.dirname(program_path)))
    os.makedirs(os.path.join(root, page_bridge_dir))
    inside = os.path.join(root, program_path)
    shutil.copy2(program, inside)
    shutil.copy2(page_bridge, os.path.join(root, page_bridge_dir, os.path.basename(page_bridge)))
    return inside


def lay_out(bundle, program, page_bridge):
    """Makes the macOS bundle `bundle` afresh; returns the program's path inside it."""
    return _place(bundle, program, page_bridge, PROGRAM, PAGE_BRIDGE_DIR)


LAYOUT_PROGRAM = os.path.join("bin", "velmor")
LAYOUT_PAGE_BRIDGE_DIR = os.path.join("lib", "velmor")
LAYOUT_SHARE = "share"


def lay_out_linux(root, program, page_bridge, share):
    """Makes the Linux layout `root` afresh from the program, its page bridge library and
    the share tree; returns the program's path inside it."""
    inside = _place(root, program, page_bridge, LAYOUT_PROGRAM, LAYOUT_PAGE_BRIDGE_DIR)
    shutil.copytree(share, os.path.join(root, LAYOUT_SHARE))
    return inside


def build_layout(program):
    """The installed layout that the build of a build tree's program made
    (<build>/src/velmor -> <build>/layout/velmor)."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(program)))
    return os.path.join(build, "layout", "velmor")


def build_page_bridge(program):
    """The page bridge library of a build tree's program (<build>/src/velmor ->
    <build>/lib/velmor/libvelmor-page-bridge.so)."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(program)))
    return os.path.join(build, "lib", "velmor", "libvelmor-page-bridge.so")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", required=True)
    p.add_argument("--page-bridge", required=True)
    p.add_argument("--share")
    p.add_argument("destination")
    args = p.parse_args(argv)
    if args.share:
        lay_out_linux(args.destination, args.program, args.page_bridge, args.share)
    else:
        lay_out(args.destination, args.program, args.page_bridge)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

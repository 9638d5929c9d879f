#!/usr/bin/env python3
"""A build laid out as an installed program, the way the program finds its parts when it
runs from one: the Linux installed layout (what `velmor --install` copies, what an update
replaces, and where alerts are available):

  velmor/bin/velmor                                 the program
  velmor/lib/velmor/libvelmor-page-bridge.so        its web-process extension,
                                                    found in <exe dir>/../lib/velmor
                                                    (docs/page-api.md)
  velmor/lib/velmor/velmor-update-helper            what an administrator's approval
                                                    runs to update a Velmor installed
                                                    where the user may not write
                                                    (docs/update-install.md)
  velmor/share/...                                  the desktop entry, the icons, the
                                                    AppStream file and the layout's
                                                    marker share/velmor/layout, as the
                                                    build makes them (cmake/linux_layout.cmake)
  velmor/share/velmor/files                         the list of every file and folder of
                                                    the layout, itself included: an update
                                                    replaces the folder only while it holds
                                                    nothing else

The build makes the dev build's layout and packs its development release from the same
layout; the end-to-end tests run copies of it. Keep every such layout here.

  app_bundle.py --program FILE --web-extension FILE --update-helper FILE --share FOLDER DESTINATION

DESTINATION becomes the layout, with FOLDER's tree as its share/.

Python 3 standard library only.
"""

import argparse
import os
import shutil
import sys

LAYOUT_PROGRAM = os.path.join("bin", "velmor")
LAYOUT_LIB_DIR = os.path.join("lib", "velmor")
LAYOUT_SHARE = "share"
LAYOUT_FILE_LIST = os.path.join("share", "velmor", "files")


def lay_out_linux(root, program, web_extension, share, update_helper):
    """Makes the Linux layout `root` afresh from the program, its web-process extension and
    the share tree; returns the program's path inside it."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, os.path.dirname(LAYOUT_PROGRAM)))
    os.makedirs(os.path.join(root, LAYOUT_LIB_DIR))
    inside = os.path.join(root, LAYOUT_PROGRAM)
    shutil.copy2(program, inside)
    shutil.copy2(web_extension, os.path.join(root, LAYOUT_LIB_DIR, os.path.basename(web_extension)))
    shutil.copy2(update_helper, os.path.join(root, LAYOUT_LIB_DIR, os.path.basename(update_helper)))
    shutil.copytree(share, os.path.join(root, LAYOUT_SHARE))
    write_file_list(root)
    return inside


def write_file_list(root, list_path=LAYOUT_FILE_LIST):
    """Writes the list of everything in `root` (folders with a "/" at the end), the list
    itself included, one path a line, at `list_path` inside it: what the updater takes
    for the release's own (a macOS bundle carries it as Contents/Resources/velmor-files)."""
    listed = [list_path.replace(os.sep, "/")]
    for folder, folders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        for name in folders:
            listed.append(os.path.normpath(os.path.join(relative, name)).replace(os.sep, "/") + "/")
        for name in files:
            listed.append(os.path.normpath(os.path.join(relative, name)).replace(os.sep, "/"))
    os.makedirs(os.path.dirname(os.path.join(root, list_path)), exist_ok=True)
    with open(os.path.join(root, list_path), "w", encoding="utf-8") as f:
        f.write("# Every file and folder of this Velmor release. An update replaces this folder\n"
                "# only while it holds nothing else.\n")
        f.write("".join(path + "\n" for path in sorted(set(listed))))


def build_layout(program):
    """The installed layout that the build of a build tree's program made
    (<build>/src/velmor -> <build>/layout/velmor)."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(program)))
    return os.path.join(build, "layout", "velmor")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", required=True)
    p.add_argument("--web-extension", required=True)
    p.add_argument("--update-helper", required=True)
    p.add_argument("--share", required=True)
    p.add_argument("destination")
    args = p.parse_args(argv)
    lay_out_linux(args.destination, args.program, args.web_extension, args.share, args.update_helper)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

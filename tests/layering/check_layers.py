#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header of a layer above it.

The layers, lowest first: base; platform; install, the per-user install, which
sees base and platform; shell; the subsystems bridge, menu, updates and alerts, which
see the layers below and never each other; start-up (the files directly in src/),
which may include anything. The platform's backends (platform/gtk, platform/mac,
platform/sim) are layers of their own that only start-up sees: they see base and
platform, and the freedesktop backend (platform/gtk) the install too.
"""
import pathlib
import re
import sys

# What each folder may include, besides itself.
ALLOWED = {
    "base": set(),
    "platform": {"base"},
    "platform/gtk": {"base", "platform", "install"},
    "platform/mac": {"base", "platform"},
    "platform/sim": {"base", "platform"},
    "install": {"base", "platform"},
    "shell": {"base", "platform"},
    "bridge": {"base", "platform", "shell"},
    "menu": {"base", "platform", "shell"},
    "updates": {"base", "platform", "shell"},
    "alerts": {"base", "platform", "shell"},
}
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s+"([a-z_]+/(?:[a-z_]+/)?)', re.MULTILINE)
SOURCES = {".h", ".cpp", ".mm", ".c"}


def layer(parts) -> str:
    """The layer of a path's folders: the top folder, or platform/<backend>."""
    if len(parts) > 1 and f"{parts[0]}/{parts[1]}" in ALLOWED:
        return f"{parts[0]}/{parts[1]}"
    return parts[0]


def violations(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        relative = path.relative_to(src)
        if len(relative.parts) == 1:
            continue  # start-up assembles everything
        folder = layer(relative.parts[:-1])
        if folder not in ALLOWED:
            yield f"{relative}: {folder}/ is not a known layer; add it to {pathlib.Path(__file__).name}"
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for path_start in INCLUDE.findall(text):
            included = layer(path_start.rstrip("/").split("/"))
            if included != folder and included in ALLOWED and included not in ALLOWED[folder]:
                yield f"{relative}: {folder}/ may not include {included}/ (a layer above it or beside it)"


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: check_layers.py SRC_FOLDER", file=sys.stderr)
        return 2
    found = list(violations(pathlib.Path(sys.argv[1])))
    for line in found:
        print(line)
    if not found:
        print("the layers hold")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

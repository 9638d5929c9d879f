"""The program's X windows and the screen as a person sees them (xdotool, xprop,
xwininfo, wmctrl, ImageMagick's import)."""

import re
import shutil
import subprocess

from .waiting import wait_until


def run_tool(argv, timeout=10, env=None, cwd=None):
    """(exit status, stdout, stderr) of a tool; -1 when it timed out or is missing."""
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env, cwd=cwd,
                           stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.strip(), r.stderr.strip()
    except subprocess.TimeoutExpired:
        return -1, "", "%s timed out" % argv[0]
    except FileNotFoundError:
        return -1, "", "%s is not installed (run scripts/bootstrap)" % argv[0]


def have(tool):
    return shutil.which(tool) is not None


# --- windows ---------------------------------------------------------------------------


def visible_windows(pid):
    """X windows of `pid` that are mapped and viewable."""
    code, out, _ = run_tool(["xdotool", "search", "--onlyvisible", "--pid", str(pid)])
    if code != 0:
        return []
    return [int(w) for w in out.split()]


def windows_named(name):
    """Visible X windows whose title matches `name`, as xdotool prints them."""
    return run_tool(["xdotool", "search", "--onlyvisible", "--name", name])[1]


def map_state(wid):
    code, out, err = run_tool(["xwininfo", "-id", str(wid)])
    if code != 0:
        return "gone (%s)" % err
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return "unknown"


def wm_state(wid):
    code, out, err = run_tool(["xprop", "-id", str(wid), "_NET_WM_STATE"])
    return out if code == 0 else "xprop failed: " + err


def is_maximized(wid):
    state = wm_state(wid)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def maximize_watch(wid, maximized):
    """watch(until, timeout): polls the window's state until `until()` is true and says
    whether it came; every moment the window is seen maximised goes to `maximized`."""
    def watch(until, timeout):
        def step():
            if is_maximized(wid):
                maximized.append(wm_state(wid))
            return until()
        return wait_until(step, timeout, interval=0.05)
    return watch


def close_window(wid):
    """Asks the window manager to close the window, as its close button does."""
    return run_tool(["wmctrl", "-i", "-c", "0x%x" % wid])


def set_window_state(wid, change):
    """Adds or removes _NET_WM_STATE flags: "add,fullscreen", "remove,maximized_vert,...". """
    return run_tool(["wmctrl", "-i", "-r", "0x%x" % wid, "-b", change])


def window_origin(wid):
    """The window's top-left corner on the screen, from xwininfo."""
    code, out, _ = run_tool(["xwininfo", "-id", str(wid)])
    x = re.search(r"Absolute upper-left X:\s+(-?\d+)", out)
    y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", out)
    return (int(x.group(1)), int(y.group(1))) if code == 0 and x and y else None


def icon_sizes(wid):
    """The sizes in the window's _NET_WM_ICON, as xprop lists them."""
    code, out, _ = run_tool(["xprop", "-id", str(wid), "_NET_WM_ICON"], timeout=30)
    return sorted({int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out) if w == h}) if code == 0 else []


# --- the screen --------------------------------------------------------------------------


def screenshot(path):
    code, _, err = run_tool(["import", "-window", "root", path], timeout=30)
    return code == 0, err


def screen_pixels():
    """The whole screen as 8-bit RGB bytes; None when it cannot be read."""
    try:
        r = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True, timeout=30)
    except (subprocess.TimeoutExpired, FileNotFoundError):
        return None
    return r.stdout if r.returncode == 0 else None


def screen_width():
    code, out, _ = run_tool(["xwininfo", "-root"])
    width = re.search(r"Width:\s+(\d+)", out)
    return int(width.group(1)) if code == 0 and width else None


def still_screen(timeout, interval=0.1):
    """Waits until the picture on the screen has settled: two equal captures `interval`
    seconds apart. Returns that capture, or None when the screen keeps changing."""
    previous = None

    def settled():
        nonlocal previous
        now = screen_pixels()
        same = now is not None and now == previous
        previous = now
        return now if same else None
    return wait_until(settled, timeout, interval=interval)


TILE = bytes((0xF4, 0xF4, 0xF3))  # the program's own pages' light colour: the icon tile, the button


def colour_pixels(rgb, colour):
    """Roughly how many pixels of an RGB capture have exactly `colour` (3 bytes)."""
    return rgb.count(colour) if rgb else 0


def tile_pixels(rgb):
    return colour_pixels(rgb, TILE)


# --- colours -----------------------------------------------------------------------------


def luminance(rgb):
    """WCAG relative luminance of an sRGB colour."""
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


# Where the window's buttons are drawn, from the window's top-left corner: inside their
# backing (which starts at 16, 32), clear of its rounded ends.
CONTROLS_AREA = (26, 35, 96, 24)


# The close button's own background, beside its glyph: the button is 24 px square at
# 20, 35 from the window's corner, its glyph the middle 16 px.
CLOSE_BUTTON_SIDE = (21, 44, 2, 6)
CLOSE_BUTTON_CENTRE = (32, 47)


def area_colours(wid, area, where=None):
    """How many pixels of each colour the screen shows in `area` (x, y, w, h from the
    window's top-left corner); None when the screen cannot be read. `where`, the window's
    origin and the screen's width, saves looking them up again."""
    origin, width = where or (window_origin(wid), screen_width())
    rgb = screen_pixels()
    if not (origin and width and rgb):
        return None
    x0, y0, w, h = area
    counts = {}
    for y in range(origin[1] + y0, origin[1] + y0 + h):
        for x in range(origin[0] + x0, origin[0] + x0 + w):
            i = (y * width + x) * 3
            pixel = tuple(rgb[i:i + 3])
            counts[pixel] = counts.get(pixel, 0) + 1
    return counts


def close_button_background(wid):
    counts = area_colours(wid, CLOSE_BUTTON_SIDE)
    return max(counts, key=counts.get) if counts else None


def controls_contrast(wid, where=None):
    """What the window's buttons look like on the screen: the colour most of their area
    has (what is under the glyphs), the glyph colour that stands out most from it, and
    the contrast ratio between the two."""
    counts = area_colours(wid, CONTROLS_AREA, where)
    if not counts:
        return None
    under = max(counts, key=counts.get)
    glyph = max(counts, key=lambda c: contrast(c, under))
    return {"ratio": round(contrast(glyph, under), 2), "under": under, "glyph": glyph}


def wait_for_controls(wid, looks_right, timeout=5):
    """The window's buttons as controls_contrast sees them once `looks_right` holds for
    them (they are drawn in a frame of their own after the page's), or as they were last
    seen when `timeout` seconds pass."""
    where = (window_origin(wid), screen_width())
    seen = None

    def step():
        nonlocal seen
        seen = controls_contrast(wid, where)
        return seen if seen and looks_right(seen) else None
    return wait_until(step, timeout, interval=0.1) or seen

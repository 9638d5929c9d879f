"""When a colour first covers part of the screen, read from the X server itself.

A thread asks the X server for a block of pixels around the screen's centre every few
milliseconds (XGetImage through ctypes: about a millisecond for the block, where a
whole-screen capture by a separate program costs tens) and notes the first time at least
`min_pixels` of them have the colour. Both programs of a comparison are watched by the
same probe, so its own cost falls on both alike. Python 3 standard library and libX11.
"""

import ctypes
import ctypes.util
import threading
import time


class _XImage(ctypes.Structure):
    # The head of Xlib's XImage, as far as the fields read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_ALL_PLANES = 0xFFFFFFFF
_Z_PIXMAP = 2


class ColourProbe:
    """A context manager: watches from `__enter__` until `__exit__` or the first sighting."""

    def __init__(self, rgb, min_pixels, side=256, interval=0.008):
        self.pattern = bytes((rgb[2], rgb[1], rgb[0]))  # a 32-bit pixel's first three bytes: B G R
        self.min_pixels = min_pixels
        self.side = side
        self.interval = interval
        self.seen_at = None  # ms since the epoch
        self.error = None
        self._stop = threading.Event()
        self._thread = None

    def __enter__(self):
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=5)
        return False

    def _watch(self):
        try:
            x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        except OSError as e:
            self.error = "libX11 cannot be loaded: %s" % e
            return
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(None)
        if not display:
            self.error = "the X display cannot be opened"
            return
        try:
            root = x11.XDefaultRootWindow(display)
            x = max(0, x11.XDisplayWidth(display, 0) // 2 - self.side // 2)
            y = max(0, x11.XDisplayHeight(display, 0) // 2 - self.side // 2)
            while not self._stop.is_set():
                at = time.time() * 1000.0  # what the screen held when asked
                image = x11.XGetImage(display, root, x, y, self.side, self.side, _ALL_PLANES, _Z_PIXMAP)
                if image:
                    head = image.contents
                    if head.bits_per_pixel != 32:
                        self.error = "the screen has %d bits a pixel, not 32" % head.bits_per_pixel
                        x11.XFree(head.data)
                        x11.XFree(image)
                        return
                    pixels = ctypes.string_at(head.data, head.bytes_per_line * head.height)
                    x11.XFree(head.data)
                    x11.XFree(image)
                    if pixels.count(self.pattern) >= self.min_pixels:
                        self.seen_at = at
                        return
                time.sleep(self.interval)
        finally:
            x11.XCloseDisplay(display)

#!/usr/bin/env python3
"""Starts a program and pings its window as a window manager does
(_NET_WM_PING), reporting the longest time the window took to answer, until
its title holds a text (one more second of pings then) or time runs out; the
program is then ended.

    wm_ping.py TITLE_PREFIX UNTIL_TITLE_HOLDS MAX_SECONDS PROGRAM [ARGUMENT ...]

The first top-level window whose title starts with TITLE_PREFIX is pinged as
soon as it appears. One ping is out at a time; the next goes 20 ms after the
answer. A client
answers by sending the message back to the root window, which this script
watches (StructureNotify and SubstructureNotify), so no window manager need
run. Prints one line:
"window after W s, pings N, longest unanswered M ms, title reached after S s"
(times from the start; "never" when the title never held the text).
Needs only libX11 through ctypes.
"""
import ctypes
import ctypes.util
import select
import subprocess
import sys
import time

ClientMessage = 33
StructureNotifyMask = 1 << 17
SubstructureNotifyMask = 1 << 19
NoEventMask = 0


class ClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessageEvent), ("pad", ctypes.c_long * 24)]


def main():
    prefix = sys.argv[1].encode()
    until = sys.argv[2].encode()
    limit = float(sys.argv[3])
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]

    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("wm_ping.py: no X display")
    root = x.XDefaultRootWindow(display)
    protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ping = x.XInternAtom(display, b"_NET_WM_PING", 0)
    # Clients send the answer to the root with one or the other of these.
    x.XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask)
    fd = x.XConnectionNumber(display)

    def title(window):
        name = ctypes.c_char_p()
        if not x.XFetchName(display, window, ctypes.byref(name)) or not name.value:
            return b""
        text = name.value
        x.XFree(name)
        return text

    def find():
        parent, top = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(display, root, ctypes.byref(top), ctypes.byref(parent), ctypes.byref(children),
                            ctypes.byref(count)):
            return 0
        found = 0
        for i in range(count.value):
            if title(children[i]).startswith(prefix):
                found = children[i]
                break
        if children:
            x.XFree(children)
        return found

    start = time.monotonic()
    program = subprocess.Popen(sys.argv[4:])
    window = 0
    while not window and time.monotonic() - start < limit and program.poll() is None:
        window = find()
        if not window:
            time.sleep(0.002)
    appeared = time.monotonic() - start
    if not window:
        program.kill()
        sys.exit("wm_ping.py: no window titled %r appeared" % prefix.decode())
    longest = 0.0
    pings = 0
    reached = None
    stamp = 0
    while time.monotonic() - start < limit:
        stamp += 1
        event = XEvent()
        event.xclient.type = ClientMessage
        event.xclient.window = window
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = ping
        event.xclient.data[1] = stamp
        event.xclient.data[2] = window
        sent = time.monotonic()
        x.XSendEvent(display, window, 0, NoEventMask, ctypes.byref(event))
        x.XFlush(display)
        answered = False
        while not answered and time.monotonic() - start < limit:
            if not x.XPending(display):
                select.select([fd], [], [], 0.05)
                continue
            x.XNextEvent(display, ctypes.byref(event))
            if (event.type == ClientMessage and event.xclient.message_type == protocols
                    and event.xclient.data[0] == ping and event.xclient.data[1] == stamp):
                answered = True
        waited = time.monotonic() - sent
        longest = max(longest, waited)
        pings += 1
        if reached is None and until in title(window):
            reached = time.monotonic() - start
        # A second of pings after the work ended, then done.
        if reached is not None and time.monotonic() - start > reached + 1.0:
            break
        time.sleep(0.02)
    program.terminate()
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
    where = "never" if reached is None else "after %.2f s" % reached
    print("window after %.2f s, pings %d, longest unanswered %d ms, title reached %s"
          % (appeared, pings, round(longest * 1000), where))


if __name__ == "__main__":
    main()

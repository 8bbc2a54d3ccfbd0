#!/usr/bin/env python3
"""Holds the X clipboard with the given bytes, as another program would, until it is
killed or another client takes the clipboard.

usage: clipboard_owner.py HEX-BYTES READY-FILE
The bytes are served as UTF8_STRING (and STRING) exactly as given, well formed or not.
READY-FILE is written once the clipboard is owned."""
import ctypes
import sys

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [
    ctypes.c_ulong
] * 2
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", SelectionRequest), ("pad", ctypes.c_long * 24)]


SELECTION_CLEAR, SELECTION_REQUEST, SELECTION_NOTIFY = 29, 30, 31
XA_ATOM, XA_STRING = 4, 31

data = bytes.fromhex(sys.argv[1])
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
clipboard = x.XInternAtom(d, b"CLIPBOARD", 0)
utf8 = x.XInternAtom(d, b"UTF8_STRING", 0)
targets = x.XInternAtom(d, b"TARGETS", 0)
x.XSetSelectionOwner(d, clipboard, w, 0)
x.XFlush(d)
if x.XGetSelectionOwner(d, clipboard) != w:
    sys.exit("the clipboard could not be taken")
with open(sys.argv[2], "w") as f:
    f.write("ready\n")

ev = Event()
while True:
    x.XNextEvent(d, ctypes.byref(ev))
    if ev.type == SELECTION_CLEAR:
        break
    if ev.type != SELECTION_REQUEST:
        continue
    r = ev.request
    prop = r.property or r.target
    if r.target == targets:
        atoms = (ctypes.c_ulong * 3)(targets, utf8, XA_STRING)
        x.XChangeProperty(d, r.requestor, prop, XA_ATOM, 32, 0, atoms, 3)
    elif r.target in (utf8, XA_STRING):
        buf = ctypes.create_string_buffer(data, len(data))
        x.XChangeProperty(d, r.requestor, prop, r.target, 8, 0, buf, len(data))
    else:
        prop = 0
    n = SelectionNotify(SELECTION_NOTIFY, 0, 1, d, r.requestor, r.selection, r.target, prop, r.time)
    x.XSendEvent(d, r.requestor, 0, 0, ctypes.byref(n))
    x.XFlush(d)

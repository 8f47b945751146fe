#!/usr/bin/env python3
"""The exported ABI of libTolvane.so as a caller written in Python sees it:
its own declarations of the published Wintab structures (sizes, offsets),
the 172 bytes of the default context template (WTInfoA(3, 0)) and the
answers of categories 1 and 100 of an instance that found no pad.

Usage: tolvane_abi.py <path of libTolvane.so>"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile


def preload_sanitizer():
    """A library built with AddressSanitizer needs its runtime loaded first;
    the interpreter's own allocations are no leaks of the library."""
    if os.environ.get("HARVOX_SANITIZE") not in ("1", "ON", "TRUE") or os.environ.get("TOLVANE_ABI_CHILD"):
        return
    runtime = subprocess.run(["gcc", "-print-file-name=libasan.so"], capture_output=True, text=True).stdout.strip()
    env = dict(os.environ, LD_PRELOAD=runtime, TOLVANE_ABI_CHILD="1",
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    sys.exit(subprocess.run([sys.executable] + sys.argv, env=env).returncode)


class LOGCONTEXTA(ctypes.Structure):
    _fields_ = [("lcName", ctypes.c_char * 40)] + \
        [(n, ctypes.c_uint32) for n in ("lcOptions", "lcStatus", "lcLocks", "lcMsgBase", "lcDevice", "lcPktRate",
                                        "lcPktData", "lcPktMode", "lcMoveMask", "lcBtnDnMask", "lcBtnUpMask")] + \
        [(n, ctypes.c_int32) for n in ("lcInOrgX", "lcInOrgY", "lcInOrgZ", "lcInExtX", "lcInExtY", "lcInExtZ",
                                       "lcOutOrgX", "lcOutOrgY", "lcOutOrgZ", "lcOutExtX", "lcOutExtY", "lcOutExtZ",
                                       "lcSensX", "lcSensY", "lcSensZ", "lcSysMode", "lcSysOrgX", "lcSysOrgY",
                                       "lcSysExtX", "lcSysExtY", "lcSysSensX", "lcSysSensY")]


class AXIS(ctypes.Structure):
    _fields_ = [("axMin", ctypes.c_int32), ("axMax", ctypes.c_int32), ("axUnits", ctypes.c_uint32),
                ("axResolution", ctypes.c_int32)]


class PACKET(ctypes.Structure):
    _fields_ = [("pkTime", ctypes.c_uint32), ("pkSerialNumber", ctypes.c_uint32), ("pkCursor", ctypes.c_uint32),
                ("pkButtons", ctypes.c_uint32), ("pkX", ctypes.c_int32), ("pkY", ctypes.c_int32),
                ("pkNormalPressure", ctypes.c_uint32)]


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def check_layout():
    check(ctypes.sizeof(LOGCONTEXTA) == 172, "LOGCONTEXTA is 172 bytes")
    check(ctypes.sizeof(AXIS) == 16, "AXIS is 16 bytes")
    check(ctypes.sizeof(PACKET) == 28, "the packet is 28 bytes")
    offsets = {"lcOptions": 40, "lcMsgBase": 52, "lcPktRate": 60, "lcPktData": 64, "lcMoveMask": 72,
               "lcBtnUpMask": 80, "lcInOrgX": 84, "lcInExtX": 96, "lcOutOrgX": 108, "lcOutExtX": 120,
               "lcSensX": 132, "lcSysMode": 144, "lcSysExtX": 156, "lcSysSensY": 168}
    for name, offset in offsets.items():
        check(getattr(LOGCONTEXTA, name).offset == offset, "offset of %s is %d" % (name, offset))
    for name, offset in {"pkX": 16, "pkY": 20, "pkNormalPressure": 24}.items():
        check(getattr(PACKET, name).offset == offset, "offset of %s is %d" % (name, offset))


def template_bytes():
    c = LOGCONTEXTA()
    c.lcMsgBase, c.lcPktRate, c.lcPktData, c.lcMoveMask = 0x7FF0, 200, 0x1C0, 0x180
    c.lcBtnDnMask = c.lcBtnUpMask = 0xFFFFFFFF
    c.lcInExtX, c.lcInExtY, c.lcInExtZ = 10300, 7700, 127
    c.lcOutExtX, c.lcOutExtY, c.lcOutExtZ = 10300, 7700, 127
    c.lcSensX = c.lcSensY = c.lcSensZ = 0x10000
    c.lcSysExtX, c.lcSysExtY = 1280, 1024
    c.lcSysSensX = c.lcSysSensY = 0x10000
    return bytes(c)


def main():
    preload_sanitizer()
    folder = tempfile.mkdtemp(prefix="tolvane_abi.")
    try:
        # Settings that keep the search to what is remembered (nothing): no
        # USB backend, no serial ports, no remote session, "USBPad" 8 in
        # "Tablet.ini".
        with open(os.path.join(folder, "Tablet.ini"), "w") as ini:
            ini.write("[WTAVRINE]\nUSBPad = 8\nCheckRegistryPad = 0\n")
        os.environ.update(HARVOX_REGISTRY_DIR=os.path.join(folder, "registry"),
                          HARVOX_RUN_DIR=os.path.join(folder, "run"),
                          HARVOX_USB_BACKEND="sim:" + os.path.join(folder, "none.sock"),
                          HARVOX_SYSFS_DIR=os.path.join(folder, "sys"),
                          USERPROFILE=folder, HOME=folder)
        os.environ.pop("HARVOX_TERMINAL_SERVER", None)
        lib = ctypes.CDLL(sys.argv[1])
        run(lib)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


def run(lib):
    check_layout()
    lib.WTInfoA.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p]
    lib.WTInfoA.restype = ctypes.c_int32
    lib.MWTInfoA.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p]
    lib.MWTInfoA.restype = ctypes.c_int32
    lib.MWTUStartSession.argtypes = [ctypes.c_char_p]
    lib.MWTUStartSession.restype = ctypes.c_void_p
    lib.MWTUReleaseA.argtypes = [ctypes.c_void_p]
    lib.WTPacketsGet.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
    lib.WTOpenA.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
    lib.WTOpenA.restype = ctypes.c_void_p
    lib.WTUGetDeviceSpecifier.argtypes = [ctypes.c_char_p, ctypes.c_int32]

    # The default context template, before any pad was found.
    context = LOGCONTEXTA()
    check(lib.WTInfoA(3, 0, None) == 172, "WTInfoA(3, 0) with a null output answers 172")
    check(lib.WTInfoA(3, 0, ctypes.byref(context)) == 172, "WTInfoA(3, 0) answers 172")
    check(bytes(context) == template_bytes(), "the 172 bytes of the template")
    check(lib.WTInfoA(3, 1, ctypes.byref(context)) == 0, "WTInfoA(3, 1) answers 0")

    # Category 1 without a pad.
    version = ctypes.c_uint16(0xAAAA)
    check(lib.WTInfoA(1, 1, None) == 0, "no interface id without a pad")
    check(lib.WTInfoA(1, 2, ctypes.byref(version)) == 2 and version.value == 0x0100, "Wintab interface version")
    check(lib.WTInfoA(1, 3, ctypes.byref(version)) == 2 and version.value == 0x0302, "implementation version")
    check(lib.WTInfoA(1, 5, ctypes.byref(version)) == 0, "WTInfoA(1, 5) answers 0")

    # Category 100 without a pad.
    check(lib.WTInfoA(100, 1, None) == 0, "no device name without a pad")
    hardware = ctypes.c_uint16(0xAAAA)
    check(lib.WTInfoA(100, 2, ctypes.byref(hardware)) == 2 and hardware.value == 0, "DVC_HARDWARE")
    value = ctypes.c_int32(-7)
    check(lib.WTInfoA(100, 5, ctypes.byref(value)) == 4 and value.value == 200, "DVC_PKTRATE")
    for index, expected in ((12, (0, 10301, 2, 65536000)), (13, (0, 7701, 2, 65536000)), (15, (0, 128, 0, 0))):
        axis = AXIS(-1, -1, 0xFFFFFFFF, -1)
        answer = lib.WTInfoA(100, index, ctypes.byref(axis))
        got = (axis.axMin, axis.axMax, axis.axUnits, axis.axResolution)
        check(answer == 16 and got == expected, "AXIS of index %d: %r" % (index, got))
    check(lib.WTInfoA(100, 19, None) == 0, "no PnP id without a pad")
    check(lib.WTInfoA(100, 0x8001, None) == 8, "0x8001 with a null output answers 8")
    check(lib.WTInfoA(100, 0x8004, ctypes.c_void_p(0xFF)) == 0, "pen colour without a context")
    check(lib.WTInfoA(100, 0x8007, None) == 0, "clip rectangle without a context")
    for index, expected in ((0x800A, 0), (0x800B, 0), (0x800C, 1), (0x800D, 2540)):
        value = ctypes.c_int32(-7)
        check(lib.WTInfoA(100, index, ctypes.byref(value)) == 4 and value.value == expected,
              "index 0x%x answers %d" % (index, expected))
    text = b"[WTAVRINE]\nCheckRegistryPad = 0\n"
    buffer = ctypes.create_string_buffer(64)
    check(lib.WTInfoA(100, 0x8012, None) == len(text) + 1, "configuration text size")
    check(lib.WTInfoA(100, 0x8012, buffer) == len(text) + 1 and buffer.value == text, "configuration text")
    check(lib.WTInfoA(100, 0x7777, None) == 0, "an unknown index answers 0")

    # Without a pad nothing opens and nothing is answered.
    check(lib.WTPacketsGet(None, 10, ctypes.create_string_buffer(280)) == 0, "WTPacketsGet of a null context")
    context.lcName = b"TAVRINE STU-540"
    check(lib.WTOpenA(None, ctypes.byref(context), 1) is None, "no context without a pad")
    check(lib.WTUGetDeviceSpecifier(buffer, 64) == 0, "no device specifier without a pad")

    # Sessions of an empty text: two distinct copies, released one by one.
    first = lib.MWTUStartSession(b"")
    second = lib.MWTUStartSession(b"")
    check(first is not None and second is not None and first != second, "two distinct sessions")
    check(lib.MWTInfoA(first, 3, 0, None) == 172, "a session answers the template")
    check(lib.MWTUReleaseA(first) == 1 and lib.MWTUReleaseA(second) == 1, "sessions release")
    check(lib.WTUReleaseA() == 1 and lib.WTUReleaseA() == 1, "WTUReleaseA answers 1, also without an instance")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the resources inside a built updater program against what it must carry.

    check_resources.py PROGRAM.exe FIRMWARE.bin MANIFEST

The program must hold exactly: dialog 101 as laid out below, bitmap 107
(166 x 37) with bitmaps 150 (249 x 56) and 200 (332 x 74) for higher DPI, each 8 bpp
run-length encoded (BI_RLE8, as res/make_artwork.py writes them),
icon group 108 with one 32 x 32 16-colour icon (icon 1), raw data 109 equal to the
firmware file byte for byte, raw data 110 its SHA-256, manifest 1 equal to the
manifest file (with all scripts/winbin/pe_imports.py asks of it, and imports only those it
allows), and the version information 2.01.
"""
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from winbin.pe_imports import program_faults  # noqa: E402
from winbin.pe_resources import (  # noqa: E402
    RT_BITMAP, RT_DIALOG, RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_RCDATA, RT_VERSION, NotAProgram, resources)

CAPTION = "VORN ODD FW Updater for KR-52T7Q-X 2.01"
WS_CHILD, WS_VISIBLE, WS_POPUP, WS_CAPTION, WS_SYSMENU = 0x40000000, 0x10000000, 0x80000000, 0xC00000, 0x80000
WS_BORDER, WS_VSCROLL, WS_TABSTOP = 0x800000, 0x200000, 0x10000
DS_MODALFRAME, DS_SETFONT, DS_FIXEDSYS, DS_CENTER = 0x80, 0x40, 0x8, 0x800
CBS_DROPDOWN, CBS_SORT, BS_PUSHBUTTON, SS_BITMAP = 0x2, 0x100, 0x0, 0xE
BASE = WS_CHILD | WS_VISIBLE
# Controls in tab order: id, class (predefined classes by their ordinal), text, x, y, cx, cy, style.
CONTROLS = [
    (1001, 0x85, "", 6, 5, 222, 79, BASE | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
    (1014, 0x80, "S T A R T", 123, 64, 51, 24, BASE | BS_PUSHBUTTON | WS_TABSTOP),
    (1015, 0x80, "E X I T", 180, 64, 50, 24, BASE | BS_PUSHBUTTON | WS_TABSTOP),
    (1009, "msctls_progress32", "", 6, 28, 222, 18, BASE | WS_BORDER),
    (0xFFFF, "static", 107, 7, 65, 111, 23, BASE | SS_BITMAP),
]


def fail(message):
    sys.exit("FAIL: " + message)


def check_firmware(found, firmware_path):
    """Raw data 109 is the firmware file, raw data 110 the SHA-256 the program checks it by."""
    firmware = open(firmware_path, "rb").read()
    if found[(RT_RCDATA, 109)] != firmware:
        fail("raw data 109 is not the firmware image %s" % firmware_path)
    if found[(RT_RCDATA, 110)] != hashlib.sha256(firmware).digest():
        fail("raw data 110 is not the SHA-256 of %s" % firmware_path)


def read_sz_or_ord(data, pos):
    if struct.unpack_from("<H", data, pos)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def check_dialog(data):
    ver, sig, _, _, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    if (ver, sig) != (1, 0xFFFF):
        fail("dialog 101 is not an extended template")
    want = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS | DS_CENTER
    if style != want:
        fail("dialog style %08x, expected %08x" % (style, want))
    if (x, y, cx, cy) != (0, 0, 238, 99):
        fail("dialog at %s" % ((x, y, cx, cy),))
    pos = 26
    menu, pos = read_sz_or_ord(data, pos)
    window_class, pos = read_sz_or_ord(data, pos)
    title, pos = read_sz_or_ord(data, pos)
    if (menu, window_class, title) != ("", "", CAPTION):
        fail("dialog menu/class/caption %r" % ((menu, window_class, title),))
    points, weight, italic, charset = struct.unpack_from("<HHBB", data, pos)
    face, pos = read_sz_or_ord(data, pos + 6)
    if (points, weight, italic, charset, face) != (8, 400, 0, 1, "MS Shell Dlg"):
        fail("dialog font %r" % ((points, weight, italic, charset, face),))
    if count != len(CONTROLS):
        fail("dialog has %d controls" % count)
    for want in CONTROLS:
        pos = (pos + 3) & ~3
        _, _, style, x, y, cx, cy, cid = struct.unpack_from("<IIIhhhhI", data, pos)
        cls, pos = read_sz_or_ord(data, pos + 24)
        text, pos = read_sz_or_ord(data, pos)
        extra = struct.unpack_from("<H", data, pos)[0]
        pos += 2 + extra
        if isinstance(cls, str):
            cls = cls.lower()
        got = (cid & 0xFFFF, cls, text, x, y, cx, cy, style)
        if got != want:
            fail("control %r, expected %r" % (got, want))


def main():
    exe_path, firmware_path, manifest_path = sys.argv[1:4]
    exe = open(exe_path, "rb").read()
    try:
        found = resources(exe)
    except NotAProgram as e:
        fail(str(e))
    expected = {(RT_DIALOG, 101), (RT_BITMAP, 107), (RT_BITMAP, 150), (RT_BITMAP, 200),
                (RT_GROUP_ICON, 108), (RT_ICON, 1),
                (RT_RCDATA, 109), (RT_RCDATA, 110), (RT_MANIFEST, 1), (RT_VERSION, 1)}
    if set(found) != expected:
        fail("resources %s, expected %s" % (sorted(found, key=str), sorted(expected)))

    check_firmware(found, firmware_path)
    manifest = found[(RT_MANIFEST, 1)]
    if manifest != open(manifest_path, "rb").read():
        fail("manifest 1 is not %s" % manifest_path)
    # The manifest's settings and the imports they make safe (scripts/winbin/pe_imports.py).
    faults = program_faults(exe)
    if faults:
        fail("; ".join(faults))

    # The logo, and the same drawn for 150 % and 200 % display scales.
    bi_rle8 = 1
    for number, size in ((107, (166, 37)), (150, (249, 56)), (200, (332, 74))):
        width, height, _, bits, compression = struct.unpack_from(
            "<iiHHI", found[(RT_BITMAP, number)], 4)
        if (width, height, bits, compression) != size + (8, bi_rle8):
            fail("bitmap %d is %dx%d at %d bpp, compression %d"
                 % (number, width, height, bits, compression))

    group = found[(RT_GROUP_ICON, 108)]
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    w, h, colours, _, planes, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
    if (kind, count, w, h, colours, bits, icon_id) != (1, 1, 32, 32, 16, 4, 1):
        fail("icon group 108 %r" % ((kind, count, w, h, colours, bits, icon_id),))
    _, iw, ih, _, ibits = struct.unpack_from("<IiiHH", found[(RT_ICON, 1)], 0)
    if (iw, ih, ibits) != (32, 64, 4):
        fail("icon 1 is %dx%d/2 at %d bpp" % (iw, ih, ibits))

    check_dialog(found[(RT_DIALOG, 101)])

    version = found[(RT_VERSION, 1)]
    fixed = version.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", version, fixed + 8)
    if (ms, ls) != (0x00020001, 0):
        fail("file version %08x.%08x" % (ms, ls))
    key = version.find("ProductName\0".encode("utf-16-le"))
    if key < 0:
        fail("no product name in the version information")
    value, _ = read_sz_or_ord(version, (key + 24 + 3) & ~3)
    if value != CAPTION:
        fail("product name %r" % value)
    print("resources of %s: ok" % exe_path)


if __name__ == "__main__":
    main()

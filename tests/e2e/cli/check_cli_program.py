#!/usr/bin/env python3
"""Checks what a built kr52t7q-fw.exe carries and imports.

    check_cli_program.py PROGRAM.exe FIRMWARE.bin MANIFEST

The program must be a console program for its machine (x64 or x86), hold exactly
the icon group 108 with icon 1, raw data 109 equal to the firmware file byte for
byte and 110 its SHA-256, manifest 1 equal to the manifest file (with all
scripts/winbin/pe_imports.py asks of it), the version information 2.01 of
kr52t7q-fw.exe and the message table of its events (message 1 "%1"), and import
only KnownDLLs
(scripts/winbin/pe_imports.py) and none that draws windows.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from check_resources import (RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_RCDATA, RT_VERSION,  # noqa: E402
                             check_firmware, fail, read_sz_or_ord, resources)
from winbin.pe_imports import imports, program_faults  # noqa: E402

IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
RT_MESSAGETABLE = 11
MACHINES = {0x8664: 0x20B, 0x14C: 0x10B}  # machine -> optional header magic
WINDOW_DLLS = {"user32.dll", "gdi32.dll", "comctl32.dll", "uxtheme.dll", "comdlg32.dll"}


def header(exe):
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    machine, sections, _, _, _, optional_size = struct.unpack_from("<HHIIIH", exe, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", exe, optional)[0]
    subsystem = struct.unpack_from("<H", exe, optional + 68)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    table = optional + optional_size
    return machine, magic, subsystem, sections, directories, table


def message_table(data):
    """The messages of a MESSAGE_RESOURCE_DATA block by id, their texts decoded."""
    messages = {}
    (blocks,) = struct.unpack_from("<I", data, 0)
    for block in range(blocks):
        low, high, offset = struct.unpack_from("<III", data, 4 + 12 * block)
        for message in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", data, offset)
            text = data[offset + 4:offset + length]
            text = text.decode("utf-16-le" if flags & 1 else "latin-1")
            messages[message] = text.rstrip("\0")
            offset += length
    return messages


def main():
    exe_path, firmware_path, manifest_path = sys.argv[1:4]
    exe = open(exe_path, "rb").read()
    machine, magic, subsystem, _, _, _ = header(exe)
    if MACHINES.get(machine) != magic:
        fail("machine %04x with optional header %04x" % (machine, magic))
    if subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
        fail("subsystem %d, not a console program" % subsystem)

    found = resources(exe)
    expected = {(RT_GROUP_ICON, 108), (RT_ICON, 1), (RT_RCDATA, 109), (RT_RCDATA, 110),
                (RT_MANIFEST, 1), (RT_VERSION, 1), (RT_MESSAGETABLE, 1)}
    if set(found) != expected:
        fail("resources %s, expected %s" % (sorted(found, key=str), sorted(expected)))
    check_firmware(found, firmware_path)
    manifest = found[(RT_MANIFEST, 1)]
    if manifest != open(manifest_path, "rb").read():
        fail("manifest 1 is not %s" % manifest_path)
    version = found[(RT_VERSION, 1)]
    fixed = version.find(struct.pack("<I", 0xFEEF04BD))
    if struct.unpack_from("<II", version, fixed + 8) != (0x00020001, 0):
        fail("file version is not 2.01")
    key = version.find("OriginalFilename\0".encode("utf-16-le"))
    value, _ = read_sz_or_ord(version, (key + len("OriginalFilename\0") * 2 + 3) & ~3)
    if value != "kr52t7q-fw.exe":
        fail("original file name %r" % value)

    # The message table the event source names: message 1 is "%1", the event's own text.
    if message_table(found[(RT_MESSAGETABLE, 1)]) != {1: "%1\r\n"}:
        fail("message table %r, expected message 1 \"%%1\"" % message_table(found[(RT_MESSAGETABLE, 1)]))

    dlls = [dll for dll, _ in imports(exe)]
    if not dlls:
        fail("no imports found")
    for dll in dlls:
        if dll in WINDOW_DLLS:
            fail("imports %s: a console program draws no window" % dll)
    faults = program_faults(exe)
    if faults:
        fail("; ".join(faults))
    print("%s: console program for %s, resources ok, imports %s" %
          (exe_path, "x64" if machine == 0x8664 else "x86", ", ".join(sorted(dlls))))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks that a built program carries the firmware file and, beside it, the SHA-256
that the program checks the image against before it sends anything to a drive.

    check_firmware_digest.py PROGRAM FIRMWARE.bin

A Windows program holds the image as raw data resource 109 and its digest as raw
data resource 110; the Linux program holds the image whole, its digest in the 32
bytes right after it. Exit 0 when both are there and agree with the file, 1 (with
the reason) otherwise.
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from winbin.pe_resources import RT_RCDATA, NotAProgram, resources  # noqa: E402


def check(program, firmware):
    digest = hashlib.sha256(firmware).digest()
    if program[:2] == b"MZ":
        try:
            found = resources(program)
        except NotAProgram as e:
            return str(e)
        if found.get((RT_RCDATA, 109)) != firmware:
            return "raw data 109 is not the firmware file"
        if found.get((RT_RCDATA, 110)) != digest:
            return "raw data 110 is not the firmware file's SHA-256"
        return None
    at = program.find(firmware)
    if at < 0:
        return "the firmware file is not inside the program"
    if program.find(firmware, at + 1) >= 0:
        return "the firmware file is inside the program twice"
    if program[at + len(firmware):at + len(firmware) + len(digest)] != digest:
        return "the bytes after the image are not the firmware file's SHA-256"
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_firmware_digest.py PROGRAM FIRMWARE.bin")
    with open(sys.argv[1], "rb") as f:
        program = f.read()
    with open(sys.argv[2], "rb") as f:
        firmware = f.read()
    problem = check(program, firmware)
    if problem:
        print("%s: %s" % (sys.argv[1], problem), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a copy of a built program with one byte of its embedded firmware image
changed, as a damaged download or disk would leave it.

    damage_program.py PROGRAM IMAGE OUTPUT

The image (the file the program was built with) must lie in the program exactly
once; the byte in its middle is flipped and the copy keeps the program's mode.
"""
import os
import shutil
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program_path, image_path, out_path = sys.argv[1:]
    with open(program_path, "rb") as f:
        program = bytearray(f.read())
    with open(image_path, "rb") as f:
        image = f.read()
    at = program.find(image)
    if at < 0 or program.find(image, at + 1) >= 0:
        sys.exit("damage_program: %s does not hold %s exactly once" % (program_path, image_path))
    program[at + len(image) // 2] ^= 0xFF
    with open(out_path, "wb") as f:
        f.write(program)
    shutil.copymode(program_path, out_path)
    os.utime(out_path)


if __name__ == "__main__":
    main()

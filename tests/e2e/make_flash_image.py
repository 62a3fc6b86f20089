#!/usr/bin/env python3
"""Writes the 2 MiB image that the end-to-end tests build a flashing updater with.

    make_flash_image.py OUTPUT

Like the generated test image it carries an identification block at 0x1EC000
(product KR-52T7Q-X, revision "E202" at +64, family "RT5" at +70), so a drive
running it reports current firmware; every other byte differs, so the program
treats it as a real image rather than the test image.
"""
import sys

IMAGE_SIZE = 2097152
INFO_OFFSET = 0x1EC000


def build():
    image = bytearray(IMAGE_SIZE)
    x = 0x7F4A7C15
    for i in range(0, IMAGE_SIZE, 4):
        # xorshift32 from a seed of its own
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        image[i:i + 4] = x.to_bytes(4, "little")
    block = bytearray(b" " * 80)
    block[0:8] = b"VORNFWID"
    block[8:24] = b"KR-52T7Q-X      "
    block[64:68] = b"E202"
    block[70:73] = b"RT5"
    image[INFO_OFFSET:INFO_OFFSET + 80] = block
    return bytes(image)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_flash_image.py OUTPUT")
    with open(sys.argv[1], "wb") as out:
        out.write(build())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the deterministic 2 MiB test firmware image that the build embeds by default.

The bytes are a fixed pseudo-random sequence, so any byte lost, repeated or moved
in a download shows up. The identification block at 0x1EC000 marks the image as
current firmware: revision "E201" at +64 and family code "RT5" at +70, so a drive
flashed with it is afterwards reported as up to date.
"""
import sys

IMAGE_SIZE = 2097152
INFO_OFFSET = 0x1EC000


def build(seed=0x2545F491, revision=b"E201"):
    """The image: a fixed pseudo-random sequence from `seed`, then the identification
    block with `revision` and family "RT5". Other tools make images of their own
    with another seed."""
    image = bytearray(IMAGE_SIZE)
    x = seed
    for i in range(0, IMAGE_SIZE, 4):
        # xorshift32
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        image[i:i + 4] = x.to_bytes(4, "little")
    block = bytearray(image[INFO_OFFSET:INFO_OFFSET + 256])
    block[0:8] = b"VORNFWID"
    block[8:24] = b"KR-52T7Q-X      "
    block[64:68] = revision
    block[68:70] = b"  "
    block[70:73] = b"RT5"
    image[INFO_OFFSET:INFO_OFFSET + 256] = block
    return bytes(image)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_image.py OUTPUT")
    with open(sys.argv[1], "wb") as out:
        out.write(build())


if __name__ == "__main__":
    main()

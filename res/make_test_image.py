#!/usr/bin/env python3
"""Writes the deterministic 2 MiB test firmware image that the build embeds by default,
and tells whether a file carries the marker of the project's generated images.

    make_test_image.py OUTPUT
    make_test_image.py --is-marked FILE    exit 0: marked, 1: not marked, 2: error

The bytes are a fixed pseudo-random sequence, so any byte lost, repeated or moved
in a download shows up. The identification block at 0x1EC000 marks the image as
current firmware: revision "E201" at +64 and family code "RT5" at +70, so a drive
flashed with it is afterwards reported as up to date.

Every image the project generates (this one, the end-to-end tests', the fuzz
target's and the benchmark's) comes from build() and carries MARKER at
MARKER_OFFSET, outside the identification block. No drive firmware carries it: a
program built from a marked image refuses to flash a real drive, whatever else the
image holds, and scripts/release.sh refuses a marked file.
"""
import sys

IMAGE_SIZE = 2097152
INFO_OFFSET = 0x1EC000
MARKER = b"GENERATED TEST IMAGE OF THE VORN FW UPDATER - NOT DRIVE FIRMWARE"
MARKER_OFFSET = IMAGE_SIZE - len(MARKER)


def build(seed=0x2545F491, revision=b"E201"):
    """The image: a fixed pseudo-random sequence from `seed`, then the identification
    block with `revision` and family "RT5", and the marker. Other tools make images of
    their own with another seed."""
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
    image[MARKER_OFFSET:MARKER_OFFSET + len(MARKER)] = MARKER
    return bytes(image)


def is_marked(data):
    return data[MARKER_OFFSET:MARKER_OFFSET + len(MARKER)] == MARKER


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--is-marked":
        try:
            with open(sys.argv[2], "rb") as f:
                f.seek(MARKER_OFFSET)
                data = f.read(len(MARKER))
        except OSError as e:
            print(f"make_test_image.py: {e}", file=sys.stderr)
            sys.exit(2)
        sys.exit(0 if data == MARKER else 1)
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        print("usage: make_test_image.py OUTPUT | --is-marked FILE", file=sys.stderr)
        sys.exit(2)
    with open(sys.argv[1], "wb") as out:
        out.write(build())


if __name__ == "__main__":
    main()

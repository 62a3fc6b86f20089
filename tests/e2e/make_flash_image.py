#!/usr/bin/env python3
"""Writes the 2 MiB image that the end-to-end tests build their flasher with.

    make_flash_image.py OUTPUT

Made by the test image's own generator (res/make_test_image.py), so it carries the
marker of the project's generated images: the product refuses it, and the tests'
flasher (updater-e2e.exe) sends it only to their stand-in drive. Its identification
block at 0x1EC000 (product KR-52T7Q-X, revision "E202" at +64, family "RT5" at +70)
makes a drive running it report current firmware; its other bytes come from a seed
of their own, so the drive's copy shows that it received this image and not the
default one.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res"))
import make_test_image  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_flash_image.py OUTPUT")
    with open(sys.argv[1], "wb") as out:
        out.write(make_test_image.build(seed=0x7F4A7C15, revision=b"E202"))


if __name__ == "__main__":
    main()

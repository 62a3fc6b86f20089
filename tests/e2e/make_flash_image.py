#!/usr/bin/env python3
"""Writes the 2 MiB image that the end-to-end tests build a flashing updater with.

    make_flash_image.py OUTPUT

Made like the generated test image (res/make_test_image.py), with an
identification block at 0x1EC000 (product KR-52T7Q-X, revision "E202" at +64,
family "RT5" at +70), so a drive running it reports current firmware; its other
bytes come from a seed of their own, so the program treats it as a real image
rather than the test image.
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

"""Pads a Windows program with zero bytes to a multiple of 8 bytes and rewrites
its PE checksum to match.

An Authenticode signature starts on an 8-byte boundary, so signing pads the
program first. Padding it here already makes the unsigned release program the
exact bytes that a signed one gives back once its signature is removed, so that
a rebuild from source compares equal with either.

    python3 -m winbin.pe_align program.exe
"""
import array
import struct
import sys

ALIGNMENT = 8


def checksum_offset(data):
    if data[:2] != b"MZ":
        raise ValueError("not a Windows program (no MZ header)")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe : pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    # The optional header follows the 4-byte signature and the 20-byte file
    # header; its CheckSum field is at offset 64 in PE32 and PE32+ alike.
    return pe + 24 + 64


def pe_checksum(data, offset):
    """The image checksum: the 16-bit one's complement sum of the file, with
    the CheckSum field counted as zero, plus the file's length."""
    body = bytearray(data)
    body[offset : offset + 4] = b"\0\0\0\0"
    if len(body) % 2:
        body.append(0)
    words = array.array("H")
    words.frombytes(bytes(body))
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words)
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pe_align.py program.exe")
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        offset = checksum_offset(data)
    except ValueError as e:
        sys.exit(f"pe_align: {path}: {e}")
    (stored,) = struct.unpack_from("<I", data, offset)
    # The linker and strip already wrote a checksum: if ours disagrees with
    # theirs, ours is not to be trusted with the padded file either.
    if stored != pe_checksum(data, offset):
        sys.exit(f"pe_align: {path}: stored checksum {stored:08x} is not the file's {pe_checksum(data, offset):08x}")
    padding = -len(data) % ALIGNMENT
    if padding == 0:
        return
    padded = bytearray(data + b"\0" * padding)
    struct.pack_into("<I", padded, offset, pe_checksum(padded, offset))
    with open(path, "wb") as f:
        f.write(padded)


if __name__ == "__main__":
    main()

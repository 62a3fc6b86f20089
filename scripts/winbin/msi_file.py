"""Two things about MSI files that msitools does not do.

Makes an MSI file's summary information the same at every build (fix-summary).

wixl (msitools 0.101) writes the time of the build as the package's creation and
last-saved times and a random package code (the summary's revision number) into
the summary information stream, whatever the source says. This script sets both
times to SOURCE_DATE_EPOCH and the package code to one that follows from the rest
of the file, in place: the values keep their sizes, so only their bytes change
and the compound file's layout stays as wixl wrote it.

    python3 -m winbin.msi_file fix-summary FILE.msi    set them
    python3 -m winbin.msi_file show-summary FILE.msi   print the package code and both times
    python3 -m winbin.msi_file streams FILE.msi        each stream's SHA-256 and name, sorted by name
    python3 -m winbin.msi_file same SHIPPED.msi BUILT.msi
                                        whether a rebuilt package is the shipped one

The package code is a name-based UUID of the file's SHA-256 with the code left
out: the same files and source give the same code, any other package another.
"""
import datetime
import hashlib
import os
import struct
import sys
import uuid

SUMMARY = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
FREE, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE
# Any fixed namespace will do; it only keeps these codes apart from other name-based ones.
PACKAGE_CODE_NAMESPACE = uuid.UUID("6f3c2a1e-5b7d-4e29-9a60-52d7c4b1e8f3")


class Fail(Exception):
    pass


class CompoundFile:
    """Just enough of the compound file format to find one stream's bytes in the file."""

    def __init__(self, data):
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise Fail("not a compound file (no MSI package)")
        self.data = data
        self.sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
        fat_sectors, first_dir = struct.unpack_from("<II", data, 0x2C)
        self.cutoff, first_minifat, _, first_difat, difat_count = struct.unpack_from("<IIIII", data, 0x38)
        difat = list(struct.unpack_from("<109I", data, 0x4C))
        next_difat = first_difat
        for _ in range(difat_count):
            entries = struct.unpack_from("<%dI" % (self.sector // 4), data, self.offset(next_difat))
            difat.extend(entries[:-1])
            next_difat = entries[-1]
        self.fat = []
        for s in difat[:fat_sectors]:
            self.fat.extend(struct.unpack_from("<%dI" % (self.sector // 4), data, self.offset(s)))
        self.minifat = []
        for s in self.chain(first_minifat):
            self.minifat.extend(struct.unpack_from("<%dI" % (self.sector // 4), data, self.offset(s)))
        self.entries = {}
        self.stream_names = []
        root = None
        for s in self.chain(first_dir):
            for i in range(self.sector // 128):
                entry = self.offset(s) + i * 128
                name_len, kind = struct.unpack_from("<HB", data, entry + 64)
                if kind == 0 or name_len < 2:
                    continue
                name = data[entry : entry + name_len - 2].decode("utf-16-le")
                start, size = struct.unpack_from("<II", data, entry + 116)
                if kind == 5:
                    root = start
                self.entries[name] = (start, size)
                if kind == 2:
                    self.stream_names.append(name)
        if root is None:
            raise Fail("the compound file has no root entry")
        self.mini_stream = [self.offset(s) for s in self.chain(root)]

    def offset(self, sector):
        return (sector + 1) * self.sector

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        seen = set()
        while start not in (END_OF_CHAIN, FREE):
            if start in seen or start >= len(table):
                raise Fail("the compound file's sector chain is broken")
            seen.add(start)
            yield start
            start = table[start]

    def stream_offsets(self, name):
        """The file offset of each byte of the stream NAME."""
        if name not in self.entries:
            raise Fail("the package has no %r stream" % name)
        start, size = self.entries[name]
        offsets = []
        if size < self.cutoff:
            per_sector = self.sector // self.mini
            for m in self.chain(start, self.minifat):
                base = self.mini_stream[m // per_sector] + (m % per_sector) * self.mini
                offsets.extend(range(base, base + self.mini))
        else:
            for s in self.chain(start):
                offsets.extend(range(self.offset(s), self.offset(s) + self.sector))
        if len(offsets) < size:
            raise Fail("the %r stream is shorter than its entry says" % name)
        return offsets[:size]

    def read(self, name):
        start, size = self.entries[name]
        if size < self.cutoff:
            return bytes(self.data[o] for o in self.stream_offsets(name))
        chunks = [self.data[self.offset(s) : self.offset(s) + self.sector] for s in self.chain(start)]
        stream = b"".join(chunks)
        if len(stream) < size:
            raise Fail("the %r stream is shorter than its entry says" % name)
        return stream[:size]

    def streams(self):
        """The names of the streams (directory entries of type 2)."""
        return sorted(self.stream_names)


def properties(stream):
    """{pid: (type, offset of the value in the stream)} of the summary's first section."""
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    found = {}
    for i in range(count):
        pid, where = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        kind = struct.unpack_from("<I", stream, section + where)[0] & 0xFFFF
        found[pid] = (kind, section + where + 4)
    return found


def filetime(epoch):
    return (epoch + 11644473600) * 10_000_000


def fix(path, epoch):
    data = bytearray(open(path, "rb").read())
    offsets = CompoundFile(data).stream_offsets(SUMMARY)
    stream = bytearray(data[o] for o in offsets)
    props = properties(stream)
    for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
        if pid in props:
            kind, at = props[pid]
            if kind != VT_FILETIME:
                raise Fail("summary property %d is not a time" % pid)
            struct.pack_into("<Q", stream, at, filetime(epoch))
    kind, at = props.get(PID_REVNUMBER, (None, 0))
    if kind != VT_LPSTR:
        raise Fail("the summary has no package code")
    length = struct.unpack_from("<I", stream, at)[0]
    if length != 39:  # "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its NUL
        raise Fail("the package code is %d bytes, not a braced UUID" % length)

    def write(code):
        stream[at + 4 : at + 4 + 38] = ("{%s}" % str(code).upper()).encode("ascii")
        for o, b in zip(offsets, stream):
            data[o] = b

    write(uuid.UUID(int=0))
    write(uuid.uuid5(PACKAGE_CODE_NAMESPACE, hashlib.sha256(data).hexdigest()))
    with open(path, "r+b") as f:
        f.write(data)


def show(path):
    data = open(path, "rb").read()
    stream = bytes(data[o] for o in CompoundFile(data).stream_offsets(SUMMARY))
    props = properties(stream)
    kind, at = props[PID_REVNUMBER]
    print("package code:", stream[at + 4 : at + 4 + 38].decode("ascii"))
    for pid, label in ((PID_CREATE_DTM, "created"), (PID_LASTSAVE_DTM, "last saved")):
        if pid in props:
            ticks = struct.unpack_from("<Q", stream, props[pid][1])[0]
            seconds = ticks // 10_000_000 - 11644473600
            when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
            print("%s: %s" % (label, when.strftime("%Y-%m-%dT%H:%M:%SZ")))


NAME_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"


def stream_name(name):
    """A stream's name as msiinfo shows it: Windows Installer packs two characters
    of a table's or file's name into one code point, and marks tables with 0x4840."""
    shown = ""
    for c in name:
        n = ord(c)
        if 0x3800 <= n < 0x4800:
            shown += NAME_CHARS[(n - 0x3800) & 0x3F] + NAME_CHARS[((n - 0x3800) >> 6) & 0x3F]
        elif 0x4800 <= n < 0x4840:
            shown += NAME_CHARS[n - 0x4800]
        elif n == 0x4840:
            shown += "!"
        elif c.isprintable():
            shown += c
        else:
            shown += "\\x%02x" % n
    return shown


def list_streams(path):
    cf = CompoundFile(open(path, "rb").read())
    for name in sorted(cf.streams(), key=stream_name):
        print(hashlib.sha256(cf.read(name)).hexdigest(), stream_name(name))


SIGNATURE_STREAMS = ("\x05DigitalSignature", "\x05MsiDigitalSignatureEx")


def same(shipped_path, built_path):
    shipped_data = open(shipped_path, "rb").read()
    built_data = open(built_path, "rb").read()
    if shipped_data == built_data:
        return True
    shipped, built = CompoundFile(shipped_data), CompoundFile(built_data)
    signed = any(name in shipped.streams() for name in SIGNATURE_STREAMS)
    ours = {n: hashlib.sha256(shipped.read(n)).hexdigest() for n in shipped.streams() if n not in SIGNATURE_STREAMS}
    theirs = {n: hashlib.sha256(built.read(n)).hexdigest() for n in built.streams()}
    if signed and ours == theirs:
        return True
    for name in sorted(set(ours) | set(theirs), key=stream_name):
        if ours.get(name) != theirs.get(name):
            print("msi_file: stream %s differs: %s in %s, %s in %s" % (
                stream_name(name), ours.get(name, "none"), shipped_path, theirs.get(name, "none"), built_path),
                file=sys.stderr)
    if not signed:
        print("msi_file: %s is not signed and differs from %s in %d bytes" % (
            shipped_path, built_path, sum(a != b for a, b in zip(shipped_data, built_data))
            + abs(len(shipped_data) - len(built_data))), file=sys.stderr)
    return False


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "same":
            return 0 if same(argv[2], argv[3]) else 1
        if len(argv) != 3 or argv[1] not in ("fix-summary", "show-summary", "streams"):
            print("usage: msi_file.py fix-summary|show-summary|streams FILE.msi | same SHIPPED.msi BUILT.msi",
                  file=sys.stderr)
            return 2
        if argv[1] == "show-summary":
            show(argv[2])
        elif argv[1] == "streams":
            list_streams(argv[2])
        else:
            epoch = os.environ.get("SOURCE_DATE_EPOCH")
            if not epoch or not epoch.isdigit():
                raise Fail("set SOURCE_DATE_EPOCH to the time the package is to carry")
            fix(argv[2], int(epoch))
    except (Fail, OSError, struct.error, UnicodeDecodeError) as e:
        print("msi_file: %s: %s" % (argv[-1], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

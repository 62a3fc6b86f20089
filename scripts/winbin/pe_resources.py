"""Reads the resources of a Windows program (PE32 or PE32+) without any tool of Windows.

    python3 -m winbin.pe_resources extract PROGRAM.exe ID OUTPUT   writes raw data resource ID to OUTPUT
    python3 -m winbin.pe_resources is-signed PROGRAM.exe           exit 0 if it carries an Authenticode
                                                                   signature, 1 if not

As a module: resources(data) gives {(type, name): bytes} for the first language of
each resource. The release checks that each program carries the firmware file it
was given (resource 109); the tests check every resource of the programs they build.
"""
import struct
import sys

RT_ICON, RT_BITMAP, RT_DIALOG, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 2, 5, 10, 14, 16, 24


class NotAProgram(ValueError):
    pass


def resources(exe):
    """{(type, name): data} of a PE file (first language of each)."""
    try:
        return _resources(exe)
    except struct.error as e:
        raise NotAProgram("truncated or damaged PE file (%s)" % e) from e


class Layout:
    """Where a PE file keeps things: whether it is PE32+ (wide), its data directories
    (directory(n): RVA and size) and the file offset of an RVA."""

    def __init__(self, exe):
        if exe[:2] != b"MZ":
            raise NotAProgram("not a Windows program (no MZ header)")
        pe = struct.unpack_from("<I", exe, 0x3C)[0]
        if exe[pe:pe + 4] != b"PE\0\0":
            raise NotAProgram("not a PE file")
        self.exe = exe
        self.sections, optional_size = struct.unpack_from("<H12xH", exe, pe + 6)
        optional = pe + 24
        self.wide = struct.unpack_from("<H", exe, optional)[0] == 0x20B
        self.directories = optional + (112 if self.wide else 96)
        self.table = optional + optional_size

    def directory(self, number):
        return struct.unpack_from("<II", self.exe, self.directories + number * 8)

    def file_offset(self, rva):
        for i in range(self.sections):
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", self.exe, self.table + 40 * i + 8)
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return raw + rva - vaddr
        raise NotAProgram("RVA %x outside every section" % rva)


def _resources(exe):
    layout = Layout(exe)
    rsrc_rva = layout.directory(2)[0]
    if rsrc_rva == 0:
        return {}
    file_offset = layout.file_offset

    base = file_offset(rsrc_rva)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", exe, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", exe, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", exe, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = exe[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    found = {}
    for rtype, type_dir in entries(0):
        for name, name_dir in entries(type_dir & 0x7FFFFFFF):
            for _, data_entry in entries(name_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", exe, base + data_entry)
                start = file_offset(rva)
                if start + size > len(exe):
                    raise NotAProgram("resource %r/%r runs past the end of the file" % (rtype, name))
                found[(rtype, name)] = exe[start:start + size]
                break
    return found


def is_signed(exe):
    """Whether the PE file's certificate table (directory 4) holds anything."""
    try:
        if exe[:2] != b"MZ":
            raise NotAProgram("not a Windows program (no MZ header)")
        pe = struct.unpack_from("<I", exe, 0x3C)[0]
        if exe[pe:pe + 4] != b"PE\0\0":
            raise NotAProgram("not a PE file")
        optional = pe + 24
        directories = optional + (112 if struct.unpack_from("<H", exe, optional)[0] == 0x20B else 96)
        return struct.unpack_from("<II", exe, directories + 4 * 8)[1] != 0
    except struct.error as e:
        raise NotAProgram("truncated or damaged PE file (%s)" % e) from e


USAGE = "usage: pe_resources.py extract PROGRAM.exe ID OUTPUT | is-signed PROGRAM.exe"


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "is-signed":
        try:
            with open(sys.argv[2], "rb") as f:
                signed = is_signed(f.read())
        except (OSError, NotAProgram) as e:
            print("pe_resources: %s: %s" % (sys.argv[2], e), file=sys.stderr)
            sys.exit(2)  # neither signed nor unsigned: the caller must not guess
        sys.exit(0 if signed else 1)
    if len(sys.argv) != 5 or sys.argv[1] != "extract":
        sys.exit(USAGE)
    path, resource_id, output = sys.argv[2], int(sys.argv[3]), sys.argv[4]
    try:
        with open(path, "rb") as f:
            found = resources(f.read())
    except (OSError, NotAProgram) as e:
        sys.exit("pe_resources: %s: %s" % (path, e))
    data = found.get((RT_RCDATA, resource_id))
    if data is None:
        sys.exit("pe_resources: %s has no raw data resource %d" % (path, resource_id))
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()

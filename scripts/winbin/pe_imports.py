"""What a Windows program (PE32 or PE32+) loads before its own code runs, and what its
manifest asks of Windows, read without any tool of Windows.

    python3 -m winbin.pe_imports list PROGRAM.exe    each imported DLL with the names taken from it
    python3 -m winbin.pe_imports check PROGRAM.exe   fails unless the program imports only the DLLs
                                      Windows never looks for in the program's folder
                                      and its manifest says what the programs need

A DLL that a program imports is loaded by Windows before the program runs, from the
first folder of the search order that holds it: the program's own folder comes first.
Only the KnownDLLs (mapped from the system folder whatever the search order) and a
DLL that the manifest pins to a side-by-side assembly (comctl32.dll, Common Controls
6.0) are safe from a planted copy beside the program, so the release allows exactly
those. The release (scripts/release/release_build.sh) and the tests of the built programs
run this check.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

from .pe_resources import RT_MANIFEST, Layout, NotAProgram, resources

# In the KnownDLLs of every Windows the programs support (7, 8, 8.1, 10 and 11), and
# ntdll.dll, which the loader maps from the system folder before anything else.
KNOWN_DLLS = frozenset("""
    advapi32.dll clbcatq.dll comdlg32.dll difxapi.dll gdi32.dll imagehlp.dll imm32.dll
    kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ntdll.dll ole32.dll oleaut32.dll
    psapi.dll rpcrt4.dll sechost.dll setupapi.dll shell32.dll shlwapi.dll user32.dll
    wldap32.dll ws2_32.dll""".split())
# Allowed only where the manifest pins it to the side-by-side assembly below.
COMMON_CONTROLS_DLL = "comctl32.dll"

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def imports(exe):
    """[(dll name in lower case, [imported names or '#ordinal'])], delay-loaded DLLs included."""
    try:
        return _imports(exe)
    except struct.error as e:
        raise NotAProgram("truncated or damaged PE file (%s)" % e) from e


def _imports(exe):
    layout = Layout(exe)
    wide, file_offset = layout.wide, layout.file_offset

    def text(rva):
        start = file_offset(rva)
        return exe[start:exe.index(b"\0", start)].decode("ascii")

    thunk_size, ordinal_flag = (8, 1 << 63) if wide else (4, 1 << 31)

    def names(thunks_rva):
        found = []
        pos = file_offset(thunks_rva)
        while True:
            thunk = struct.unpack_from("<Q" if wide else "<I", exe, pos)[0]
            if thunk == 0:
                return found
            found.append("#%d" % (thunk & 0xFFFF) if thunk & ordinal_flag else text(thunk + 2))
            pos += thunk_size

    result = []
    # Import directory (1): 20-byte descriptors, the name at 12, the lookup table at 0
    # (or, when the linker left it out, the address table at 16).
    rva = layout.directory(1)[0]
    pos = file_offset(rva) if rva else None
    while pos is not None:
        lookup, _, _, name, address = struct.unpack_from("<IIIII", exe, pos)
        if (lookup, name, address) == (0, 0, 0):
            break
        result.append((text(name).lower(), names(lookup or address)))
        pos += 20
    # Delay-load directory (13): 32-byte descriptors, the name at 4, the name table at 16.
    rva = layout.directory(13)[0]
    pos = file_offset(rva) if rva else None
    while pos is not None:
        _, name, _, _, name_table, _, _, _ = struct.unpack_from("<8I", exe, pos)
        if name == 0:
            break
        result.append((text(name).lower(), names(name_table)))
        pos += 32
    return result


def pins_common_controls(manifest):
    """True when the manifest's one dependency is Common Controls 6.0.0.0 from Microsoft."""
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError:
        return False
    found = root.findall("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", {"v1": ASM_V1})
    want = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "publicKeyToken": "6595b64144ccf1df"}
    return len(found) == 1 and all(found[0].get(k) == v for k, v in want.items())


def manifest_faults(manifest):
    """What the manifest lacks, as sentences; empty when it says all the programs need."""
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as e:
        return ["the manifest is not well-formed XML (%s)" % e]
    faults = []

    def one(path, what):
        found = root.findall(path, {"v1": ASM_V1, "v3": ASM_V3, "c": COMPATIBILITY,
                                    "s5": SETTINGS_2005, "s16": SETTINGS_2016,
                                    "s19": SETTINGS_2019})
        if len(found) != 1:
            faults.append("the manifest has %d %s, expected one" % (len(found), what))
            return None
        return found[0]

    level = one("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel",
                "requested execution level")
    if level is not None and (level.get("level"), level.get("uiAccess")) != ("asInvoker", "false"):
        faults.append("the manifest does not ask for asInvoker without uiAccess")

    if not pins_common_controls(manifest):
        faults.append("the manifest has no dependency on Common Controls 6.0.0.0")

    ids = [entry.get("Id", "").lower()
           for entry in root.findall("c:compatibility/c:application/c:supportedOS",
                                  {"c": COMPATIBILITY})]
    for guid, name in SUPPORTED_OS.items():
        if guid not in ids:
            faults.append("the manifest does not name %s as a supported OS" % name)

    settings = "v3:application/v3:windowsSettings/"
    aware = one(settings + "s5:dpiAware", "dpiAware")
    if aware is not None and (aware.text or "").strip().lower() != "true/pm":
        faults.append("dpiAware is %r, expected true/pm" % aware.text)
    awareness = one(settings + "s16:dpiAwareness", "dpiAwareness")
    if awareness is not None:
        modes = [m.strip().lower() for m in (awareness.text or "").split(",")]
        if modes != ["permonitorv2", "permonitor"]:
            faults.append("dpiAwareness is %r, expected PerMonitorV2, PerMonitor" % awareness.text)
    page = one(settings + "s19:activeCodePage", "activeCodePage")
    if page is not None and (page.text or "").strip() != "UTF-8":
        faults.append("activeCodePage is %r, expected UTF-8" % page.text)
    return faults


def import_faults(exe, manifest_pins_common_controls):
    """Imports that Windows could take from the program's folder, as sentences."""
    faults = []
    for dll, _ in imports(exe):
        if dll in KNOWN_DLLS:
            continue
        if dll == COMMON_CONTROLS_DLL and manifest_pins_common_controls:
            continue
        faults.append("imports %s, which Windows may load from the program's folder" % dll)
    return faults


def program_faults(exe):
    """Everything the check finds wrong with a Windows program of this project."""
    found = resources(exe)
    manifest = found.get((RT_MANIFEST, 1))
    if manifest is None:
        return ["the program carries no manifest (resource 1)"]
    return manifest_faults(manifest) + import_faults(exe, pins_common_controls(manifest))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("list", "check"):
        sys.exit("usage: pe_imports.py list|check PROGRAM.exe")
    path = sys.argv[2]
    try:
        with open(path, "rb") as f:
            exe = f.read()
        if sys.argv[1] == "list":
            for dll, names in imports(exe):
                print("%s: %s" % (dll, " ".join(names)))
            return
        faults = program_faults(exe)
    except (OSError, NotAProgram) as e:
        sys.exit("pe_imports: %s: %s" % (path, e))
    for fault in faults:
        print("%s: %s" % (path, fault), file=sys.stderr)
    if faults:
        sys.exit(1)
    print("%s imports %s; manifest ok" % (path, ", ".join(dll for dll, _ in imports(exe))))


if __name__ == "__main__":
    main()

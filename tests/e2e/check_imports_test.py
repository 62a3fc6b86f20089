#!/usr/bin/env python3
"""The release's check of imports and manifest (scripts/winbin/pe_imports.py) refuses what
would let a planted DLL run or Windows treat the programs as old ones.

    check_imports_test.py CC WINDRES MANIFEST

Builds small programs with the mingw C compiler CC and resource compiler WINDRES:
one carrying MANIFEST (the programs' manifest) and importing comctl32.dll passes;
the same importing version.dll, or carrying the manifest without its Common Controls
dependency, fails and names the DLL. Each setting of MANIFEST, taken out or changed
in turn, is named as missing.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from winbin.pe_imports import import_faults, imports, manifest_faults, program_faults  # noqa: E402

SOURCE = r"""
#include <windows.h>
#include <commctrl.h>
int main(void) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
#ifdef WITH_VERSION
    return (int)GetFileVersionInfoSizeA("x", NULL);
#else
    return InitCommonControlsEx(&controls) ? 0 : 1;
#endif
}
"""

def build(folder, name, manifest, defines=(), libs=("-lcomctl32",)):
    source = os.path.join(folder, "program.c")
    with open(source, "w") as f:
        f.write(SOURCE)
    manifest_path = os.path.join(folder, name + ".manifest")
    with open(manifest_path, "wb") as f:
        f.write(manifest)
    script = os.path.join(folder, name + ".rc")
    with open(script, "w") as f:
        f.write('1 24 "%s"\n' % manifest_path.replace("\\", "/"))
    res = os.path.join(folder, name + ".res.o")
    subprocess.run([WINDRES, script, "-O", "coff", "-o", res], check=True)
    exe = os.path.join(folder, name + ".exe")
    subprocess.run([CC, "-O1", "-o", exe, source, res] + ["-D" + d for d in defines] + list(libs),
                   check=True)
    with open(exe, "rb") as f:
        return f.read()


def without_dependency(manifest):
    start = manifest.index(b"<dependency>")
    end = manifest.index(b"</dependency>") + len(b"</dependency>")
    return manifest[:start] + manifest[end:]


# (what is changed, old text, new text, words the fault must hold)
MANIFEST_CASES = [
    ("elevation", b'level="asInvoker"', b'level="requireAdministrator"', "asInvoker"),
    ("ui access", b'uiAccess="false"', b'uiAccess="true"', "uiAccess"),
    ("controls version", b'version="6.0.0.0"', b'version="5.82.0.0"', "Common Controls"),
    ("Windows 7", b"35138b9a-5d96-4fbd-8e2d-a2440225f93a", b"00000000-0000-0000-0000-000000000000",
     "Windows 7"),
    ("Windows 8", b"4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", b"00000000-0000-0000-0000-000000000000",
     "Windows 8 "),
    ("Windows 8.1", b"1f676c76-80e1-4239-95bb-83d0f6d0da78", b"00000000-0000-0000-0000-000000000000",
     "Windows 8.1"),
    ("Windows 10", b"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", b"00000000-0000-0000-0000-000000000000",
     "Windows 10"),
    ("dpiAware", b">true/pm<", b">true<", "dpiAware is"),
    ("dpiAwareness", b">PerMonitorV2, PerMonitor<", b">PerMonitor<", "dpiAwareness is"),
    ("code page", b">UTF-8<", b">Legacy<", "activeCodePage"),
]


def main():
    global CC, WINDRES
    CC, WINDRES, manifest_path = sys.argv[1:4]
    with open(manifest_path, "rb") as f:
        manifest = f.read()
    failures = []

    def expect(what, faults, words):
        text = "; ".join(faults)
        if words is None and faults:
            failures.append("%s: refused: %s" % (what, text))
        elif words is not None and not any(words in fault for fault in faults):
            failures.append("%s: expected a fault naming %r, got %r" % (what, words, text))

    expect("the programs' manifest", manifest_faults(manifest), None)
    for what, old, new, words in MANIFEST_CASES:
        if old not in manifest:
            failures.append("%s: %r is not in the manifest" % (what, old))
            continue
        expect(what, manifest_faults(manifest.replace(old, new, 1)), words)

    with tempfile.TemporaryDirectory() as folder:
        pinned = build(folder, "pinned", manifest)
        expect("comctl32.dll pinned by the manifest", program_faults(pinned), None)
        unpinned = build(folder, "unpinned", without_dependency(manifest))
        expect("comctl32.dll without the dependency", program_faults(unpinned), "comctl32.dll")
        other = build(folder, "other", manifest, defines=["WITH_VERSION"],
                      libs=["-lcomctl32", "-lversion"])
        if "version.dll" not in [dll for dll, _ in imports(other)]:
            failures.append("the test program does not import version.dll")
        expect("version.dll", program_faults(other), "version.dll")
        expect("version.dll, imports alone", import_faults(other, True), "version.dll")

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        sys.exit(1)
    print("the import and manifest check refuses %d changed manifests and 2 programs" %
          len(MANIFEST_CASES))


if __name__ == "__main__":
    main()

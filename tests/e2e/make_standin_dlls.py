#!/usr/bin/env python3
"""Plants stand-in DLLs beside a copy of a Windows program, as a download folder
with a hostile DLL in it would hold them.

    make_standin_dlls.py CC PROGRAM.exe FOLDER

For every DLL that PROGRAM imports and that is not one of the KnownDLLs (those
Windows maps from its system folder whatever the search order), it builds
FOLDER/NAME.dll with the mingw C compiler CC: it exports every name PROGRAM takes
from that DLL (so that Windows, or Wine told to prefer it, can bind the program to
it and then runs its DllMain), and its DllMain writes FOLDER/NAME.dll.loaded. A
marker means that the program ran code from its own folder. Prints the names of
the DLLs it planted, one a line.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from winbin.pe_imports import KNOWN_DLLS, imports  # noqa: E402

SOURCE = r"""
#include <windows.h>

/* Every export: the program must not get this far, nothing here is meant to run. */
int StandInExport(void) { return 0; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH + 16];
        DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            lstrcpyA(path + length, ".loaded");
            HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, NULL);
            if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
        }
    }
    return TRUE;
}
"""


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_standin_dlls.py CC PROGRAM.exe FOLDER")
    cc, program, folder = sys.argv[1:]
    with open(program, "rb") as f:
        imported = imports(f.read())
    sources = os.path.join(folder, "stand-in-sources")
    os.makedirs(sources, exist_ok=True)
    source = os.path.join(sources, "standin.c")
    with open(source, "w") as f:
        f.write(SOURCE)
    for dll, names in imported:
        if dll in KNOWN_DLLS:
            continue
        stem = dll[:-4] if dll.endswith(".dll") else dll
        definition = os.path.join(sources, stem + ".def")
        with open(definition, "w") as f:
            f.write("LIBRARY %s\nEXPORTS\n" % dll)
            for name in names:
                if name.startswith("#"):
                    f.write("    ordinal%s=StandInExport @%s NONAME\n" % (name[1:], name[1:]))
                else:
                    f.write("    %s=StandInExport\n" % name)
        subprocess.run([cc, "-shared", "-O1", "-o", os.path.join(folder, dll), source, definition],
                       check=True)
        print(dll)


if __name__ == "__main__":
    main()

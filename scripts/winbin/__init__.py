"""Readers of Windows files that need no tool of Windows, for the release and the tests.

    pe_resources  the resources of a program (the firmware image, the version, the manifest)
    pe_imports    the DLLs a program imports and what its manifest asks of Windows
    pe_align      pads a program as Authenticode signing pads it
    msi_file      an MSI package's summary information and streams

Each module is a command too, with scripts/ on the module path:

    PYTHONPATH=scripts python3 -m winbin.pe_resources extract PROGRAM.exe 109 OUT

(the shell scripts call them through winbin in scripts/lib/common.sh).
"""

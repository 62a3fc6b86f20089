// Windows calls that every Windows program of the project makes alike, whatever its
// shell half (the dialog's, or the command line's console, cli/console): the
// embedded firmware image and its recorded digest (ShellFirmwareImage, ShellFirmwareDigest,
// ShellImageDigest with the system's CryptoAPI), the power source (ShellPowerStatus),
// the machine-wide program lock and where DLLs are looked for. Defined in
// system_calls_win32.cpp.
#pragma once

// Takes the machine-wide mutex kProgramLockName and holds it until the process ends;
// false when another program holds it. The shell halves' program locks call it.
bool Win32TakeProgramMutex();
// Whether another program still holds the global mutex that an administrators' copy
// found held when it took its own lock (a user's dialog, started before it); false
// once it is free, and then this program holds it.
bool Win32GlobalMutexHeldElsewhere();

// Every DLL loaded from here on (by the program or by a system DLL on its behalf,
// such as the visual styles' uxtheme.dll) comes from the system folder, never from
// the program's folder, where a downloaded file could lie. Called first thing by
// each program. False on a Windows without SetDefaultDllDirectories, where only the
// current folder is taken out of the search.
bool Win32LoadDllsFromSystemFolderOnly();

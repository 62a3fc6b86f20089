// Windows calls that every Windows program of the project makes alike, whatever its
// shell half (the dialog's, platform/win32, or the console's, platform/console): the
// embedded firmware image and its recorded digest (ShellFirmwareImage, ShellFirmwareDigest,
// ShellImageDigest with the system's CryptoAPI), the power source (ShellPowerStatus)
// and the machine-wide program lock. Defined in system_calls_win32.cpp.
#pragma once

// Takes the machine-wide mutex kProgramLockName and holds it until the process ends;
// false when another program holds it. The shell halves' program locks call it.
bool Win32TakeProgramMutex();

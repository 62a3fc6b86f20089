// kr52t7q-fw.exe: the firmware update of the VORN KR-52T7Q-X from a Windows command line.
#include "cli/program.h"
#include "platform/win32/system_calls_win32.h"

int main(int argc, char** argv) {
    // Before anything can load a DLL: none may come from the program's folder.
    Win32LoadDllsFromSystemFolderOnly();
    return CliMain(argc, argv);
}

#include <windows.h>

#include "platform/resource_ids.h"
#include "platform/shell.h"
#include "platform/win32/system_calls_win32.h"

bool Win32LoadDllsFromSystemFolderOnly() {
    // Looked up rather than imported, so that a Windows 7 without the update that
    // brought it still starts the program.
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found =
        kernel != nullptr ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    if (found != nullptr) {
        auto setDirectories = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(found));
        if (setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
            return true;
    }
    SetDllDirectoryW(L"");
    return false;
}

bool Win32TakeProgramMutex() {
    // Held, never closed: the system releases it when the process ends.
    static HANDLE lock = nullptr;
    if (lock != nullptr)
        return true;
    // Another user's copy may hold the name with rights that refuse this user: the
    // create then fails, and that copy is running all the same.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kProgramLockName);
    if (mutex == nullptr)
        return false;
    DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        lock = mutex;
        return true;
    }
    CloseHandle(mutex);
    return false;
}

FirmwareLookup ShellFirmwareImage(const uint8_t** data, uint32_t* size) {
    HRSRC resource = FindResourceA(NULL, MAKEINTRESOURCEA(IDR_FIRMWARE), RT_RCDATA);
    if (resource == NULL)
        return kFirmwareNotFound;
    HGLOBAL loaded = LoadResource(NULL, resource);
    if (loaded == NULL)
        return kFirmwareNotLoaded;
    const void* image = LockResource(loaded);
    if (image == NULL)
        return kFirmwareNotLoaded;
    *data = static_cast<const uint8_t*>(image);
    *size = SizeofResource(NULL, resource);
    return kFirmwareFound;
}

bool ShellPowerStatus(PowerStatus* status) {
    SYSTEM_POWER_STATUS power;
    if (!GetSystemPowerStatus(&power))
        return false;
    status->acLine = power.ACLineStatus;
    status->batteryFlag = power.BatteryFlag;
    status->batteryPercent = power.BatteryLifePercent;
    return true;
}

#include <cstring>

#include <windows.h>
#include <wincrypt.h>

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

bool ShellFirmwareDigest(uint8_t* digest) {
    HRSRC resource = FindResourceA(NULL, MAKEINTRESOURCEA(IDR_FIRMWARE_SHA256), RT_RCDATA);
    if (resource == NULL || SizeofResource(NULL, resource) != kImageDigestSize)
        return false;
    HGLOBAL loaded = LoadResource(NULL, resource);
    const void* recorded = loaded == NULL ? NULL : LockResource(loaded);
    if (recorded == NULL)
        return false;
    memcpy(digest, recorded, kImageDigestSize);
    return true;
}

// The system's own SHA-256 (CryptoAPI, advapi32.dll): the mapped image is hashed where
// it lies, in one call. A context without keys: nothing is stored or asked of the user.
bool ShellImageDigest(const uint8_t* data, uint32_t size, uint8_t* digest) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return false;
    HCRYPTHASH hash = 0;
    bool done = false;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        DWORD length = kImageDigestSize;
        done = CryptHashData(hash, data, size, 0) &&
               CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) &&
               length == kImageDigestSize;
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return done;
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

#include <cstring>

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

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

namespace {

// Takes a mutex by name, or one that exists and was left by a program that ended;
// the handle, held, or nullptr when another program holds it (or the name cannot
// be had: another user's copy may hold it with rights that refuse this user).
HANDLE TakeMutex(const char* name) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr)
        return nullptr;
    DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        return mutex;
    CloseHandle(mutex);
    return nullptr;
}

// Whether this process runs with the Administrators group enabled in its token: the
// system account, or an administrator's elevated program.
bool RunsAsAdministrator() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    bool admin = CheckTokenMembership(nullptr, administrators, &member) && member;
    FreeSid(administrators);
    return admin;
}

// The namespace's name for the wide calls: Wine has no ANSI forms of them (their
// wide forms answer "no namespace" there).
constexpr wchar_t kProgramLockNamespaceW[] = L"VORN-KR-52T7Q-X";

// The administrators' own lock: a mutex in a private namespace bounded by the
// Administrators group, which only a program with that group enabled can create or
// open. nullptr when another administrator's copy holds it; *available false when
// the system offers no such namespace.
HANDLE TakeAdministratorsMutex(bool* available) {
    *available = false;
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return nullptr;
    }
    HANDLE boundary = CreateBoundaryDescriptorW(kProgramLockNamespaceW, 0);
    HANDLE space = nullptr;
    if (boundary != nullptr && AddSIDToBoundaryDescriptor(&boundary, administrators)) {
        space = CreatePrivateNamespaceW(nullptr, boundary, kProgramLockNamespaceW);
        if (space == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
            space = OpenPrivateNamespaceW(boundary, kProgramLockNamespaceW);
    }
    FreeSid(administrators);
    if (space == nullptr)
        return nullptr;  // the namespace is kept open: the mutex lives in it
    *available = true;
    char name[96];
    snprintf(name, sizeof(name), "%s\\%s", kProgramLockNamespace, "firmware-update");
    return TakeMutex(name);
}

// Whether this program holds the global mutex kProgramLockName.
bool g_globalTaken = false;

}  // namespace

bool Win32TakeProgramMutex() {
    // Held, never closed: the system releases them when the process ends.
    static bool taken = false;
    if (taken)
        return true;
    if (RunsAsAdministrator()) {
        // A mutex of the global namespace can be created by any user, and held to
        // keep the system account's update from ever starting. Administrators'
        // copies (the only ones that may send a drive firmware commands) exclude
        // each other through a lock no user can create; they still take the global
        // one when it is free, so that a user's copy started meanwhile refuses.
        bool available = false;
        HANDLE own = TakeAdministratorsMutex(&available);
        if (available) {
            if (own == nullptr)
                return false;
            g_globalTaken = TakeMutex(kProgramLockName) != nullptr;
            taken = true;
            return true;
        }
    }
    taken = TakeMutex(kProgramLockName) != nullptr;
    g_globalTaken = taken;
    return taken;
}

bool Win32GlobalMutexHeldElsewhere() {
    if (!g_globalTaken)
        g_globalTaken = TakeMutex(kProgramLockName) != nullptr;
    return !g_globalTaken;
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

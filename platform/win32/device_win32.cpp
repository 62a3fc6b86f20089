// Device half of the platform seam on Windows: drive type, raw device opens and
// the synchronous storage control calls that carry SCSI commands to a drive.
#include <windows.h>
// winioctl.h first: ntddscsi.h builds its control codes with CTL_CODE from it.
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstddef>

#include "platform/pass_through.h"
#include "platform/device.h"

// Our request block is handed to the system as is, so it must be the system's
// SCSI_PASS_THROUGH_DIRECT member by member on every architecture we build.
#define SPTD_SAME_MEMBER(m)                                                                      \
    static_assert(offsetof(ScsiPassThroughDirect, m) == offsetof(SCSI_PASS_THROUGH_DIRECT, m) && \
                      sizeof(ScsiPassThroughDirect::m) == sizeof(SCSI_PASS_THROUGH_DIRECT::m),   \
                  "ScsiPassThroughDirect::" #m " differs from SCSI_PASS_THROUGH_DIRECT")
static_assert(sizeof(ScsiPassThroughDirect) == sizeof(SCSI_PASS_THROUGH_DIRECT),
              "ScsiPassThroughDirect differs in size from SCSI_PASS_THROUGH_DIRECT");
SPTD_SAME_MEMBER(Length);
SPTD_SAME_MEMBER(ScsiStatus);
SPTD_SAME_MEMBER(PathId);
SPTD_SAME_MEMBER(TargetId);
SPTD_SAME_MEMBER(Lun);
SPTD_SAME_MEMBER(CdbLength);
SPTD_SAME_MEMBER(SenseInfoLength);
SPTD_SAME_MEMBER(DataIn);
SPTD_SAME_MEMBER(DataTransferLength);
SPTD_SAME_MEMBER(TimeOutValue);
SPTD_SAME_MEMBER(DataBuffer);
SPTD_SAME_MEMBER(SenseInfoOffset);
SPTD_SAME_MEMBER(Cdb);
#undef SPTD_SAME_MEMBER

static_assert(kScsiDataIn == SCSI_IOCTL_DATA_IN && kScsiDataOut == SCSI_IOCTL_DATA_OUT,
              "data direction values differ from the system's");
static_assert(kIoctlScsiPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT,
              "IOCTL_SCSI_PASS_THROUGH_DIRECT differs");
static_assert(kIoctlStorageMcnControl == IOCTL_STORAGE_MCN_CONTROL,
              "IOCTL_STORAGE_MCN_CONTROL differs");
static_assert(sizeof(DeviceHandle) == sizeof(HANDLE), "a DeviceHandle carries a HANDLE");
static_assert(SYS_ERROR_INVALID_FUNCTION == ERROR_INVALID_FUNCTION &&
                  SYS_ERROR_FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND &&
                  SYS_ERROR_ACCESS_DENIED == ERROR_ACCESS_DENIED &&
                  SYS_ERROR_INVALID_HANDLE == ERROR_INVALID_HANDLE &&
                  SYS_ERROR_GEN_FAILURE == ERROR_GEN_FAILURE &&
                  SYS_ERROR_SHARING_VIOLATION == ERROR_SHARING_VIOLATION &&
                  SYS_ERROR_NOT_SUPPORTED == ERROR_NOT_SUPPORTED &&
                  SYS_ERROR_INVALID_PARAMETER == ERROR_INVALID_PARAMETER &&
                  SYS_ERROR_SEM_TIMEOUT == ERROR_SEM_TIMEOUT &&
                  SYS_ERROR_INVALID_NAME == ERROR_INVALID_NAME &&
                  SYS_ERROR_DEVICE_NOT_CONNECTED == ERROR_DEVICE_NOT_CONNECTED,
              "system error codes differ from the system's");

static DeviceHandle FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : static_cast<DeviceHandle>(handle);
}

bool DeviceIsOptical(const char* rootPath) {
    return GetDriveTypeA(rootPath) == DRIVE_CDROM;
}

DeviceHandle DeviceOpenPassThrough(const char* devicePath) {
    return FromHandle(CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL));
}

DeviceHandle DeviceOpenAttributes(const char* devicePath) {
    return FromHandle(CreateFileA(devicePath, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                                  NULL));
}

bool DeviceControl(DeviceHandle device, uint32_t code, void* in, uint32_t inLength, void* out,
                   uint32_t outLength) {
    // Nothing reads the count, but the call needs it when there is no OVERLAPPED.
    DWORD returned = 0;
    return DeviceIoControl(static_cast<HANDLE>(device), code, in, inLength, out, outLength,
                           &returned, NULL) != FALSE;
}

void DeviceClose(DeviceHandle device) {
    CloseHandle(static_cast<HANDLE>(device));
}

uint32_t DeviceLastError() {
    return GetLastError();
}

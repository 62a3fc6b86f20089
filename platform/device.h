// Device half of the platform seam: the few storage calls drive access needs.
// The Windows implementation (platform/win32) makes the real calls; the simulated
// drives (sim/) answer them in the host tests and the demo build.
#pragma once
#include <cstdint>

// An open device; nullptr means "no device".
typedef void* DeviceHandle;

// Control codes handed to DeviceControl, as the storage stack defines them.
constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
constexpr uint32_t kIoctlStorageMcnControl = 0x2D0944;

// The system's error codes that the device calls end with, as the simulated drives
// and the tests name them (the Windows half checks them against the system's).
enum SystemError : uint32_t {
    SYS_ERROR_INVALID_FUNCTION = 1,
    SYS_ERROR_FILE_NOT_FOUND = 2,
    SYS_ERROR_ACCESS_DENIED = 5,
    SYS_ERROR_INVALID_HANDLE = 6,
    SYS_ERROR_GEN_FAILURE = 31,        // a device attached to the system is not functioning
    SYS_ERROR_SHARING_VIOLATION = 32,  // another program holds the device unshared
    SYS_ERROR_NOT_SUPPORTED = 50,
    SYS_ERROR_INVALID_PARAMETER = 87,
    SYS_ERROR_SEM_TIMEOUT = 121,  // the command ran out of its time-out
    SYS_ERROR_INVALID_NAME = 123,
    SYS_ERROR_DEVICE_NOT_CONNECTED = 1167,
};

// True when the system reports the root path ("D:\") as a CD-ROM drive.
bool DeviceIsOptical(const char* rootPath);

// Opens "\\.\D:" for SCSI pass-through: read and write access, shared read and write.
DeviceHandle DeviceOpenPassThrough(const char* devicePath);

// Opens "\\.\D:" with attribute access only, for media change notification control.
DeviceHandle DeviceOpenAttributes(const char* devicePath);

// Synchronous device control call; true when the system accepted it.
bool DeviceControl(DeviceHandle device, uint32_t code, void* in, uint32_t inLength, void* out,
                   uint32_t outLength);

void DeviceClose(DeviceHandle device);

// The system's error code of the last failed device call on this thread.
uint32_t DeviceLastError();

// What a system error code that a device call ended with says about the drive: the
// system refused the right (EACCES, EPERM; Windows' access denied), the drive is held
// by another program (EBUSY; Windows' sharing violation), the drive is no longer
// there, so the call never reached it (ENODEV, ENXIO; Windows' device not
// connected), or anything else: a call that ran out of its time-out or whose answer
// was lost, which may have reached the drive. The command line's exit code follows
// from it.
enum DeviceErrorKind : uint8_t {
    kDeviceErrorOther,
    kDeviceErrorDenied,
    kDeviceErrorBusy,
    kDeviceErrorGone
};

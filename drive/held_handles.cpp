// The device handles drive access keeps open between calls, and their release:
// the one place both the command executor and notification control keep theirs.
#include "drive/drive_internal.h"
#include "drive/drive_testing.h"
#include "platform/device.h"

HeldHandle g_passThrough = {nullptr, kNoDrive, false};
HeldHandle g_notification = {nullptr, kNoDrive, false};

void ForgetHandle(HeldHandle* held) {
    if (held->handle != nullptr)
        DeviceClose(held->handle);
    *held = {nullptr, kNoDrive, false};
}

bool HoldsHandleFor(HeldHandle* held, DriveIndex drive) {
    if (held->handle != nullptr && held->drive == drive)
        return true;
    ForgetHandle(held);
    return false;
}

void ReleaseFailedDriveHandles() {
    if (g_passThrough.failed)
        ForgetHandle(&g_passThrough);
    if (g_notification.failed)
        ForgetHandle(&g_notification);
}

void ReleaseDriveHandles() {
    ForgetHandle(&g_passThrough);
    ForgetHandle(&g_notification);
}

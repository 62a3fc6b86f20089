#include <cstdio>

#include "drive/drive.h"
#include "drive/drive_internal.h"
#include "platform/device.h"
#include "platform/shell.h"

// A handle of its own (g_notification): switching notification off is bound to the
// handle that did it, so it stays open until the same attempt switches notification
// on again.

static DeviceFailure Failure(MediaNotification setting) {
    return setting == kMediaNotificationOff ? kDeviceNotificationOffFailed
                                            : kDeviceNotificationOnFailed;
}

bool ControlMediaNotification(DriveIndex drive, MediaNotification setting) {
    char szTemp[100];
    if (!HoldsHandleFor(&g_notification, drive)) {
        char letter = DriveLetter(drive);
        char devicePath[10] = {0};
        snprintf(devicePath, sizeof(devicePath), "\\\\.\\%c:", letter);
        if (letter != 0)
            g_notification.handle = DeviceOpenAttributes(devicePath);
        if (g_notification.handle == nullptr) {
            g_notification.drive = kNoDrive;
            uint32_t error = letter != 0 ? DeviceLastError() : 0;
            snprintf(szTemp, sizeof(szTemp),
                     "Error occur during getting the handle of Device\nError Code %d", (int)error);
            ShellDeviceFailure(Failure(setting), letter, error, szTemp);
            return false;
        }
    }
    g_notification.drive = drive;

    // The call's one byte asks the system to hold media changes back: 1 switches
    // notification off, 0 on again.
    uint8_t preventMediaRemoval = setting == kMediaNotificationOff ? 1 : 0;
    if (!DeviceControl(g_notification.handle, kIoctlStorageMcnControl, &preventMediaRemoval, 1,
                       nullptr, 0)) {
        g_notification.failed = true;
        uint32_t error = DeviceLastError();
        snprintf(
            szTemp, sizeof(szTemp),
            "DeviceIoControl Error: Error Code %d\n I can't stop(or do) issuing GESN from Window",
            (int)error);
        ShellDeviceFailure(Failure(setting), DriveLetter(drive), error, szTemp);
        return false;
    }
    g_notification.failed = false;
    return true;
}

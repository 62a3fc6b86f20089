#include <cstdio>

#include "drive/drive.h"
#include "drive/drive_internal.h"
#include "platform/device.h"
#include "platform/shell.h"

// A handle of its own (g_notification): switching notification off is bound to the
// handle that did it, so it stays open until the same attempt switches notification
// on again.

bool ControlMediaNotification(DriveIndex drive, uint8_t off) {
    char szTemp[100];
    if (!HoldsHandleFor(&g_notification, drive)) {
        char letter = DriveLetter(drive);
        char devicePath[10] = {0};
        snprintf(devicePath, sizeof(devicePath), "\\\\.\\%c:", letter);
        if (letter != 0)
            g_notification.handle = DeviceOpenAttributes(devicePath);
        if (g_notification.handle == nullptr) {
            g_notification.drive = kNoDrive;
            snprintf(szTemp, sizeof(szTemp),
                     "Error occur during getting the handle of Device\nError Code %d",
                     letter != 0 ? (int)DeviceLastError() : 0);
            ShellDebugOutput(szTemp);
            return false;
        }
    }
    g_notification.drive = drive;

    uint8_t preventMediaRemoval = off;
    if (!DeviceControl(g_notification.handle, kIoctlStorageMcnControl, &preventMediaRemoval, 1,
                       nullptr, 0)) {
        g_notification.failed = true;
        snprintf(
            szTemp, sizeof(szTemp),
            "DeviceIoControl Error: Error Code %d\n I can't stop(or do) issuing GESN from Window",
            (int)DeviceLastError());
        ShellDebugOutput(szTemp);
        return false;
    }
    g_notification.failed = false;
    return true;
}

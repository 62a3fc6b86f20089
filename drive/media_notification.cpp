#include <cstdio>

#include "drive/drive.h"
#include "drive/drive_internal.h"
#include "platform/device.h"
#include "platform/shell.h"

// A handle of its own: switching notification off is bound to the handle that
// did it, so it stays open until the same attempt switches notification on again.
static DeviceHandle g_notificationHandle = nullptr;
static uint8_t g_notificationDrive = kNoDrive;
// The last control call on that handle failed.
static bool g_notificationFailed = false;

bool ControlMediaNotification(DriveIndex drive, uint8_t off) {
    char szTemp[100];
    if (g_notificationHandle == nullptr || g_notificationDrive != drive) {
        if (g_notificationHandle != nullptr)
            DeviceClose(g_notificationHandle);
        g_notificationHandle = nullptr;
        g_notificationFailed = false;
        char letter = DriveLetter(drive);
        char devicePath[10] = {0};
        snprintf(devicePath, sizeof(devicePath), "\\\\.\\%c:", letter);
        if (letter != 0)
            g_notificationHandle = DeviceOpenAttributes(devicePath);
        if (g_notificationHandle == nullptr) {
            g_notificationDrive = kNoDrive;
            snprintf(szTemp, sizeof(szTemp),
                     "Error occur during getting the handle of Device\nError Code %d",
                     letter != 0 ? (int)DeviceLastError() : 0);
            ShellDebugOutput(szTemp);
            return false;
        }
    }
    g_notificationDrive = drive;

    uint8_t preventMediaRemoval = off;
    if (!DeviceControl(g_notificationHandle, kIoctlStorageMcnControl, &preventMediaRemoval, 1,
                       nullptr, 0)) {
        g_notificationFailed = true;
        snprintf(
            szTemp, sizeof(szTemp),
            "DeviceIoControl Error: Error Code %d\n I can't stop(or do) issuing GESN from Window",
            (int)DeviceLastError());
        ShellDebugOutput(szTemp);
        return false;
    }
    g_notificationFailed = false;
    return true;
}

void ReleaseFailedNotificationHandle() {
    if (g_notificationFailed)
        ReleaseNotificationHandle();
}

void ReleaseNotificationHandle() {
    if (g_notificationHandle != nullptr)
        DeviceClose(g_notificationHandle);
    g_notificationHandle = nullptr;
    g_notificationDrive = kNoDrive;
    g_notificationFailed = false;
}

// What the drive access files share among themselves and nobody else uses: the
// drive table lookup and the release of the notification handle.
#pragma once
#include "drive/drive.h"

// The letter the drive table holds for a drive, or 0 for an index outside it.
inline char DriveLetter(DriveIndex drive) {
    return drive < kMaxDrives ? DriveTable[drive] : 0;
}

// Closes the notification handle (media_notification.cpp), for the handle releases
// of exec_command.cpp: always, or only when its last control call failed.
void ReleaseNotificationHandle();
void ReleaseFailedNotificationHandle();

// Internal helpers shared by the drive access files.
#pragma once
#include "drive/drive.h"

// The letter the drive table holds for a drive, or 0 for an index outside it.
inline char DriveLetter(DriveIndex drive) {
    return drive < kMaxDrives ? DriveTable[drive] : 0;
}

void ReleaseNotificationHandle();
void ReleaseFailedNotificationHandle();

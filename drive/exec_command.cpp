/*
 * Sends commands to a drive through one pass-through handle that stays open between calls.
 * SendCommand clears LastSense, builds the request block and calls ExecATAPICommand, which opens
 * the handle if needed and issues the control call. ExecATAPICommand returns true once the drive
 * has answered, even with an error status; SendCommand also requires GOOD and otherwise keeps the
 * sense data.
 */
#include <cstdio>
#include <cstring>

#include "drive/drive.h"
#include "drive/drive_internal.h"
#include "platform/device.h"
#include "platform/shell.h"

// Watches every command on its way to the drive and back (SetCommandObserver).
static CommandObserver g_observer = nullptr;
// What the last command came to (LastCommandReachedDrive, LastScsiStatus).
static bool g_reachedDrive = false;
static uint8_t g_scsiStatus = 0;

void SetCommandObserver(CommandObserver observer) {
    g_observer = observer;
}

bool LastCommandReachedDrive() {
    return g_reachedDrive;
}

uint8_t LastScsiStatus() {
    return g_scsiStatus;
}

// Overwrites the held handle without closing it, so the caller must have forgotten the old one
// first. On success the caller records the drive.
static bool OpenPassThrough(DriveIndex drive) {
    char letter = DriveLetter(drive);
    char driveString[10] = {0};
    snprintf(driveString, sizeof(driveString), "%c:\\", letter);
    if (letter == 0 || !DeviceIsOptical(driveString)) {
        ShellDebugOutput("\n ExecATAPICommand: This Drive is not Optical Device Drive\n");
        g_passThrough.drive = kNoDrive;
        return false;
    }
    snprintf(driveString, sizeof(driveString), "\\\\.\\%c:", letter);
    g_passThrough.handle = DeviceOpenPassThrough(driveString);
    if (g_passThrough.handle == nullptr) {
        uint32_t error = DeviceLastError();
        char szTemp[100];
        snprintf(szTemp, sizeof(szTemp),
                 "Error occur during getting the handle of Device\nError Code %d", (int)error);
        ShellDeviceFailure(kDeviceOpenFailed, letter, error, szTemp);
        g_passThrough.drive = kNoDrive;
        return false;
    }
    return true;
}

bool OpenDriveAnew(DriveIndex drive) {
    ForgetHandle(&g_passThrough);
    ForgetHandle(&g_notification);
    // Both handles are already closed here, so a failed open leaves none held.
    if (!OpenPassThrough(drive))
        return false;
    g_passThrough.drive = drive;
    return true;
}

bool ExecATAPICommand(DriveIndex drive, PassThroughBlock* block) {
    // Cleared first, so that a failed open does not leave the previous command's outcome behind.
    g_reachedDrive = false;
    g_scsiStatus = 0;
    // HoldsHandleFor closes a handle kept for another drive before OpenPassThrough runs.
    if (!HoldsHandleFor(&g_passThrough, drive) && !OpenPassThrough(drive))
        return false;
    g_passThrough.drive = drive;

    // The block is both input and output: the SCSI status and sense bytes come back in it.
    bool delivered = DeviceControl(g_passThrough.handle, kIoctlScsiPassThroughDirect, block,
                                   kPassThroughBlockSize, block, kPassThroughBlockSize);
    if (g_observer != nullptr)
        g_observer(*block, delivered);
    if (!delivered) {
        // The handle stays open, only marked; ReleaseFailedDriveHandles closes it later.
        g_passThrough.failed = true;
        uint32_t error = DeviceLastError();
        char szTemp[100];
        snprintf(szTemp, sizeof(szTemp),
                 "DeviceIoControl Error: Error Code %d\nI can't issue Command through SPTI",
                 (int)error);
        ShellDeviceFailure(kDeviceCommandFailed, DriveLetter(drive), error, szTemp);
        return false;
    }
    g_passThrough.failed = false;
    g_reachedDrive = true;
    g_scsiStatus = block->sptd.ScsiStatus;
    return true;
}

bool SendCommand(DriveIndex drive, const uint8_t cdb[12], void* data, uint32_t length,
                 uint8_t dataIn, uint8_t timeout) {
    memset(&LastSense, 0, sizeof(LastSense));
    // Bytes the drive does not return must read as zero.
    if (dataIn == kScsiDataIn && length != 0)
        memset(data, 0, length);

    PassThroughBlock sptwb;
    FillRequestBlock(&sptwb, cdb, 12, data, length, dataIn, timeout);

    if (!ExecATAPICommand(drive, &sptwb))
        return false;
    if (sptwb.sptd.ScsiStatus != SCSI_STATUS_GOOD) {
        // Reached only when the drive answered; after a failed delivery LastSense stays all zero.
        memcpy(LastSense.bytes, sptwb.SenseBuffer, kSenseLength);
        return false;
    }
    return true;
}

// What the drive access files share among themselves and nobody else uses: the
// drive table lookup, the request block filler and the release of the notification
// handle.
#pragma once
#include <cstdint>

#include "drive/drive.h"
#include "platform/device.h"

// A device handle kept open for the drive it belongs to: one for pass-through, one for
// notification control.
struct HeldHandle {
    DeviceHandle handle;
    uint8_t drive;  // kNoDrive when none
    bool failed;    // its last control call failed
};
// Closes the handle if it is open and forgets it (exec_command.cpp).
void ForgetHandle(HeldHandle* held);

// The letter the drive table holds for a drive, or 0 for an index outside it.
inline char DriveLetter(DriveIndex drive) {
    return drive < kMaxDrives ? DriveTable[drive] : 0;
}

// Fills a request block for one command (request_block.cpp): the block is cleared,
// then takes the CDB's first cdbLength bytes (at most 16), the data buffer of length
// bytes (none when length is 0), the direction (kScsiDataIn, anything else is out),
// the time-out in seconds, and the sense area's length and offset.
void FillRequestBlock(PassThroughBlock* block, const uint8_t* cdb, uint8_t cdbLength, void* data,
                      uint32_t length, uint8_t dataIn, uint8_t timeout);

// Closes the notification handle (media_notification.cpp), for the handle releases
// of exec_command.cpp: always, or only when its last control call failed.
void ReleaseNotificationHandle();
void ReleaseFailedNotificationHandle();

// What the drive access files share among themselves and nobody else uses: the
// held device handles, the drive table lookup and the request block filler.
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
// The two held handles and their keeping (held_handles.cpp): the command
// executor's pass-through handle and notification control's own.
extern HeldHandle g_passThrough;
extern HeldHandle g_notification;
// Closes the handle if it is open and forgets it.
void ForgetHandle(HeldHandle* held);
// True when held has the drive's handle open; otherwise closes and forgets what it
// holds, for the caller to open the drive's.
bool HoldsHandleFor(HeldHandle* held, DriveIndex drive);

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

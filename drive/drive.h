// Drive access: the drive table, the command executor, the drive's command set,
// enumeration and naming, and media change notification control.
#pragma once
#include <cstddef>
#include <cstdint>

#include "drive/protocol.h"
#include "platform/pass_through.h"

// Position of an optical drive in DriveTable, 0 to 7.
typedef uint8_t DriveIndex;

constexpr int kMaxDrives = 8;
constexpr uint8_t kNoDrive = 0xFF;

// Drive letters of the optical drives, in alphabetical order; unused entries are 0.
extern char DriveTable[kMaxDrives];
// The drive all commands of an update go to.
extern DriveIndex SelectedDrive;

// Fixed-format sense data of the last command that ended with a non-zero status.
struct SenseRecord {
    uint8_t bytes[kSenseLength];
};
extern SenseRecord LastSense;

// Number of drive list entries that name a target drive: the list writes it when
// the dialog opens, the update reads it.
extern uint8_t TargetCount;

// Whether the last command reached the drive: false when its device could not be
// opened or the control call failed (the executor has said so), true when the drive
// answered, whatever its status. LastSense alone cannot tell: a drive can answer
// with no sense data at all.
bool LastCommandReachedDrive();
// The SCSI status of the last command that reached the drive (0 otherwise).
uint8_t LastScsiStatus();

// Vendor "VORN" padded to eight, then the start of the product identification.
extern const char TargetIdString[];

// Buffers handed to the drive start on a page boundary: every adapter's
// alignment requirement is met by that.
constexpr size_t kBufferAlignment = 4096;
inline uint8_t* AlignForDevice(uint8_t* raw) {
    uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    return reinterpret_cast<uint8_t*>((p + kBufferAlignment - 1) &
                                      ~(uintptr_t)(kBufferAlignment - 1));
}

// --- command execution ---
bool ExecATAPICommand(DriveIndex drive, PassThroughBlock* block);
// Watches every command the executor hands to the system: called with its request
// block once the call has returned, with whether the system delivered it. The
// command-line programs log the commands by it; nullptr watches none.
typedef void (*CommandObserver)(const PassThroughBlock& block, bool delivered);
void SetCommandObserver(CommandObserver observer);
bool SendCommand(DriveIndex drive, const uint8_t cdb[12], void* data, uint32_t length,
                 uint8_t dataIn, uint8_t timeout);
// Closes the drive's held handles and opens its pass-through handle anew, as its
// next command would, with the executor's box when it cannot be opened. For a
// front end whose device half now opens drives otherwise (for the update alone).
bool OpenDriveAnew(DriveIndex drive);

// --- command set; every routine addresses SelectedDrive ---
bool InquiryDrive(uint8_t* buffer);  // 96 bytes
bool ReadDriveBuffer(uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t length,
                     uint8_t* buffer);
bool WriteDriveBuffer(uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t length,
                      uint8_t* buffer);
bool PrepareDownload();
bool CommitDownload();
bool TestUnitReady();
bool StartStopUnit(uint8_t op);

// The three conditions the update follows the drive by.
bool SenseIsReadyToFlash(const SenseRecord& sense);
bool SenseIsFlashInProgress(const SenseRecord& sense);
bool SenseIsDriveReset(const SenseRecord& sense);
// Sense key NOT READY, whatever the reason the drive gives.
bool SenseIsNotReady(const SenseRecord& sense);
// Sense key UNIT ATTENTION: the drive restarted, or its tray closed on a medium.
bool SenseIsUnitAttention(const SenseRecord& sense);
// The information field (bytes 3 to 6, big-endian): during the write, the
// number of image bytes written so far.
uint32_t SenseInformation(const SenseRecord& sense);
// Progress bar position (0..100) from the information field of a progress report.
uint8_t ProgressPosition(const SenseRecord& sense);
// The sense key, ASC and ASCQ of sense data in fixed or descriptor format.
struct SenseFields {
    uint8_t key, asc, ascq;
};
SenseFields SenseFieldsOf(const uint8_t* sense);
// Sense data in words, from the one table of the sense keys and of the additional
// sense codes this drive answers with: "Illegal Request: invalid field in CDB
// (05/24/00)". A code outside the table is given by its numbers alone.
void DescribeSense(const uint8_t* sense, char* text, size_t size);

// --- enumeration and naming ---
int8_t EnumOpticalDrives();
// Writes the drive's 28 identity characters and a zero into name (at least 29 bytes);
// leaves it empty on any failure.
void GetDeviceName(DriveIndex drive, char* name);

// --- the drive list's entries, "<index> : <name>": one writer and one reader for
// the dialog's list, the update and the command line ---
static_assert(kMaxDrives <= 10, "an entry's index is one digit");
void FormatDriveEntry(int index, const char* name, char* text, size_t size);
// The drive index an entry begins with, or -1 when it begins with none.
int DriveEntryIndex(const char* text);
// The drive's name after the index ("" when the entry has none).
const char* DriveEntryName(const char* text);

// --- media change notification: switched off while the drive is flashed, on again after ---
enum MediaNotification : uint8_t { kMediaNotificationOn, kMediaNotificationOff };
bool ControlMediaNotification(DriveIndex drive, MediaNotification setting);

// Closes a cached device handle whose last control call failed, so that the next
// command opens the drive afresh: a drive that was unplugged and plugged in again,
// or whose letter was taken away and given back, is a new device that the old handle
// no longer reaches. Called when an attempt ends early.
void ReleaseFailedDriveHandles();

// Shell half of the platform seam: the dialog, message boxes, the worker thread,
// time and the embedded firmware image with its recorded digest. Implemented for Windows in
// platform/win32 (all but ShellFirmwareMayFlash, which each program's start file defines) and by a
// recording stand-in with a virtual clock for the host tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "messages/messages.h"

// Shows a modal message box and waits until the user dismisses it. The box is
// owned by the main dialog once that exists, otherwise it has no owner. id names
// the message when it ends an attempt (kMessageNone otherwise).
void ShellMessageBox(const char* text, const char* caption, BoxKind kind, MessageId id);

// A device call of drive access that failed, with the drive's letter and the system's
// error code. The dialog shows the executor's box (text, captioned "ERROR") for the
// first two and writes text as a debug line for the others; a console program may
// say it in the system's own words instead.
enum DeviceFailure : uint8_t {
    kDeviceOpenFailed,             // the drive could not be opened for its commands
    kDeviceCommandFailed,          // the system did not carry a command to the drive
    kDeviceNotificationOffFailed,  // media change notification could not be switched off
    kDeviceNotificationOnFailed,   // ... or on again
};
void ShellDeviceFailure(DeviceFailure failure, char letter, uint32_t code, const char* text);

// The stages of an attempt, told by the update as it reaches each one, for a front
// end that tells the user in words how far it has come (the command line). The
// dialog shows its progress bar and boxes and ignores them.
enum AttemptStage : uint8_t {
    kStageQualifying,     // an attempt (or a check) begins with the selected drive
    kStageDriveChanging,  // from here on the drive changes: notification goes off next
    kStageTrayOpening,
    kStagePreparing,   // the download is prepared
    kStageChunkSent,   // the drive took a chunk of the image: count of total so far
    kStageCommitting,  // the drive is told to write the image
    kStageWriting,     // the drive took the commit and writes its new firmware
    kStageDriveReset,  // the drive has written the image and started again
    kStageTrayClosing,
    kStageConfirming,  // the drive is asked which firmware it now runs
};
void ShellStage(AttemptStage stage, uint32_t count = 0, uint32_t total = 0);

// A drive of the list answered its naming INQUIRY with `peripheral` as the answer's first
// byte (peripheral qualifier and device type), told before the list adds its entry: the
// command line keeps it with the entry (its list, and its check for an optical drive).
// The dialog ignores it.
void ShellDriveNamed(uint8_t peripheral);

// One line of debug output (OutputDebugStringA).
void ShellDebugOutput(const char* text);

void ShellSleep(uint32_t milliseconds);
uint64_t ShellTickMs();

// The drive list (combo box 1001).
void ShellListReset();
void ShellListAdd(const char* text);
void ShellListSelect(int index);
// Index of the selected entry, or -1 when none is selected.
int ShellListSelection();
// Copies the entry's text into buffer; false when the entry does not exist or
// its text does not fit with its terminating zero.
bool ShellListText(int index, char* buffer, size_t size);

// The progress bar (control 1009).
void ShellProgressRange(int low, int high);
void ShellProgressPos(int position);

// START (1014) and EXIT (1015) together.
void ShellEnableButtons(bool enabled);

// Sends WM_CLOSE to the dialog and returns when it has been handled.
void ShellCloseDialog();

// Starts the update worker on a new thread; false when the thread cannot be created.
bool ShellStartWorker(uint32_t (*worker)(void*));

// Keeps the system from sleeping while a drive is being flashed; false lets it sleep again.
void ShellKeepAwake(bool awake);

enum FirmwareLookup : uint8_t { kFirmwareFound, kFirmwareNotFound, kFirmwareNotLoaded };

// Finds the firmware image embedded in the program. On kFirmwareFound, data points
// at the image (which stays mapped) and size is its size in bytes.
FirmwareLookup ShellFirmwareImage(const uint8_t** data, uint32_t* size);

// The SHA-256 that the build recorded for the image it embedded (kImageDigestSize
// bytes into digest); false when the program carries none.
constexpr uint32_t kImageDigestSize = 32;
bool ShellFirmwareDigest(uint8_t* digest);

// The SHA-256 of size bytes at data, hashed in place in one pass by the system's own
// implementation (Windows CryptoAPI) or a well-kept library's (Linux); false when it
// cannot be computed.
bool ShellImageDigest(const uint8_t* data, uint32_t size, uint8_t* digest);

// Whether the embedded image may be sent to the qualified drive whose INQUIRY answer
// (kFlashInquiryLength bytes, zero beyond what the drive returned) is `inquiry`. A
// program built with one of the project's generated images (decided when it is built,
// from the marker they carry) must never flash a real drive: the product refuses every
// drive then, the end-to-end tests' flasher all but their stand-in drive. Each
// program's start file defines it (app/start_product_win32.cpp, demo/, tests/e2e/).
constexpr uint32_t kFlashInquiryLength = 96;
bool ShellFirmwareMayFlash(const uint8_t* inquiry);

// One program at a time on the whole computer: takes the machine-wide lock that every
// program of the project able to send drive commands shares (kProgramLockName), and
// holds it until the process ends. A lock left by a program that ended or crashed
// counts as free. False when another program holds it, or the lock cannot be had.
bool ShellTakeProgramLock();
// The lock's name in the system's global namespace: every user's programs see it.
constexpr char kProgramLockName[] = "Global\\VORN-KR-52T7Q-X-firmware-update";
// The private namespace, bounded by the Administrators group, of the lock that
// administrators' copies (the system account's) take instead: no user can hold it.
constexpr char kProgramLockNamespace[] = "VORN-KR-52T7Q-X";

// The power source as the system reports it (GetSystemPowerStatus): the AC line
// (0 offline, 1 online, 255 unknown), the battery flags (128 no system battery,
// 255 unknown) and the battery charge in percent (255 unknown).
struct PowerStatus {
    uint8_t acLine;
    uint8_t batteryFlag;
    uint8_t batteryPercent;
};
constexpr uint8_t kAcLineOffline = 0;
constexpr uint8_t kAcLineOnline = 1;
constexpr uint8_t kPowerUnknown = 255;
constexpr uint8_t kBatteryFlagNoSystemBattery = 128;

// False when the system cannot tell.
bool ShellPowerStatus(PowerStatus* status);

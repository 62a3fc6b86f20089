// Pieces of one update attempt, shared by the worker's files.
#pragma once
#include <cstdint>

#include "platform/shell.h"

// Shows the attempt's "Error" box, then ends the attempt like every early stop.
uint32_t StopAttempt(const char* text, BoxKind kind);

// The flash of a qualified drive, from loading the image to the final close; inquiry
// is the drive's INQUIRY answer from its qualification (kFlashInquiryLength bytes).
uint32_t FlashSelectedDrive(const uint8_t* inquiry);

// Follows the drive after commit until it resets; false when it stalls or
// cannot be reached (the attempt then fails with its own message).
bool FollowDriveUntilReset();

// After the reset: asks the drive whether it now runs the new firmware, by the same
// rules that qualify a drive (revision "E", or family code "RT5").
bool ConfirmNewFirmware();

// The qualification rules: a 96-byte INQUIRY answer whose revision marks current
// firmware, and the family code of an identification block.
bool RevisionIsCurrent(const uint8_t* inquiry);
bool FamilyCodeIs(const uint8_t* block, const char* family);
constexpr char kCurrentFamily[] = "RT5";
constexpr char kOldFamily[] = "RT6";

// Marks the system as needed (no sleep) from the moment notification is off.
void KeepSystemAwake();

// The attempt is over (success or not): sleep allowed, close allowed.
void FinishAttempt();

// The success path is about to give the buttons back and close the dialog: from here
// on START does nothing.
void BeginFinalClose();

// Bounds on following the drive after commit. A drive writes its image in tens
// of seconds to a few minutes; three minutes without a rising progress report
// or the reset means it has stopped. Three polls that cannot reach the drive
// (each with the executor's own box) with no progress report between them mean
// it is gone; an answer of the drive, whatever its status, never counts.
constexpr uint32_t kFollowStallLimitMs = 180000;
constexpr int kFollowUnreachableLimit = 3;
// A drive that has just reset may still be starting its new firmware: the
// identification block is read again every half second while it answers NOT READY,
// for at most ten seconds.
constexpr uint32_t kConfirmPollMs = 500;
constexpr uint32_t kConfirmReadyLimitMs = 10000;

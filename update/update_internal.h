// Pieces of one update attempt, shared by the worker's files.
#pragma once
#include <cstdint>

#include "platform/shell.h"

// How an attempt stops early: the message it ends with.
struct AttemptStop {
    MessageId id;
};
// Fills *stop and returns false: return Stopped(stop, kMessageFailureTrayOpen);
inline bool Stopped(AttemptStop* stop, MessageId id) {
    stop->id = id;
    return false;
}

// The worker's two steps. Each returns true to go on, or false with the stop's box.
// Qualification: the selected entry names a target, and its firmware needs the update;
// the drive's INQUIRY answer is kept in inquiry (kFlashInquiryLength bytes, zero beyond
// what the drive returned) for the last check before the flash.
bool QualifySelectedDrive(uint8_t* inquiry, AttemptStop* stop);
// The flash of a qualified drive, from loading the image to the confirmation of the
// new firmware after the drive's reset.
bool FlashSelectedDrive(const uint8_t* inquiry, AttemptStop* stop);

// The embedded image hashed in place and compared with the digest the build recorded;
// false (with a debug line naming both digests) when they differ or cannot be had.
bool FirmwareImageIsIntact(const uint8_t* image, uint32_t size);

// Follows the drive after commit until it resets; false when it stalls or
// cannot be reached (the attempt then fails with its own message). With answered,
// LastSense already holds the answer to a first TEST UNIT READY.
bool FollowDriveUntilReset(bool answered);

// After the reset: asks the drive whether it now runs the new firmware, by the same
// rules that qualify a drive (revision "E", or family code "RT5").
bool ConfirmNewFirmware();

// The qualification rules (qualification_rules.cpp), read by qualification and by the
// confirmation: a 96-byte INQUIRY answer whose revision marks current firmware, and the
// family code of an identification block.
bool RevisionIsCurrent(const uint8_t* inquiry);
bool FamilyCodeIs(const uint8_t* block, const char* family);
constexpr char kCurrentFamily[] = "RT5";
constexpr char kOldFamily[] = "RT6";

// The attempt's own state (attempt_state.cpp), read by the dialog thread too.
// START: claims the one attempt; false when one runs already or the dialog is closing.
bool BeginAttempt();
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
// An answer that is neither progress, the reset nor BUSY is polled again at once a few
// times in a row; after that each poll waits first, until progress or the reset.
constexpr int kFollowQuickPolls = 3;
constexpr uint32_t kFollowQuietPollMs = 100;
// A drive that reported the whole image written and then for ten seconds reports
// neither progress nor its reset (nor BUSY) has reset without being heard.
constexpr uint32_t kFollowResetUnheardMs = 10000;
// However the drive reports, the whole follow after commit ends within twenty minutes:
// a drive writes 2 MiB in minutes, and a counter that creeps on must not hold the
// program (and its refused close) for hours.
constexpr uint32_t kFollowLimitMs = 20 * 60 * 1000;
// A drive that has just reset may still be starting its new firmware: the
// identification block is read again every half second while it answers NOT READY,
// BUSY or UNIT ATTENTION, with at most twenty pauses (ten seconds of waiting). The
// commands' own time does not count against the pauses (one slow answer must not end
// a good flash), but the whole confirmation ends within two minutes all the same.
constexpr uint32_t kConfirmPollMs = 500;
constexpr uint32_t kConfirmReadyLimitMs = 10000;
constexpr int kConfirmPauses = kConfirmReadyLimitMs / kConfirmPollMs;
constexpr uint32_t kConfirmWallLimitMs = 2 * 60 * 1000;

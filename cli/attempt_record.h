// What the attempt read from its drive and what the drive last refused, kept once
// for everything the command line tells about them: the command log, the JSON
// document, the system log and the "firmware D110 → E201" line. One command
// observer fills it (AttemptRecordObserve), putting each answer with the part of the
// attempt the update's stage reports place it in (ConsoleAttemptPhase): the
// qualification, or the confirmation once the drive has reset. The drive list's
// naming is the list's own (ConsoleNaming): nothing of it is kept here. It watches
// drive access and changes nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cli/console/console.h"
#include "platform/device.h"
#include "platform/pass_through.h"

constexpr size_t kRevisionBytes = 4;
constexpr size_t kFamilyBytes = 3;

// What one part of the attempt read, as the drive's own bytes. A field counts as
// read when the drive took the command and its answer reached the field: the
// INQUIRY's revision, the identification block's family code (the block's revision
// lies before it).
struct AttemptReads {
    bool inquiryRead;
    uint8_t inquiryRevision[kRevisionBytes];
    bool blockRead;
    uint8_t blockRevision[kRevisionBytes];
    uint8_t family[kFamilyBytes];
};

struct AttemptRecord {
    AttemptReads qualification;  // the last qualification's (the update's own comes last)
    AttemptReads confirmation;   // the answers after the drive's reset
    // The command the drive last refused with sense data, and what it answered
    // ("WRITE BUFFER (prepare): Illegal Request: invalid field in CDB (05/24/00)");
    // "" once the drive has taken a command since. Shown under a failure.
    char refusal[160];
    // The last command the system ended without the drive's answer (its time-out ran
    // out, or the answer was lost on the way), and why, in the system's words
    // ("WRITE BUFFER (firmware chunk): Connection timed out (ETIMEDOUT)"); "" once a
    // command has been answered since, or when the system refused to send it. The
    // drive may have taken that command, and the system may still be recovering the
    // drive: the console says so under the failure.
    char unanswered[160];
};

// Why the system ended this thread's last device call without the drive's answer, in
// its words ("Connection timed out (ETIMEDOUT)"; "error N" where it has none), and
// what that says about the drive (refused, gone, or may have reached it).
DeviceErrorKind LastCallError(char* why, size_t size);

// A fresh record, at the program's start (the host tests run many in one process):
// the console shows its refusals from here on.
void AttemptRecordReset();
// Forgets the reads before the next attempt (list --json checks each target).
void AttemptRecordForgetReads();

// The command observer (SetCommandObserver): each command once the system has
// returned it. Keeps what it read or refused, then hands it to the command log.
void AttemptRecordObserve(const PassThroughBlock& block, bool delivered);

const AttemptRecord& CurrentAttemptRecord();

// The firmware revisions the drive named before the flash (its answer to the
// update's qualification: the INQUIRY's, the identification block's when the INQUIRY
// was not answered) and after it (the answer that confirmed the new firmware: the
// block's when the confirmation got as far as asking for it), as the drive's four
// bytes each. False unless the drive answered both: an update that reached its
// confirmation.
bool FirmwareRevisionBytes(uint8_t* before, uint8_t* after);
// The same revisions as text of the given form; false, with both empty, unless the
// drive answered both.
bool FirmwareRevisions(DriveTextForm form, char* before, char* after, size_t size);

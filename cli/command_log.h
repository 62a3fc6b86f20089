// The command line's log of the commands the update sends and what the drive
// answers, phrased by the stage the update has told (ConsoleAttemptPhase). It
// watches drive access through its command observer and changes nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cli/console/console.h"
#include "platform/pass_through.h"

// The observer's part (SetCommandObserver): each command once the system has returned it.
void LogCommand(const PassThroughBlock& block, bool delivered);

// Forgets the answers of an earlier attempt.
void CommandLogReset();

// The firmware revisions the drive named before the flash (its answer to the
// update's qualification) and after it (the answer that confirmed the new
// firmware), as text of the given form. False, with both empty, unless the
// drive answered both: an update that reached its confirmation.
bool FirmwareRevisions(DriveTextForm form, char* before, char* after, size_t size);
// The same revisions as the drive's own four bytes each (the JSON document escapes
// them itself).
constexpr size_t kRevisionBytes = 4;
bool FirmwareRevisionBytes(uint8_t* before, uint8_t* after);

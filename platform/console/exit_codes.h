// The command-line program's exit codes, and the code each of the update's
// messages ends an attempt with.
#pragma once
#include "platform/message_ids.h"

constexpr int kExitDone = 0;          // updated and confirmed, current, or listed
constexpr int kExitUsage = 1;         // bad command line, or the update not confirmed
constexpr int kExitNoTarget = 2;      // no target drive, not a target, not optical
constexpr int kExitNeedsUpdate = 3;   // check: the drive needs the update
constexpr int kExitNoChange = 4;      // the drive needs no change (another family)
constexpr int kExitRefused = 5;       // refused with nothing sent to change the drive
constexpr int kExitUnreachable = 6;   // the drive could not be opened or reached
constexpr int kExitFailureBase = 10;  // "Updating Failure #N." ends with 10 + N

// The exit code that a message of the update ends an attempt with, or -1 for a
// message that ends nothing (kMessageNone: the executor's "ERROR" boxes, which come
// before the attempt's own message).
int ExitCodeForMessage(MessageId id);

// What an exit code means, in the words of --help ("" for a code the program does not
// end with).
const char* ExitCodeMeaning(int code);

// Results go to standard output; refusals and failures to standard error.
inline bool ExitCodeIsResult(int code) {
    return code == kExitDone || code == kExitNeedsUpdate || code == kExitNoChange;
}

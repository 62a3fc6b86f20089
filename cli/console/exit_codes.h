// The command-line program's exit codes, and the code each of the update's
// messages ends an attempt with. The codes say what to do next: 75 is the one to
// try again later, 73 and 77 want the administrator, 5 a program that can work.
#pragma once
#include <cstdint>

#include "messages/messages.h"
#include "platform/device.h"

constexpr int kExitDone = 0;           // updated and confirmed, current, or listed
constexpr int kExitUsage = 1;          // bad command line, not confirmed, two target drives
constexpr int kExitNoTarget = 2;       // no target drive: nothing to do here
constexpr int kExitNeedsUpdate = 3;    // check: the drive needs the update
constexpr int kExitNoChange = 4;       // another firmware family: needs no change
constexpr int kExitRefused = 5;        // refused for good: test image, damaged program
constexpr int kExitUnreachable = 6;    // the drive could not be opened or reached
constexpr int kExitFailureBase = 10;   // "Updating Failure #N." ends with 10 + N
constexpr int kExitCannotCreate = 73;  // the log cannot be created or written (EX_CANTCREAT)
constexpr int kExitTryLater = 75;      // another copy, on battery, drive busy (EX_TEMPFAIL)
constexpr int kExitNoPermission = 77;  // no right to the drive or its firmware commands (EX_NOPERM)
// A close request before the drive changed: 128 and the signal's number, as a shell
// tells it (Linux's numbers; Windows' console events count as SIGINT).
constexpr int kExitSignalBase = 128;
constexpr int kExitHangUp = kExitSignalBase + 1;       // SIGHUP
constexpr int kExitInterrupted = kExitSignalBase + 2;  // SIGINT, Ctrl+C
constexpr int kExitQuit = kExitSignalBase + 3;         // SIGQUIT
constexpr int kExitTerminated = kExitSignalBase + 15;  // SIGTERM

// The exit code that a message of the update ends an attempt with, or -1 for a
// message that ends nothing (kMessageNone: the executor's "ERROR" boxes, which come
// before the attempt's own message).
int ExitCodeForMessage(MessageId id);

// The code a drive ends a command with when it could not be opened or reached
// because of that error: 77, 75 or 6.
int ExitCodeForDeviceError(DeviceErrorKind kind);

// The table as --help prints it: one line for each code, the codes lined up.
const char* ExitCodeTable();

// What an exit code means, in the words of --help's table in one line ("" for a code
// the program does not end with); the text holds until the next call.
const char* ExitCodeMeaning(int code);

// Results go to standard output; refusals and failures to standard error.
inline bool ExitCodeIsResult(int code) {
    return code == kExitDone || code == kExitNeedsUpdate || code == kExitNoChange;
}

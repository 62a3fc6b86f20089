// A recording stand-in for the system under the console shell half, for the host
// tests of the command line: streams captured as text, typed answers given in
// advance, a virtual clock that ShellSleep advances, the worker run on the calling
// thread, and every close-request hold recorded with how far the drive's trace had
// come.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console_system.h"
#include "platform/shell.h"

namespace fake {

struct Hold {
    bool held;
    size_t traceLength;  // simulated device events before the change
};

// A line the program gave the system log.
struct JournalLine {
    JournalLevel level;
    std::string text;
    bool result;
};

// Thrown where the program ends its process (SystemEndProcess): RunCli answers with
// its code, as the process would have ended.
struct Ended {
    int code;
};

struct System {
    bool stdoutTerminal = false;
    bool stderrTerminal = false;
    bool inputTerminal = false;
    std::vector<std::string> typed;  // lines the user types, in order
    std::string out, err;
    uint64_t nowMs = 0;
    bool lockTaken = false;  // another copy holds the program lock
    bool mayWriteFirmware = true;
    bool describeErrors = false;  // name error codes as the Linux program does
    bool testImage = false;
    const uint8_t* firmware = nullptr;
    uint32_t firmwareSize = 0;
    std::vector<uint8_t> firmwareDigest;  // as the build recorded it; empty: none
    PowerStatus power{kAcLineOnline, kBatteryFlagNoSystemBattery, kPowerUnknown};
    std::vector<Hold> holds;
    std::vector<bool> keepAwake;
    std::string notice;  // what a close request would be answered with
    int workersStarted = 0;
    // Writes to the standard streams made on the worker's thread itself: a paused
    // console would stop the worker between two drive commands there.
    int writesOnWorker = 0;
    // A copy that only reads drives (a user's list or check) still runs for this long
    // after the program first looks whether one does (0: none runs); the times on the
    // clock the program looked.
    uint64_t readingCopyRunsMs = 0;
    std::vector<uint64_t> readingCopyLooks;
    std::vector<JournalLine> journal;
    // A close request with this signal's number (0: none) comes while the program
    // waits for the answer to its question, or right after close requests are held.
    int closeRequestAtQuestion = 0;
    int closeRequestWhenHeld = 0;
    // A close request with this signal's number (0: none) comes when the program
    // begins to write the JSON document, as with a reader that takes its time.
    int closeRequestAtDocument = 0;
    // A close request taken on a thread of its own, as the Linux program takes it,
    // right before the update would begin to change the drive (when it asks for the
    // power status); the code that thread ended the process with.
    int closeRequestBeforeTheDriveChanges = 0;
    int endedOnCloseThread = 0;
};

System& Sys();
// A fresh system with the clock at 0; the log file, if one was open, is closed.
void Reset();

}  // namespace fake

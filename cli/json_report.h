// The command line's --json document: what the command found on each drive it looked
// at and how it ended, written to standard output when the program ends.
#pragma once
#include <cstddef>

// A fresh report (the host tests run many commands in one process).
void JsonReportReset();

// The state of the drive an attempt was for, once it has ended with the message
// named ending ("" for none): from how it ended and from what the attempt read
// (cli/attempt_record.h).
// "unknown" when it ended before its firmware was read.
const char* JsonAttemptState(const char* ending);

// One drive looked at: its device name, its 28 naming characters (vendor, product,
// revision; fewer when the drive sent fewer), whether it is the target, its state.
// withReads: the family code the qualification read for it (the last attempt's).
void JsonReportAddDrive(const char* device, const char* identity, bool target, const char* state,
                        bool withReads);

// Writes the document to standard output: command is "list", "check", "update" or
// nullptr (a command line without one), code the exit code.
void JsonReportWrite(const char* command, int code);

// The console shell half of the platform seam (platform/shell.h for a program
// without a window), shared by the Windows and Linux command-line programs. The
// dialog's boxes become messages on the standard streams and in the log, the
// drive list and START become the command's arguments, and the message that ends
// the attempt becomes the exit code. This header is what the command line uses.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/console/exit_codes.h"
#include "platform/shell.h"

// Finds out which streams are terminals. Called once, first.
void ConsoleBegin();

// Opens --log FILE; false, with the reason on standard error, when it cannot be
// written.
bool ConsoleOpenLog(const char* path);
// One line in the log (nothing without --log), with the UTC time before it.
void ConsoleLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line on standard output, also logged.
void ConsoleSay(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line on standard output as shown, and in the log as logged (the log, UTF-8,
// may hold what the standard streams cannot show).
void ConsoleSayLogged(const char* shown, const char* logged);
// A message as the dialog's box would show it: results (codes 0, 3 and 4) as
// their text on standard output, anything else as "Caption: text" on standard
// error; logged. A code of 0 or more ends the attempt with that exit code.
void ConsoleMessage(const char* text, const char* caption, int code);

// A stage of the attempt: a line of its own on standard output, and in the log.
void ConsoleStage(const char* text);
// A stage that the progress line shows on a terminal: elsewhere a line of its own.
void ConsoleProgressStage(const char* text);
// Chunks of the image sent so far, then the drive's own percent: on a terminal one
// line that changes in place, otherwise a line each tenth.
void ConsoleChunks(int sent, int total);
void ConsoleDrivePercent(int percent);

// The exit code of the attempt's end (-1 while none has ended it).
int ConsoleOutcome();

// While the drive list is built, the executor's boxes belong to the drive being
// named: they are kept with its entry instead of being shown.
void ConsoleBeginNaming();
void ConsoleEndNaming();
// The phase of the attempt the update last told (ShellStage): kStageQualifying,
// kStageTrayOpening (from the tray's opening to the commit), kStageWriting or
// kStageDriveReset. The command log phrases the drive's answers by it.
AttemptStage ConsoleAttemptPhase();

struct ConsoleEntry {
    char text[128];     // the list entry: "0 : " and the drive's 28 characters
    int peripheral;     // the naming answer's first byte, -1 without an answer
    char message[200];  // the executor's box while it was named ("" when none)
    char caption[16];
    uint32_t error;  // the system's error code that box reported (0 when none)
};
int ConsoleEntryCount();
const ConsoleEntry* ConsoleEntryAt(int index);
// Shows the box an entry's naming brought, if any.
void ConsoleShowNamingMessage(int index);

// From here until the attempt ends, close requests are held off.
void ConsoleHoldCloseRequests();
// Waits until the worker that START began has ended.
void ConsoleWaitForWorker();

// Ends the progress line and logs the exit code; returns it.
int ConsoleFinish(int code);

// Bytes that came from a drive (its name, its revision), as text for a console or
// the log: printable ASCII stays, anything else becomes '?' (shown) or "\xNN"
// (logged). Every place that prints drive bytes passes them through here. text is
// always ended, cut to fit size.
enum DriveTextForm : uint8_t { kDriveTextShown, kDriveTextLogged };
void ConsoleDriveText(const void* bytes, size_t length, char* text, size_t size,
                      DriveTextForm form);

// One line typed on standard input, without its line end (CR LF or LF), cut to fit
// size; false when the input had ended before it.
bool ConsoleReadLine(char* line, size_t size);

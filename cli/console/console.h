// The console shell half of the platform seam (platform/shell.h for a program
// without a window), shared by the Windows and Linux command-line programs. The
// dialog's boxes become messages on the standard streams and in the log, the
// drive list and START become the command's arguments, and the message that ends
// the attempt becomes the exit code. This header is what the command line uses.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cli/console/exit_codes.h"
#include "platform/console_system.h"
#include "platform/shell.h"

// The longest line or message the console writes, its ending zero included.
constexpr size_t kConsoleLine = 640;

// Finds out which streams are terminals. Called once, first.
void ConsoleBegin();

// Opens --log FILE; false, with the reason on standard error, when it cannot be
// written.
bool ConsoleOpenLog(const char* path);
// ConsoleLog (platform/console_system.h): one line in the log.
// One line on standard output, also logged.
void ConsoleSay(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line on standard output as shown, and in the log as logged (the log, UTF-8,
// may hold what the standard streams cannot show).
void ConsoleSayLogged(const char* shown, const char* logged);
// A message as the dialog's box would show it: results (codes 0, 3 and 4) as
// their text on standard output, anything else as "Caption: text" on standard
// error (the text alone without a caption); logged, and in the system log. A code
// of 0 or more ends the attempt with that exit code, and
// name (the update's MessageIdName, or one of kMessageName... below) is what the
// JSON document calls that end; nullptr for a message that ends nothing.
void ConsoleMessage(const char* name, const char* text, const char* caption, int code);

// The names of the command line's own messages, beside the update's.
constexpr char kMessageNameBadCommandLine[] = "bad-command-line";
constexpr char kMessageNameNoTerminal[] = "no-terminal";
constexpr char kMessageNameNotConfirmed[] = "not-confirmed";
constexpr char kMessageNameNoFirmwareRight[] = "no-firmware-right";
constexpr char kMessageNameNeedsUpdate[] = "needs-update";
constexpr char kMessageNameNotOpticalDrive[] = "not-optical-drive";
constexpr char kMessageNameNotADevice[] = "not-a-drive-device";
constexpr char kMessageNameUnreachable[] = "drive-unreachable";
constexpr char kMessageNameNoDriveName[] = "no-drive-name";
constexpr char kMessageNameMoreThanOneTarget[] = "more-than-one-target";
constexpr char kMessageNameLogNotWritable[] = "log-not-writable";
constexpr char kMessageNameNotOpenedForUpdate[] = "not-opened-for-update";

// With --json, standard output carries the JSON document alone: every line the
// console would write there goes to standard error instead (and the progress line
// changes in place when standard error is a terminal).
void ConsoleSetJson(bool json);
// Writes the JSON document to standard output itself.
void ConsoleWriteDocument(const char* text, size_t length);

// The drive the command works on: logged with its identity (made printable for the
// log), and named at the start of its lines in the system log.
void ConsoleDrive(const char* name, const char* loggedIdentity);

// Where the command line keeps what the drive answered the last command it refused,
// in words ("WRITE BUFFER (prepare): Illegal Request: invalid field in CDB
// (05/24/00)"; "" once the drive has taken a command since): the console shows it
// under the failure that ends the attempt. The text stays the caller's.
void ConsoleShowRefusalFrom(const char* text);
// The same for the last command the system ended without the drive's answer
// ("WRITE BUFFER (firmware chunk): Connection timed out (ETIMEDOUT)"): under a
// failure of the drive's the console says so, and that the program now waits while
// the system recovers the drive, which it does before it lets the program go
// (ConsoleDriveGivenBack says when it has).
void ConsoleShowUnansweredFrom(const char* text);
// After the attempt's worker has ended: when the console said it waits for the
// system to recover the drive, it says that the wait is over and how long it took.
void ConsoleDriveGivenBack();
// While the attempt's worker runs, from the thread that waits for it: during that
// wait, a line every 15 s that it goes on.
void ConsoleTellWait();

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
// The name and the text of the message that ended it ("" while none has).
const char* ConsoleOutcomeName();
const char* ConsoleOutcomeText();
// Forgets how an attempt ended, for a command that runs several (list --json checks
// each target drive).
void ConsoleForgetOutcome();
// Puts back an end kept from ConsoleOutcome, ConsoleOutcomeName and ConsoleOutcomeText.
void ConsoleRestoreOutcome(int code, const char* name, const char* text);

// While the drive list is built, the executor's boxes belong to the drive being
// named: they are kept with its entry instead of being shown.
void ConsoleBeginNaming();
void ConsoleEndNaming();
// Whether the drive list is being built: its commands are the naming's.
bool ConsoleNaming();
// The phase of the attempt the update last told (ShellStage): kStageQualifying,
// kStageTrayOpening (from the tray's opening to the commit), kStageWriting or
// kStageDriveReset (from the reset on, the confirmation's questions included: a drive
// asked what it now runs has reset, also when its one report of the reset was lost).
// The attempt's record (cli/attempt_record.h) places the drive's answers by it.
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

// From here until the program ends, close requests are held off.
void ConsoleHoldCloseRequests();
// Waits until the worker that START began has ended, writing what it left for the
// standard streams meanwhile.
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

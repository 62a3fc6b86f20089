// What the console shell half needs from the operating system beyond the shell
// calls themselves: the standard streams, the log file, the worker thread, the
// clock's date, the one-program lock, close requests and the process's right to
// send firmware commands. Linux (platform/linux), Windows (platform/win32) and
// the host tests (a recording stand-in) implement it; the console shell half itself
// is the command line's (cli/console). The same files implement
// the shell calls that need nothing of the console: ShellSleep, ShellTickMs,
// ShellFirmwareImage and ShellPowerStatus.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/device.h"

enum ConsoleStream : uint8_t { kStdout, kStderr };

// Readies the process for a console program; called once, first.
void SystemPrepare();

// Whether a stream (or standard input) is a terminal a person watches.
bool SystemIsTerminal(ConsoleStream stream);
bool SystemInputIsTerminal();
// Writes all of text, unbuffered, so that the two streams keep their order.
void SystemWrite(ConsoleStream stream, const char* text, size_t length);
// One character of standard input; false at its end (or when it cannot be read).
bool SystemReadChar(char* c);

// Opens the log file for appending (created when missing); false with the
// system's reason when it cannot be written, or when it is not the plain file
// named (a link, a FIFO, a device, a second name, another user's file).
bool SystemLogOpen(const char* path, char* reason, size_t size);
// Appends one whole line; false when it could not be written.
bool SystemLogAppend(const char* text, size_t length);

struct UtcTime {
    int year, month, day, hour, minute, second, millisecond;
};
void SystemUtcNow(UtcTime* now);

// Runs the update worker on a thread of its own. Close requests (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, and the stops SIGTSTP, SIGTTIN, SIGTTOU; the console's control
// events) never interrupt the worker's drive commands.
bool SystemStartWorker(uint32_t (*worker)(void*));
// Waits at most `milliseconds` for the worker to end; true once it has ended.
bool SystemWaitWorker(uint32_t milliseconds);
// Whether the calling thread is the worker's.
bool SystemOnWorker();

// Takes the machine-wide lock that keeps two updater programs from talking to
// drives at the same time; false when another copy holds it.
bool SystemTakeProgramLock();
// Whether a copy that the lock did not keep out still runs: one that may only read
// drives (Linux: a user's list or check), started before this one took its lock.
// False once it has ended (this copy then holds the lock it held).
bool SystemReadingCopyRuns();

// While held, close requests do not end the program: each one writes `notice` on
// standard error instead. Released, they end it as usual. Once the drive is about
// to change, the console holds them until the process ends.
void SystemHoldCloseRequests(bool hold, const char* notice);

// Keeps the system from sleeping while the drive is flashed.
void SystemKeepAwake(bool awake);

// "→" (U+2192) as the standard streams show it: UTF-8 on Linux; "->" on Windows,
// whose console shows its own code page and whose pipes are read in any.
extern const char kSystemArrow[];

// Whether this process may send firmware commands (WRITE BUFFER) to a drive.
bool SystemMayWriteFirmware();

// What an error code a device call ended with (DeviceLastError) says about the
// drive: the right to it refused, held by another program, or anything else.
DeviceErrorKind SystemDeviceErrorKind(uint32_t code);

// The system's meaning and name for an error code a device call ended with
// ("Operation not permitted (EPERM)"); false where the code itself is what the user
// is shown, in the dialog's words (Windows).
bool SystemDescribeError(uint32_t code, char* text, size_t size);

// The system's log of what the program did: on Linux every line goes to syslog (the
// journal keeps it where there is one), on Windows the run's result alone goes to
// the Application event log. result marks the line that tells how the run ended.
enum JournalLevel : uint8_t { kJournalInfo, kJournalWarning, kJournalError };
void SystemJournal(JournalLevel level, const char* text, bool result);

// Ends the process at once with the exit code, from any thread (a close request's).
[[noreturn]] void SystemEndProcess(int code);
// Waits until another thread has ended the process: the close request that came
// first ends it, and nothing more may happen on this thread (the worker's) meanwhile.
[[noreturn]] void SystemAwaitEnd();

// Implemented by the console half, called by the system layer on a thread of its
// own for each close request (Linux: SIGINT, SIGTERM, SIGHUP, SIGQUIT; Windows: the
// console's control events, as SIGINT): before the drive is changed it ends the
// program with 128 plus the signal's number, logged; from the moment the drive is
// about to change until the program ends it writes the notice and returns.
void ConsoleCloseRequested(int signalNumber);
// Implemented by the console half: one line in the command's log (nothing without
// --log), with the UTC time before it; the system layer notes there what it did
// for the command (the sleep inhibitor taken and let go).
void ConsoleLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

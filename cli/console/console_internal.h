// Pieces of the console half shared by its own files.
#pragma once

// Back to the state of a program that has just started (the host tests run many
// commands in one process).
void ConsoleResetOutput();
void ConsoleResetShell();

// Ends the program for a close request that came before the drive was changed: the
// notice on standard error, "interrupted, nothing was sent" and the exit code in the
// log and the system log, then the process ends with code.
[[noreturn]] void ConsoleEndInterrupted(int code);
// The run has ended and said how (its exit code is in the log): a close request from
// now on only gets a notice, and the run's outcome stands. A request that came first
// is ending the program: this thread then waits for it.
void ConsoleRunEnded();
// Writes the notice of a held-off close request, on a line of its own.
void ConsoleWriteNotice(const char* notice);
// Writes to the standard streams what the worker left for them; on the thread that
// waits for the worker.
void ConsoleWriteWorkerOutput();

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
// Writes the notice of a held-off close request, on a line of its own.
void ConsoleWriteNotice(const char* notice);
// Writes to the standard streams what the worker left for them; on the thread that
// waits for the worker.
void ConsoleWriteWorkerOutput();

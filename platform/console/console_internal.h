// Pieces of the console half shared by its own files.
#pragma once

// Back to the state of a program that has just started (the host tests run many
// commands in one process).
void ConsoleResetOutput();
void ConsoleResetShell();

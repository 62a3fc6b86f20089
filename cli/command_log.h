// The command line's log of the commands the update sends and what the drive
// answers, phrased by the stage the update has told (ConsoleAttemptPhase). It
// watches drive access through its command observer and changes nothing.
#pragma once
#include "platform/pass_through.h"

// The observer (SetCommandObserver): before and after each command.
void LogCommand(const PassThroughBlock& block, bool after, bool delivered);

// Forgets the answers of an earlier attempt.
void CommandLogReset();

// The command line's log of the commands the update sends and what the drive
// answers, phrased by the part of the attempt they belong to. The attempt's record
// (cli/attempt_record.h) hands it each command; it changes nothing.
#pragma once

#include "cli/attempt_record.h"
#include "platform/pass_through.h"
#include "platform/shell.h"

// One command once the system has returned it, in the attempt's phase (the stage
// the update last told; kStageDriveReset from the reset on), with what the record
// read from its answer (nullptr when it read nothing).
void LogCommand(const PassThroughBlock& block, bool delivered, AttemptStage phase,
                const AttemptReads* read);

// Forgets the answers of an earlier command.
void CommandLogReset();

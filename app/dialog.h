// What the main dialog does, apart from the window plumbing that the Windows
// dialog procedure carries: building the drive list and answering commands.
#pragma once
#include "platform/resource_ids.h"  // the dialog and control ids

// The first step of the program, before any drive command: takes the machine-wide
// program lock; when another copy holds it, says so and returns false (the program
// then ends with nothing sent).
bool ProgramMayStart();

// Fills the drive list when the dialog opens (and lets START begin attempts).
void InitDriveList();

// WM_COMMAND from a control: START runs an update, EXIT closes the dialog,
// every other id (the list's notifications, Escape's cancel) does nothing.
void DialogCommand(int controlId);

// Asked on every close request (title-bar close, Alt+F4, session end):
// false while an update attempt runs, so a drive is never left half-written.
bool DialogMayClose();

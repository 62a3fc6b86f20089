// The update attempt: qualification of the selected drive, then the flash.
#pragma once
#include <cstdint>

#include "platform/shell.h"

// Shows a message that ends an attempt (messages/messages.h) as its box, through the
// shell, with its id.
void ShowMessage(MessageId id);

// What the firmware a drive names says, by the rules the qualification and the
// confirmation decide with: whether a revision (the four bytes of an INQUIRY answer)
// is the current firmware's, and what a family code (the three bytes of an
// identification block) says about the drive.
bool RevisionNamesCurrentFirmware(const uint8_t* revision);
enum FirmwareFamily : uint8_t { kFamilyCurrent, kFamilyNeedsUpdate, kFamilyOther };
FirmwareFamily FamilyOfCode(const uint8_t* code);

// START: disables START and EXIT and runs UpdateThread on a worker thread.
void StartUpdate();
// START's one road, for the update and for a front end's own worker (the command
// line's check): claims the one attempt (nothing happens while one runs), disables
// START and EXIT and runs worker on its thread, or says that it could not start.
// The worker ends the attempt (EndUpdate, or as UpdateThread does).
void StartAttempt(uint32_t (*worker)(void*));

// The worker: one whole attempt. Returns 0.
uint32_t UpdateThread(void* unused);

// The worker's first half, for a front end that only asks: true when the selected
// drive needs the update and may take it; otherwise the attempt has ended with its
// message. The attempt is still running when it returns true.
bool CheckSelectedDrive();

// Common end of an attempt that stops early: notification on, buttons back.
void EndUpdate();

// True from START until the attempt has ended.
bool UpdateInProgress();

// The dialog has opened: no attempt lies behind it, START starts one.
void DialogOpened();

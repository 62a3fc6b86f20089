// The update attempt: qualification of the selected drive, then the flash.
#pragma once
#include <cstdint>

#include "platform/shell.h"

// The messages that end an attempt (update/messages.cpp): the id, the words, the
// box's caption and kind.
struct Message {
    MessageId id;
    const char* text;
    const char* caption;
    BoxKind kind;
};
const Message& MessageOf(MessageId id);
const char* MessageText(MessageId id);
// Shows the message's box (through the shell, with its id).
void ShowMessage(MessageId id);

// START: disables START and EXIT and runs UpdateThread on a worker thread.
void StartUpdate();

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

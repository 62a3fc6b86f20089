#include <atomic>

#include "platform/shell.h"
#include "update/update.h"
#include "update/update_internal.h"

// Written by the worker, read by the dialog thread on close requests.
static std::atomic<bool> g_updateRunning{false};
static bool g_keptAwake = false;
// The success path is closing the dialog: START does nothing any more.
static std::atomic<bool> g_closing{false};

bool UpdateInProgress() {
    return g_updateRunning.load();
}

bool BeginAttempt() {
    // The success path gives the buttons back just before its final close. A START
    // that the dialog thread handles in between would begin an attempt, and the close
    // would then be refused with the program left open.
    if (g_closing)
        return false;
    // One worker at a time, whatever state the buttons are in: two workers would
    // interleave their commands to one drive.
    return !g_updateRunning.exchange(true);
}

void BeginFinalClose() {
    g_closing = true;
}

void DialogOpened() {
    g_closing = false;
}

void KeepSystemAwake() {
    ShellKeepAwake(true);
    g_keptAwake = true;
}

void FinishAttempt() {
    if (g_keptAwake) {
        ShellKeepAwake(false);
        g_keptAwake = false;
    }
    g_updateRunning = false;
}

// The shell calls of the seam for a program without a window: the boxes become
// console messages, the drive list is kept for the command to read and select
// from, START's worker runs on a thread the program waits for, and close requests
// are held off from the moment the drive is about to change.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/console/console.h"
#include "cli/console/console_internal.h"
#include "platform/console_system.h"
#include "platform/device_names.h"
#include "platform/program_name.h"
#include "platform/shell.h"

namespace {

// The dialog's list holds at most eight drives.
constexpr int kMaxEntries = 8;
ConsoleEntry g_entries[kMaxEntries];
int g_entryCount = 0;
int g_selection = -1;

// While the list is built: what the drive being named brought, for its entry.
bool g_naming = false;
char g_heldMessage[sizeof(ConsoleEntry::message)];
char g_heldCaption[sizeof(ConsoleEntry::caption)];
uint32_t g_heldError = 0;
int g_heldPeripheral = -1;

bool g_workerStarted = false;
// How often the thread that waits for the worker writes what it left for the console.
constexpr uint32_t kWorkerOutputMs = 20;
bool g_holding = false;
// How far the attempt has come, as the update told it (the attempt's record places
// the drive's answers by it).
AttemptStage g_phase = kStageQualifying;

const char kStopNotice[] = "The firmware update cannot be stopped now; wait until it ends.\n";
// A close request once the run has ended, while it writes what it found (a JSON
// document that waits for its reader).
const char kEndedNotice[] = "The program has finished; it ends once its result is written.\n";

void CopyText(char* to, size_t size, const char* from) {
    snprintf(to, size, "%s", from);
}

// Close requests: before the drive is changed one ends the program; from the moment
// the update is about to change the drive they are held off until the program ends,
// so that the log, the system log's result and the JSON document all tell how the
// attempt ended, and the exit code is the attempt's. The thread that takes a close
// request and the worker that is about to change the drive meet here: the first of
// the two decides.
// kEnded: the run has ended and said how; a request then gets a notice, as when held.
enum CloseState : int { kCloseAllowed, kCloseHeld, kClosing, kEnded };
std::atomic<int> g_closeState{kCloseAllowed};

// Words of the system's own for a failed device call, with the device and the
// error's meaning and name: "cannot open: Permission denied (EACCES)".
const char* FailedCall(DeviceFailure failure) {
    switch (failure) {
        case kDeviceOpenFailed:
            return "cannot open";
        case kDeviceCommandFailed:
            return "cannot send the command to the drive";
        case kDeviceNotificationOffFailed:
            return "cannot switch off the kernel's media event polling";
        case kDeviceNotificationOnFailed:
            break;
    }
    return "cannot switch the kernel's media event polling on again";
}

}  // namespace

void ConsoleResetShell() {
    memset(g_entries, 0, sizeof(g_entries));
    g_entryCount = 0;
    g_selection = -1;
    g_naming = false;
    g_heldMessage[0] = g_heldCaption[0] = '\0';
    g_heldError = 0;
    g_heldPeripheral = -1;
    g_workerStarted = false;
    g_holding = false;
    g_closeState = kCloseAllowed;
    g_phase = kStageQualifying;
}

void ConsoleBegin() {
    ConsoleResetOutput();
    ConsoleResetShell();
}

void ConsoleBeginNaming() {
    g_naming = true;
}

void ConsoleEndNaming() {
    g_naming = false;
    g_heldMessage[0] = '\0';
    g_heldError = 0;
    g_heldPeripheral = -1;
}

bool ConsoleNaming() {
    return g_naming;
}

AttemptStage ConsoleAttemptPhase() {
    return g_phase;
}

int ConsoleEntryCount() {
    return g_entryCount;
}

const ConsoleEntry* ConsoleEntryAt(int index) {
    return index >= 0 && index < g_entryCount ? &g_entries[index] : nullptr;
}

void ConsoleShowNamingMessage(int index) {
    const ConsoleEntry* entry = ConsoleEntryAt(index);
    if (entry != nullptr && entry->message[0] != '\0')
        ConsoleMessage(nullptr, entry->message, entry->caption, -1);
}

void ConsoleHoldCloseRequests() {
    if (g_holding)
        return;
    int state = g_closeState.load();
    do {
        // A close request came first: the program is ending, and the drive is never
        // changed.
        if (state == kClosing)
            SystemAwaitEnd();
    } while (!g_closeState.compare_exchange_weak(state, kCloseHeld));
    g_holding = true;
    SystemHoldCloseRequests(true, kStopNotice);
}

void ConsoleRunEnded() {
    int state = kCloseAllowed;
    if (g_closeState.compare_exchange_strong(state, kEnded))
        return;
    // A request that came first is ending the program; held or ended, it stays so.
    if (state == kClosing)
        SystemAwaitEnd();
}

void ConsoleCloseRequested(int signalNumber) {
    int state = kCloseAllowed;
    if (g_closeState.compare_exchange_strong(state, kClosing))
        ConsoleEndInterrupted(kExitSignalBase + signalNumber);
    if (state == kCloseHeld)
        ConsoleWriteNotice(kStopNotice);
    if (state == kEnded)
        ConsoleWriteNotice(kEndedNotice);
    // kClosing: an earlier request is ending the program.
}

void ConsoleWaitForWorker() {
    if (!g_workerStarted)
        return;
    // The worker leaves its lines for the console to this thread (ConsoleWriteWorkerOutput):
    // a terminal paused with Ctrl+S, or a pipe nobody reads, stops this thread's write and
    // never the drive's commands.
    while (!SystemWaitWorker(kWorkerOutputMs)) {
        ConsoleWriteWorkerOutput();
        ConsoleTellWait();
    }
    ConsoleWriteWorkerOutput();
    g_workerStarted = false;
    ConsoleDriveGivenBack();
}

// --- the shell calls ---

void ShellStage(AttemptStage stage, uint32_t count, uint32_t total) {
    switch (stage) {
        case kStageQualifying:
            g_phase = stage;
            break;
        case kStageDriveChanging:
            // From here on the drive changes: close requests are held off.
            ConsoleHoldCloseRequests();
            break;
        case kStageTrayOpening:
            ConsoleHoldCloseRequests();
            g_phase = stage;
            ConsoleStage("Opening the tray");
            break;
        case kStagePreparing:
            ConsoleStage("Preparing the drive for the download");
            break;
        case kStageChunkSent:
            ConsoleChunks((int)count, (int)total);
            break;
        case kStageCommitting:
            ConsoleLog("commit: the drive is told to write the firmware");
            break;
        case kStageWriting:
            g_phase = stage;
            ConsoleProgressStage(
                "The drive writes the new firmware; do not switch off the computer");
            break;
        case kStageDriveReset:
            g_phase = stage;
            ConsoleDrivePercent(100);
            ConsoleStage("The drive has reset");
            break;
        case kStageTrayClosing:
            ConsoleStage("Closing the tray");
            break;
        case kStageConfirming:
            // The phase, not this stage: the drive has reset by now, also when its one
            // report of the reset was lost (and the phase is still kStageWriting), and
            // its answers from here on are the confirmation's.
            g_phase = kStageDriveReset;
            ConsoleStage("Asking the drive which firmware it runs");
            break;
    }
}

void ShellDriveNamed(uint8_t peripheral) {
    // For the entry the list adds next.
    if (g_naming)
        g_heldPeripheral = peripheral;
}

void ShellMessageBox(const char* text, const char* caption, BoxKind, MessageId id) {
    int code = ExitCodeForMessage(id);
    if (g_naming && code < 0) {
        CopyText(g_heldMessage, sizeof(g_heldMessage), text);
        CopyText(g_heldCaption, sizeof(g_heldCaption), caption);
        return;
    }
    ConsoleMessage(code >= 0 ? MessageIdName(id) : nullptr, text, caption, code);
}

void ShellDeviceFailure(DeviceFailure failure, char letter, uint32_t code, const char* text) {
    bool box = failure == kDeviceOpenFailed || failure == kDeviceCommandFailed;
    // The error the drive's entry keeps: what it means for the exit code.
    if (g_naming && box)
        g_heldError = code;
    char meaning[96];
    // Windows: the dialog's own words, as its box and debug line have them.
    if (!SystemDescribeError(code, meaning, sizeof(meaning))) {
        if (box) {
            ShellMessageBox(text, "ERROR", kBoxPlain, kMessageNone);
        } else {
            ShellDebugOutput(text);
        }
        return;
    }
    char device[256];
    DeviceNameOf(letter, device, sizeof(device));
    if (device[0] == '\0')
        CopyText(device, sizeof(device), "(no device)");
    char line[sizeof(device) + sizeof(meaning) + 96];
    if (!box) {
        snprintf(line, sizeof(line), "%s: %s: %s", device, FailedCall(failure), meaning);
        ConsoleLog("debug: %s", line);
        return;
    }
    snprintf(line, sizeof(line), "%s: %s: %s: %s", kProgramName, device, FailedCall(failure),
             meaning);
    if (g_naming) {
        CopyText(g_heldMessage, sizeof(g_heldMessage), line);
        g_heldCaption[0] = '\0';
        return;
    }
    ConsoleMessage(nullptr, line, "", -1);
}

void ShellDebugOutput(const char* text) {
    // The core's debug lines begin and end with line breaks of their own.
    const char* start = text;
    while (*start == '\n' || *start == ' ') ++start;
    size_t length = strlen(start);
    while (length > 0 && (start[length - 1] == '\n' || start[length - 1] == ' ')) --length;
    ConsoleLog("debug: %.*s", (int)length, start);
}

void ShellListReset() {
    g_entryCount = 0;
    g_selection = -1;
}

void ShellListAdd(const char* text) {
    if (g_entryCount == kMaxEntries)
        return;
    // Sorted, as the dialog's list sorts its entries.
    int at = 0;
    while (at < g_entryCount && strcmp(g_entries[at].text, text) <= 0) ++at;
    memmove(&g_entries[at + 1], &g_entries[at], sizeof(ConsoleEntry) * (size_t)(g_entryCount - at));
    ++g_entryCount;
    ConsoleEntry& entry = g_entries[at];
    CopyText(entry.text, sizeof(entry.text), text);
    entry.peripheral = g_heldPeripheral;
    CopyText(entry.message, sizeof(entry.message), g_heldMessage);
    CopyText(entry.caption, sizeof(entry.caption), g_heldCaption);
    entry.error = g_heldError;
    g_heldMessage[0] = g_heldCaption[0] = '\0';
    g_heldError = 0;
    g_heldPeripheral = -1;
}

void ShellListSelect(int index) {
    g_selection = index >= 0 && index < g_entryCount ? index : -1;
}

int ShellListSelection() {
    return g_selection;
}

bool ShellListText(int index, char* buffer, size_t size) {
    const ConsoleEntry* entry = ConsoleEntryAt(index);
    if (entry == nullptr || size == 0 || strlen(entry->text) + 1 > size)
        return false;
    memcpy(buffer, entry->text, strlen(entry->text) + 1);
    return true;
}

void ShellProgressRange(int, int) {}

void ShellProgressPos(int position) {
    ConsoleDrivePercent(position);
}

void ShellEnableButtons(bool) {
    // The attempt has ended; close requests held since the drive began to change stay
    // held until the program ends (see CloseState).
}

void ShellCloseDialog() {}

bool ShellStartWorker(uint32_t (*worker)(void*)) {
    g_workerStarted = SystemStartWorker(worker);
    return g_workerStarted;
}

bool ShellTakeProgramLock() {
    return SystemTakeProgramLock();
}

void ShellKeepAwake(bool awake) {
    // The update keeps the system awake from just before the tray opens.
    if (awake)
        ConsoleHoldCloseRequests();
    SystemKeepAwake(awake);
}

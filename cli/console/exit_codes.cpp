#include "cli/console/exit_codes.h"

#include <cstdio>

namespace {

// Every code the program ends with (or a range of them) and what --help's table says
// it means: the one place the meanings are written.
struct ExitCodeRow {
    int first, last;
    const char* help;  // as --help shows it; '\n' goes on under the meanings' column
};
const ExitCodeRow kExitCodeRows[] = {
    {kExitDone, kExitDone, "updated and confirmed, or already current (--json tells which)"},
    {kExitUsage, kExitUsage,
     "bad command line, an update not confirmed by the user, or more than\n"
     "one target drive (name one)"},
    {kExitNoTarget, kExitNoTarget, "no target drive: nothing to do here"},
    {kExitNeedsUpdate, kExitNeedsUpdate, "check: the drive needs the update"},
    {kExitNoChange, kExitNoChange, "another firmware family: needs no change"},
    {kExitRefused, kExitRefused, "refused for good: a test-image build, a damaged program"},
    {kExitUnreachable, kExitUnreachable,
     "the drive could not be opened or reached before anything changed"},
    // Each of these means the failure message it ends with, in its own words.
    {kExitFailureBase + 1, kExitFailureBase + 7, "\"Updating Failure #1.\" ... \"#7.\""},
    {kExitCannotCreate, kExitCannotCreate, "the log cannot be created or written"},
    {kExitTryLater, kExitTryLater,
     "try again later: another copy runs, on battery, the drive is busy"},
    {kExitNoPermission, kExitNoPermission,
     "no right to open the drive or to send firmware commands"},
    {kExitHangUp, kExitHangUp, "SIGHUP before the tray opened: the drive was not changed"},
    {kExitInterrupted, kExitInterrupted,
     "Ctrl+C (SIGINT) before the tray opened: the drive was not changed"},
    {kExitQuit, kExitQuit, "SIGQUIT before the tray opened: the drive was not changed"},
    {kExitTerminated, kExitTerminated, "SIGTERM before the tray opened: the drive was not changed"},
};

// The meanings' column of --help's table.
constexpr size_t kMeaningColumn = 10;
char g_table[1024];
size_t g_tableLength = 0;

// One character more of the table; what would not fit is left off (the rows above
// take less than half of it).
void Put(char c) {
    if (g_tableLength + 1 < sizeof(g_table))
        g_table[g_tableLength++] = c;
}

// The table's text: each code right-aligned in four columns, a range's end after
// it, the meaning from the tenth column on, its further lines under its first.
void BuildTable() {
    g_tableLength = 0;
    for (const ExitCodeRow& row : kExitCodeRows) {
        char code[16];
        if (row.first == row.last) {
            snprintf(code, sizeof(code), "%4d", row.first);
        } else {
            snprintf(code, sizeof(code), "%4d-%d", row.first, row.last);
        }
        size_t column = 0;
        for (const char* p = code; *p != '\0'; ++p, ++column) Put(*p);
        for (; column < kMeaningColumn; ++column) Put(' ');
        for (const char* p = row.help; *p != '\0'; ++p) {
            Put(*p);
            for (size_t i = 0; *p == '\n' && i < kMeaningColumn; ++i) Put(' ');
        }
        Put('\n');
    }
    g_table[g_tableLength] = '\0';
}

}  // namespace

int ExitCodeForMessage(MessageId id) {
    // Every id is named, so that the compiler points here when one is added.
    switch (id) {
        case kMessageNone:
            return -1;  // the executor's boxes report a device call; the attempt's own follows
        case kMessageUpdated:
        case kMessageUpToDate:
            return kExitDone;
        case kMessageNoChangeNeeded:
            return kExitNoChange;
        case kMessageNoTargetDrive:
        case kMessageNotTargetDrive:
            // The drive chosen is no target: on this computer there is nothing to do.
            return kExitNoTarget;
        case kMessageImageNotFound:
        case kMessageImageNotLoaded:
        case kMessageWrongImageSize:
        case kMessageTestImage:
            // The program itself cannot flash: trying again changes nothing.
            return kExitRefused;
        case kMessageLowPower:
        case kMessageAnotherCopy:
        case kMessageNotStarted:
            // Nothing was sent, and the cause passes: power, the other copy's end,
            // the system's threads (the worker could not be started).
            return kExitTryLater;
        case kMessageFailureIdentify:
            return kExitFailureBase + 1;
        case kMessageFailureTrayOpen:
            return kExitFailureBase + 2;
        case kMessageFailurePrepare:
            return kExitFailureBase + 3;
        case kMessageFailureChunk:
            return kExitFailureBase + 4;
        case kMessageFailureCommit:
            return kExitFailureBase + 5;
        case kMessageFailureFollow:
            return kExitFailureBase + 6;
        case kMessageFailureConfirm:
            return kExitFailureBase + 7;
        case kMessageCount:
            break;
    }
    // Not an id of the table: it can only have come before the flash, and must
    // never read as success.
    return kExitRefused;
}

int ExitCodeForDeviceError(DeviceErrorKind kind) {
    switch (kind) {
        case kDeviceErrorDenied:
            return kExitNoPermission;
        case kDeviceErrorBusy:
            return kExitTryLater;
        case kDeviceErrorGone:
        case kDeviceErrorOther:
            break;
    }
    return kExitUnreachable;
}

const char* ExitCodeTable() {
    if (g_tableLength == 0)
        BuildTable();
    return g_table;
}

const char* ExitCodeMeaning(int code) {
    for (const ExitCodeRow& row : kExitCodeRows) {
        if (code < row.first || code > row.last)
            continue;
        if (row.first == row.last) {
            // In one line (the JSON document's exit_meaning): --help's breaks become spaces.
            static char line[256];
            size_t i = 0;
            for (; row.help[i] != '\0' && i + 1 < sizeof(line); ++i)
                line[i] = row.help[i] == '\n' ? ' ' : row.help[i];
            line[i] = '\0';
            return line;
        }
        // A failure's code: the words of the message that ends an attempt with it.
        for (int id = kMessageNone; id < kMessageCount; ++id) {
            if (ExitCodeForMessage((MessageId)id) == code)
                return MessageText((MessageId)id);
        }
    }
    return "";
}

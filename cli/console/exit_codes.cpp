#include "cli/console/exit_codes.h"

const char kExitCodeTable[] =
    "   0      updated and confirmed, or already current (--json tells which)\n"
    "   1      bad command line, an update not confirmed by the user, or more than\n"
    "          one target drive (name one)\n"
    "   2      no target drive: nothing to do here\n"
    "   3      check: the drive needs the update\n"
    "   4      another firmware family: needs no change\n"
    "   5      refused for good: a test-image build, a damaged program\n"
    "   6      the drive could not be opened or reached before anything changed\n"
    "  11-17   \"Updating Failure #1.\" ... \"#7.\"\n"
    "  73      the log cannot be created or written\n"
    "  75      try again later: another copy runs, on battery, the drive is busy\n"
    "  77      no right to open the drive or to send firmware commands\n";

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
        case kDeviceErrorOther:
            break;
    }
    return kExitUnreachable;
}

const char* ExitCodeMeaning(int code) {
    // One line per code, as --help's table says them (kExitCodeTable): change the
    // two together.
    switch (code) {
        case kExitDone:
            return "updated and confirmed, or already current (--json tells which)";
        case kExitUsage:
            return "bad command line, an update not confirmed by the user, or more than one "
                   "target drive (name one)";
        case kExitNoTarget:
            return "no target drive: nothing to do here";
        case kExitNeedsUpdate:
            return "check: the drive needs the update";
        case kExitNoChange:
            return "another firmware family: needs no change";
        case kExitRefused:
            return "refused for good: a test-image build, a damaged program";
        case kExitUnreachable:
            return "the drive could not be opened or reached before anything changed";
        case kExitFailureBase + 1:
            return "Updating Failure #1.";
        case kExitFailureBase + 2:
            return "Updating Failure #2.";
        case kExitFailureBase + 3:
            return "Updating Failure #3.";
        case kExitFailureBase + 4:
            return "Updating Failure #4.";
        case kExitFailureBase + 5:
            return "Updating Failure #5.";
        case kExitFailureBase + 6:
            return "Updating Failure #6.";
        case kExitFailureBase + 7:
            return "Updating Failure #7.";
        case kExitCannotCreate:
            return "the log cannot be created or written";
        case kExitTryLater:
            return "try again later: another copy runs, on battery, the drive is busy";
        case kExitNoPermission:
            return "no right to open the drive or to send firmware commands";
        default:
            return "";
    }
}

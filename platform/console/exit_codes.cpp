#include "platform/console/exit_codes.h"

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
            return kExitNoTarget;
        case kMessageImageNotFound:
        case kMessageImageNotLoaded:
        case kMessageWrongImageSize:
        case kMessageTestImage:
        case kMessageLowPower:
        case kMessageNotStarted:
        case kMessageAnotherCopy:
            return kExitRefused;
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

const char* ExitCodeMeaning(int code) {
    // One line per code, as --help says them: change the two together.
    switch (code) {
        case kExitDone:
            return "done (updated, current)";
        case kExitUsage:
            return "bad command line or update not confirmed";
        case kExitNoTarget:
            return "no target drive";
        case kExitNeedsUpdate:
            return "the drive needs the update (check)";
        case kExitNoChange:
            return "the drive needs no change";
        case kExitRefused:
            return "refused with nothing sent";
        case kExitUnreachable:
            return "the drive could not be opened or reached";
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
        default:
            return "";
    }
}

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

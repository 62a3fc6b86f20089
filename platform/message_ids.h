// The messages that end an attempt, by id. Their texts, captions and box kinds are
// the update's (update/messages.cpp); the shells tell the messages apart by these
// ids alone, never by their text.
#pragma once
#include <cstdint>

enum MessageId : uint8_t {
    kMessageNone,  // a box that ends no attempt (a device call's "ERROR")
    kMessageUpdated,
    kMessageUpToDate,
    kMessageNoChangeNeeded,
    kMessageNoTargetDrive,
    kMessageNotTargetDrive,
    kMessageImageNotFound,
    kMessageImageNotLoaded,
    kMessageWrongImageSize,
    kMessageTestImage,
    kMessageLowPower,
    kMessageNotStarted,
    kMessageAnotherCopy,
    // "Updating Failure #N.", N = 1 to 7 in the order of the attempt's steps.
    kMessageFailureIdentify,  // #1 the identification block could not be read
    kMessageFailureTrayOpen,  // #2 the tray did not open
    kMessageFailurePrepare,   // #3 the download was not prepared
    kMessageFailureChunk,     // #4 a chunk of the image was refused
    kMessageFailureCommit,    // #5 the commit was refused
    kMessageFailureFollow,    // #6 the drive stalled or went away while writing
    kMessageFailureConfirm,   // #7 the drive does not run the new firmware
    kMessageCount
};

// The id's stable name, lower case and hyphenated ("updated", "failure-prepare"), as
// the command line's JSON document gives it; "unknown" for an id outside the table.
// Written beside each message's text (update/messages.cpp): a new id needs one.
const char* MessageIdName(MessageId id);

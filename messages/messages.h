// The messages that end an attempt: their ids, stable names, words, captions and box
// kinds, kept together in the lowest room (messages.cpp holds the table). The update
// shows them; the shells tell them apart by these ids alone, never by their text.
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

// Message box kinds: MB_OK with no icon, MB_ICONWARNING, MB_ICONERROR.
enum BoxKind : uint8_t { kBoxPlain, kBoxWarning, kBoxError };

// A message: the id, its stable name (what the command line's JSON document calls
// it), the words, the box's caption and kind.
struct Message {
    MessageId id;
    const char* name;
    const char* text;
    const char* caption;
    BoxKind kind;
};
// The table's entry for an id; one that says "unknown" for an id outside the table.
const Message& MessageOf(MessageId id);
const char* MessageText(MessageId id);
// The id's stable name, lower case and hyphenated ("updated", "failure-prepare"), as
// the command line's JSON document gives it; "unknown" for an id outside the table.
// Written beside each message's text (messages.cpp): a new id needs one.
const char* MessageIdName(MessageId id);

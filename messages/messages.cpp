// Every message that ends an attempt: the one place its stable name, words, caption
// and box kind are written. The shells know the messages by id (the command line's exit codes,
// the tests); a text changed here changes it everywhere.
#include "messages/messages.h"

namespace {

const Message kMessages[] = {
    {kMessageUpdated, "updated", "FW Updating Completed Sucessfully", "OK", kBoxPlain},
    {kMessageUpToDate, "up-to-date", "Your optical drive firmware is up to date", "Error",
     kBoxWarning},
    {kMessageNoChangeNeeded, "no-change-needed", "This drive does not need any FW changes.",
     "Error", kBoxWarning},
    {kMessageNoTargetDrive, "no-target-drive", "There is no target drive.", "Error", kBoxWarning},
    {kMessageNotTargetDrive, "not-target-drive", "The selected drive is not target drive.", "Error",
     kBoxWarning},
    {kMessageImageNotFound, "image-not-found", "FW Resource Load Error #1", "Error", kBoxWarning},
    {kMessageImageNotLoaded, "image-not-loaded", "FW Resource Load Error #2", "Error", kBoxWarning},
    {kMessageWrongImageSize, "wrong-image-size", "Wrong FW file Size", "Error", kBoxError},
    {kMessageTestImage, "test-image",
     "This program carries a test image, not the drive's firmware. Nothing was sent to the drive.",
     "Error", kBoxError},
    {kMessageLowPower, "low-power",
     "Connect the computer to its power supply before updating the drive firmware.", "Error",
     kBoxWarning},
    {kMessageNotStarted, "not-started", "The update could not be started.", "Error", kBoxError},
    {kMessageAnotherCopy, "another-copy",
     "Another copy of this program is running. Close it and start this one again.", "Error",
     kBoxWarning},
    {kMessageFailureIdentify, "failure-identify", "Updating Failure #1.", "Error", kBoxError},
    {kMessageFailureTrayOpen, "failure-tray-open", "Updating Failure #2.", "Error", kBoxError},
    {kMessageFailurePrepare, "failure-prepare", "Updating Failure #3.", "Error", kBoxError},
    {kMessageFailureChunk, "failure-chunk", "Updating Failure #4.", "Error", kBoxError},
    {kMessageFailureCommit, "failure-commit", "Updating Failure #5.", "Error", kBoxError},
    {kMessageFailureFollow, "failure-follow", "Updating Failure #6.", "Error", kBoxError},
    {kMessageFailureConfirm, "failure-confirm", "Updating Failure #7.", "Error", kBoxError},
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kMessageCount - 1,
              "one entry for every message id");

// A message that is not in the table is still shown, and ends the attempt as a
// refusal on the command line (never as success).
const Message kUnknown = {kMessageNone, "unknown", "", "Error", kBoxError};

}  // namespace

const Message& MessageOf(MessageId id) {
    for (const Message& message : kMessages) {
        if (message.id == id)
            return message;
    }
    return kUnknown;
}

const char* MessageText(MessageId id) {
    return MessageOf(id).text;
}

const char* MessageIdName(MessageId id) {
    return MessageOf(id).name;
}

// Every message that ends an attempt: the one place its words, caption and box kind
// are written. The shells know the messages by id (the command line's exit codes,
// the tests); a text changed here changes it everywhere.
#include "platform/shell.h"
#include "update/update.h"

namespace {

const Message kMessages[] = {
    {kMessageUpdated, "FW Updating Completed Sucessfully", "OK", kBoxPlain},
    {kMessageUpToDate, "Your optical drive firmware is up to date", "Error", kBoxWarning},
    {kMessageNoChangeNeeded, "This drive does not need any FW changes.", "Error", kBoxWarning},
    {kMessageNoTargetDrive, "There is no target drive.", "Error", kBoxWarning},
    {kMessageNotTargetDrive, "The selected drive is not target drive.", "Error", kBoxWarning},
    {kMessageImageNotFound, "FW Resource Load Error #1", "Error", kBoxWarning},
    {kMessageImageNotLoaded, "FW Resource Load Error #2", "Error", kBoxWarning},
    {kMessageWrongImageSize, "Wrong FW file Size", "Error", kBoxError},
    {kMessageTestImage,
     "This program carries a test image, not the drive's firmware. Nothing was sent to the drive.",
     "Error", kBoxError},
    {kMessageLowPower,
     "Connect the computer to its power supply before updating the drive firmware.", "Error",
     kBoxWarning},
    {kMessageNotStarted, "The update could not be started.", "Error", kBoxError},
    {kMessageAnotherCopy,
     "Another copy of this program is running. Close it and start this one again.", "Error",
     kBoxWarning},
    {kMessageFailureIdentify, "Updating Failure #1.", "Error", kBoxError},
    {kMessageFailureTrayOpen, "Updating Failure #2.", "Error", kBoxError},
    {kMessageFailurePrepare, "Updating Failure #3.", "Error", kBoxError},
    {kMessageFailureChunk, "Updating Failure #4.", "Error", kBoxError},
    {kMessageFailureCommit, "Updating Failure #5.", "Error", kBoxError},
    {kMessageFailureFollow, "Updating Failure #6.", "Error", kBoxError},
    {kMessageFailureConfirm, "Updating Failure #7.", "Error", kBoxError},
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kMessageCount - 1,
              "one entry for every message id");

// A message that is not in the table is still shown, and ends the attempt as a
// refusal on the command line (never as success).
const Message kUnknown = {kMessageNone, "", "Error", kBoxError};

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

void ShowMessage(MessageId id) {
    const Message& message = MessageOf(id);
    ShellMessageBox(message.text, message.caption, message.kind, message.id);
}

// The messages that end an attempt, word for word: the one place the tests spell
// them out. Everywhere else the tests name them by id, so that a text changed in
// update/messages.cpp fails here and nowhere else.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "update/update.h"

namespace {

TEST(Messages, EveryIdHasItsExactTextCaptionAndBox) {
    struct Case {
        MessageId id;
        const char* text;
        const char* caption;
        BoxKind kind;
    } cases[] = {
        {kMessageUpdated, "FW Updating Completed Sucessfully", "OK", kBoxPlain},
        {kMessageUpToDate, "Your optical drive firmware is up to date", "Error", kBoxWarning},
        {kMessageNoChangeNeeded, "This drive does not need any FW changes.", "Error", kBoxWarning},
        {kMessageNoTargetDrive, "There is no target drive.", "Error", kBoxWarning},
        {kMessageNotTargetDrive, "The selected drive is not target drive.", "Error", kBoxWarning},
        {kMessageImageNotFound, "FW Resource Load Error #1", "Error", kBoxWarning},
        {kMessageImageNotLoaded, "FW Resource Load Error #2", "Error", kBoxWarning},
        {kMessageWrongImageSize, "Wrong FW file Size", "Error", kBoxError},
        {kMessageTestImage,
         "This program carries a test image, not the drive's firmware. Nothing was sent to the "
         "drive.",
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
    std::set<int> seen;
    for (const Case& c : cases) {
        const Message& message = MessageOf(c.id);
        EXPECT_EQ(message.id, c.id) << c.text;
        EXPECT_STREQ(message.text, c.text);
        EXPECT_STREQ(message.caption, c.caption) << c.text;
        EXPECT_EQ(message.kind, c.kind) << c.text;
        seen.insert(c.id);
    }
    // Every id but "none" is spelled out above, and no two share a text.
    EXPECT_EQ(seen.size(), size_t(kMessageCount - 1));
    std::set<std::string> texts;
    for (int id = kMessageNone + 1; id < kMessageCount; ++id)
        texts.insert(MessageText(MessageId(id)));
    EXPECT_EQ(texts.size(), size_t(kMessageCount - 1));
}

}  // namespace

// The messages that end an attempt, word for word: the one place the tests spell
// them out. Everywhere else the tests name them by id, so that a text changed in
// messages/messages.cpp fails here and nowhere else.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "update/update.h"

namespace {

// Checks run in two directions: the table's rows against the lookups by id, then the whole id
// range against the table's size and for repeated texts and names. A new id therefore needs a row
// here before the test passes.
TEST(Messages, EveryIdHasItsExactNameTextCaptionAndBox) {
    struct Case {
        MessageId id;
        const char* name;  // the JSON document's name: other programs read it
        const char* text;
        const char* caption;
        BoxKind kind;
    } cases[] = {
        {kMessageUpdated, "updated", "FW Updating Completed Sucessfully", "OK", kBoxPlain},
        {kMessageUpToDate, "up-to-date", "Your optical drive firmware is up to date", "Error",
         kBoxWarning},
        {kMessageNoChangeNeeded, "no-change-needed", "This drive does not need any FW changes.",
         "Error", kBoxWarning},
        {kMessageNoTargetDrive, "no-target-drive", "There is no target drive.", "Error",
         kBoxWarning},
        {kMessageNotTargetDrive, "not-target-drive", "The selected drive is not target drive.",
         "Error", kBoxWarning},
        {kMessageImageNotFound, "image-not-found", "FW Resource Load Error #1", "Error",
         kBoxWarning},
        {kMessageImageNotLoaded, "image-not-loaded", "FW Resource Load Error #2", "Error",
         kBoxWarning},
        {kMessageWrongImageSize, "wrong-image-size", "Wrong FW file Size", "Error", kBoxError},
        {kMessageTestImage, "test-image",
         "This program carries a test image, not the drive's firmware. Nothing was sent to the "
         "drive.",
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
    // A set, so a row entered twice counts once and cannot hide an id that has no row.
    std::set<int> seen;
    for (const Case& c : cases) {
        const Message& message = MessageOf(c.id);
        // Catches a lookup that hands back another id's entry. The expectations don't stop the
        // loop, so one run reports every row that differs; the text is added to the output because
        // an id or kind alone would not tell which row failed.
        EXPECT_EQ(message.id, c.id) << c.text;
        // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(message.text, c.text);
        EXPECT_STREQ(MessageIdName(c.id), c.name);
        EXPECT_STREQ(message.caption, c.caption) << c.text;
        EXPECT_EQ(message.kind, c.kind) << c.text;
        // Collected from the table rather than from the looked-up message, so the count below
        // measures which ids the rows cover.
        seen.insert(c.id);
    }
    // Every id but "none" is spelled out above, and no two share a text.
    EXPECT_EQ(seen.size(), size_t(kMessageCount - 1));
    // Holds std::string, so equal texts collapse into one entry even when they are stored at
    // different addresses.
    std::set<std::string> texts;
    // Walks the ids themselves, not the table, from the one after kMessageNone up to but not
    // including kMessageCount. That is kMessageCount - 1 ids, so the 19 rows above match a
    // kMessageCount of 20. The counter is an int because a plain enum has no ++, hence the cast
    // back.
    for (int id = kMessageNone + 1; id < kMessageCount; ++id)
        texts.insert(MessageText(MessageId(id)));
    EXPECT_EQ(texts.size(), size_t(kMessageCount - 1));
    // Names must differ as well: a program reading the JSON document could not tell apart two
    // outcomes that share one.
    std::set<std::string> names;
    for (int id = kMessageNone + 1; id < kMessageCount; ++id)
        names.insert(MessageIdName(MessageId(id)));
    EXPECT_EQ(names.size(), size_t(kMessageCount - 1));
    // The loops skip kMessageNone, so its name is checked on its own here.
    EXPECT_STREQ(MessageIdName(kMessageNone), "unknown");
}

}  // namespace

// Building the drive list when the dialog opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/support/test_support.h"

namespace {

// The list's entries are read back by the update and the command line: what the
// writer makes, the reader takes apart; anything not begun by a drive index is
// refused rather than read as drive 0.
TEST(DriveList, EntryIsReadBackAsItWasWritten) {
    char text[64];
    FormatDriveEntry(7, "VORN    KR-52T7Q-X      D110", text, sizeof(text));
    EXPECT_STREQ(text, "7 : VORN    KR-52T7Q-X      D110");
    EXPECT_EQ(DriveEntryIndex(text), 7);
    EXPECT_STREQ(DriveEntryName(text), "VORN    KR-52T7Q-X      D110");

    struct Case {
        const char* text;
        int index;
        const char* name;
    } cases[] = {
        {"0 : ", 0, ""}, {"8 : X", -1, "X"}, {"/ : X", -1, "X"}, {"VORN", -1, ""}, {"", -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DriveEntryIndex(c.text), c.index) << c.text;
        EXPECT_STREQ(DriveEntryName(c.text), c.name) << c.text;
    }
    // A name longer than the buffer is cut, never written past it.
    char small[8];
    FormatDriveEntry(3, "VORN    KR-52T7Q-X", small, sizeof(small));
    EXPECT_STREQ(small, "3 : VOR");
}

TEST(DriveList, ListsEveryOpticalDriveWithIndexAndIdentity) {
    LoadWorld("default");
    SelectedDrive = 5;
    InitDriveList();
    const headless::State& shell = headless::Shell();
    ASSERT_EQ(shell.list.size(), 2u);
    EXPECT_EQ(shell.list[0], "0 : ASTRAL  DVD-RW DR8S     1.02");
    EXPECT_EQ(shell.list[1], "1 : VORN    KR-52T7Q-X      D110");
    EXPECT_EQ(TargetCount, 1);
    EXPECT_EQ(shell.selection, 0);
    EXPECT_EQ(SelectedDrive, 0);
    EXPECT_EQ(shell.rangeLow, 0);
    EXPECT_EQ(shell.rangeHigh, 100);
    EXPECT_TRUE(shell.boxes.empty());
    // Each drive's naming answer is told with its first byte: a CD/DVD device (type 5).
    EXPECT_EQ(shell.namingAnswers, (std::vector<uint8_t>{0x05, 0x05}));
    // Naming leaves the pass-through handle on the last drive named.
    EXPECT_EQ(sim::State('E').openPassThrough, 1);
    EXPECT_EQ(sim::State('D').openPassThrough, 0);
}

TEST(DriveList, DriveWhoseNamingFailsIsListedByIndexAlone) {
    sim::Scenario scenario;
    ASSERT_TRUE(sim::FindScenario("default", &scenario));
    for (auto& d : scenario.drives) {
        if (d.letter == 'D') {
            sim::Fault reject;
            reject.opcode = SCSI_OP_INQUIRY;
            d.faults.push_back(reject);
        }
    }
    LoadWorld(scenario);
    InitDriveList();
    const headless::State& shell = headless::Shell();
    ASSERT_EQ(shell.list.size(), 2u);
    EXPECT_EQ(shell.list[0], "0 : ");
    EXPECT_EQ(shell.list[1], "1 : VORN    KR-52T7Q-X      D110");
    EXPECT_EQ(TargetCount, 1);
    // Only the drive that answered is told as named.
    EXPECT_EQ(shell.namingAnswers, (std::vector<uint8_t>{0x05}));
}

TEST(DriveList, NoOpticalDriveGivesAnEmptyList) {
    LoadWorld("no-drives");
    InitDriveList();
    EXPECT_TRUE(headless::Shell().list.empty());
    EXPECT_EQ(headless::Shell().selection, -1);
    EXPECT_EQ(TargetCount, 0);
    EXPECT_EQ(headless::Shell().rangeHigh, 100);
}

TEST(DriveList, CountsEveryTargetDrive) {
    sim::Scenario scenario;
    scenario.name = "two targets";
    for (char letter : {'D', 'E', 'G'}) {
        sim::DriveSpec d;
        d.letter = letter;
        scenario.drives.push_back(d);
    }
    LoadWorld(scenario);
    InitDriveList();
    EXPECT_EQ(TargetCount, 3);
    EXPECT_EQ(headless::Shell().list[2].substr(0, 4), "2 : ");
}

}  // namespace

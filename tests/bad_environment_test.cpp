// A hostile machine: more optical drives than the list holds, drive letters that
// change under the program, drives with short, long or odd identity data, a target
// that vanishes in the middle of the download and comes back, and a drive that
// cannot be reached on every other poll while it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/support/test_support.h"
#include "update/update.h"

namespace {

// Every world here has one target drive: its entry, when listed, is the first and the
// last that names a target.

const char* const kSuccess = MessageText(kMessageUpdated);

void ExpectFlashed(char letter) {
    EXPECT_TRUE(sim::ReceivedImage(letter) == TestImage());
    EXPECT_TRUE(sim::FirmwareMemory(letter) == TestImage());
    EXPECT_FALSE(sim::State(letter).trayOpen);
}

TEST(ManyDrives, TwentySixOpticalLettersListEightAndTheTableHoldsThem) {
    struct Case {
        char targetLetter;
        const char* outcome;
    } cases[] = {
        {'H', kSuccess},                            // the eighth optical letter: index 7
        {'I', MessageText(kMessageNoTargetDrive)},  // the ninth is not listed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targetLetter);
        std::vector<sim::DriveSpec> drives;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            drives.push_back(letter == c.targetLetter ? Target(letter) : Ordinary(letter));
        }
        LoadWorld(World(drives));
        InitDriveList();

        ASSERT_EQ(Shell().list.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(DriveTable[i], 'A' + i);
            // Single-digit indices keep the sorted list in drive order.
            EXPECT_EQ(Shell().list[i].substr(0, 4), std::to_string(i) + " : ");
        }
        EXPECT_EQ(Shell().debugLines.size(), 1u);
        // Naming reached the eight listed drives and no other.
        for (const auto& cmd : sim::Commands()) EXPECT_LE(cmd.letter, 'H');

        StartOnFirstTarget();
        EXPECT_EQ(OwnBoxes(), std::vector<std::string>{c.outcome});
        if (c.targetLetter == 'H')
            ExpectFlashed('H');
        EXPECT_EQ(AttemptNotOver(), "");
    }
}

TEST(ChangingLetters, DriveThatStopsBeingACdRomBeforeStartIsRefusedAndWorksOnceItIsBack) {
    // The target named last keeps the open handle; named first, it is opened again.
    struct Case {
        const char* name;
        std::vector<sim::DriveSpec> drives;
        char target;
    } cases[] = {
        {"target named last", {Ordinary('D'), Target('E')}, 'E'},
        {"target named first", {Target('D'), Ordinary('E')}, 'D'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadWorld(World(c.drives));
        InitDriveList();
        ASSERT_EQ(TargetCount, 1);

        sim::SetLetterType(c.target, sim::LetterType::Removable);
        size_t before = sim::Commands().size();
        StartOnFirstTarget();
        EXPECT_EQ(OwnBoxes(), std::vector<std::string>{MessageText(kMessageFailureIdentify)});
        for (size_t i = before; i < sim::Commands().size(); ++i) {
            EXPECT_NE(sim::Commands()[i].error, 0u) << "a command reached the drive";
        }
        EXPECT_TRUE(sim::State(c.target).mcnBytes.empty());
        EXPECT_FALSE(sim::State(c.target).trayOpen);
        EXPECT_EQ(AttemptNotOver(), "");

        // The letter is an optical drive again: the next START flashes it.
        sim::SetLetterType(c.target, sim::LetterType::Optical);
        ClearShellRecords();
        StartOnFirstTarget();
        EXPECT_EQ(OwnBoxes(), std::vector<std::string>{kSuccess});
        EXPECT_EQ(ErrorBoxes(), 0);
        ExpectFlashed(c.target);
        EXPECT_EQ(sim::State(c.target).mcnBytes, (std::vector<uint8_t>{1, 0}));
        EXPECT_EQ(AttemptNotOver(), "");
    }
}

TEST(IdentityData, ShortLongAndOddInquiryDataGiveTheEntryTheDriveSent) {
    struct Case {
        const char* name;
        uint32_t inquiryLength;
        std::string vendor, product, revision;
        std::string entry;    // the list entry
        const char* outcome;  // after START on it
    };
    const std::string vorn = "VORN    KR-52T7Q-X      ";  // vendor and product, 24 characters
    const Case cases[] = {
        {"no data", 0, "VORN", "KR-52T7Q-X", "D110", "0 : ", MessageText(kMessageNoTargetDrive)},
        {"vendor and a bit", 20, "VORN", "KR-52T7Q-X", "D110", "0 : VORN    KR-5",
         MessageText(kMessageNoTargetDrive)},
        {"one short of the target string", 28, "VORN", "KR-52T7Q-X", "D110",
         "0 : " + vorn.substr(0, 20), MessageText(kMessageNoTargetDrive)},
        // The qualification inquiry gets no revision byte: it reads as zero, not "E".
        {"just the target string", 29, "VORN", "KR-52T7Q-X", "D110", "0 : " + vorn.substr(0, 21),
         kSuccess},
        {"up to the revision's first byte", 33, "VORN", "KR-52T7Q-X", "E110", "0 : " + vorn + "E",
         MessageText(kMessageUpToDate)},
        {"one short of the standard 36", 35, "VORN", "KR-52T7Q-X", "D110", "0 : " + vorn + "D11",
         kSuccess},
        {"standard", 36, "VORN", "KR-52T7Q-X", "D110", "0 : " + vorn + "D110", kSuccess},
        {"more than the 96 asked", 97, "VORN", "KR-52T7Q-X", "D110", "0 : " + vorn + "D110",
         kSuccess},
        {"all the naming inquiry asks", 192, "VORN", "KR-52T7Q-X", "D110", "0 : " + vorn + "D110",
         kSuccess},
        {"more than the naming inquiry asks", 255, "VORN", "KR-52T7Q-X", "D110",
         "0 : " + vorn + "D110", kSuccess},
        {"control bytes in the revision", 96, "VORN", "KR-52T7Q-X", "\x01\x7F\x80\xFF",
         "0 : " + vorn + "\x01\x7F\x80\xFF", kSuccess},
        {"zero byte in the vendor", 96, std::string("AS\0TRAL", 7), "DVD-RW", "1.02", "0 : AS",
         MessageText(kMessageNoTargetDrive)},
        {"all bytes high", 96, std::string(8, '\xFF'), std::string(16, '\xFE'),
         std::string(4, '\x80'),
         "0 : " + std::string(8, '\xFF') + std::string(16, '\xFE') + std::string(4, '\x80'),
         MessageText(kMessageNoTargetDrive)},
        {"line breaks and tabs", 96, "VO\nRN", "KR-52T7Q-X\t", "D110",
         "0 : VO\nRN   KR-52T7Q-X\t     D110", MessageText(kMessageNoTargetDrive)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DriveSpec drive = Target('D');
        drive.inquiryLength = c.inquiryLength;
        drive.vendor = c.vendor;
        drive.product = c.product;
        drive.revision = c.revision;
        LoadWorld(World({drive}));
        InitDriveList();
        ASSERT_EQ(Shell().list.size(), 1u);
        EXPECT_EQ(Shell().list[0], c.entry);
        StartOnFirstTarget();
        EXPECT_EQ(OwnBoxes(), std::vector<std::string>{c.outcome});
        EXPECT_EQ(ErrorBoxes(), 0);
        if (c.outcome == kSuccess)
            ExpectFlashed('D');
        EXPECT_EQ(AttemptNotOver(), "");
    }
}

TEST(VanishingTarget, GoneInTheMiddleOfTheDownloadThenBackIsFlashedByTheNextStart) {
    LoadWorld("target-only");
    int chunks = 0;
    const std::string chunk = " cdb=" + CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_DATA});
    sim::SetTraceObserver([&](const std::string& line) {
        if (line.find(chunk) != std::string::npos && ++chunks == 40) {
            sim::SetPresent('D', false);  // unplugged after the 40th transfer
        }
    });
    InitDriveList();
    StartOnFirstTarget();
    EXPECT_EQ(OwnBoxes(), std::vector<std::string>{MessageText(kMessageFailureChunk)});
    EXPECT_EQ(ErrorBoxes(), 1);
    sim::DriveState state = sim::State('D');
    EXPECT_TRUE(state.trayOpen);
    EXPECT_TRUE(state.inDownload);
    EXPECT_EQ(state.chunksReceived, 40u);
    EXPECT_EQ(AttemptNotOver(), "");

    // Plugged in again, as it was; the user presses START once more.
    sim::SetTraceObserver(nullptr);
    sim::SetPresent('D', true);
    ClearShellRecords();
    size_t mcnBefore = sim::State('D').mcnBytes.size();
    StartOnFirstTarget();
    EXPECT_EQ(OwnBoxes(), std::vector<std::string>{kSuccess});
    EXPECT_EQ(ErrorBoxes(), 0);
    ExpectFlashed('D');
    std::vector<uint8_t> mcn = sim::State('D').mcnBytes;
    EXPECT_EQ(std::vector<uint8_t>(mcn.begin() + mcnBefore, mcn.end()),
              (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(AttemptNotOver(), "");
}

TEST(FlakyDrive, ExecutorBoxesWhileFollowingTheDriveAreBounded) {
    // After commit every other poll cannot reach the drive; the polls between get
    // either the drive's own answer or an answer that is neither progress nor reset.
    struct Case {
        const char* name;
        bool progressBetween;
        const char* outcome;
    } cases[] = {
        {"progress between", true, kSuccess},
        {"no progress between", false, MessageText(kMessageFailureFollow)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadWorld("target-only");
        bool committed = false;
        int polls = 0;
        // Each fault is added right after the poll before it, for the next poll.
        auto armNextPoll = [&] {
            if (++polls % 2 == 1) {
                sim::Fault f;
                f.opcode = SCSI_OP_TEST_UNIT_READY;
                f.nth = 1;
                f.action = sim::FaultAction::ControlFails;
                f.error = SYS_ERROR_DEVICE_NOT_CONNECTED;
                sim::AddFault('D', f);
            } else if (!c.progressBetween) {
                // Becoming ready: neither progress nor reset.
                sim::AddFault('D', sim::CheckConditionOn(SCSI_OP_TEST_UNIT_READY, -1, 1,
                                                         SENSE_CODE(BECOMING_READY)));
            }
        };
        const std::string commit = " cdb=" + CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_COMMIT});
        const std::string poll = " cdb=" + CdbHex({SCSI_OP_TEST_UNIT_READY}, 12);
        const std::string reset = "sense=" + SenseHex(SENSE_CODE(DRIVE_RESET));
        sim::SetTraceObserver([&](const std::string& line) {
            if (line.find(commit) != std::string::npos) {
                committed = true;
                armNextPoll();
            } else if (committed && line.find(poll) != std::string::npos) {
                committed = line.find(reset) == std::string::npos;  // reset: done
                if (committed)
                    armNextPoll();
            }
            if (Shell().boxes.size() > 1000)
                throw std::runtime_error("box after box");
        });
        InitDriveList();
        try {
            StartOnFirstTarget();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << " (" << Shell().boxes.size() << " boxes)";
        }
        sim::SetTraceObserver(nullptr);  // it holds this iteration's locals
        if (::testing::Test::HasFailure())
            continue;
        EXPECT_EQ(OwnBoxes(), std::vector<std::string>{c.outcome});

        // Never three executor boxes without a progress report between them.
        int sinceProgress = 0, most = 0;
        for (const auto& cmd : sim::Commands()) {
            if (cmd.error != 0)
                most = std::max(most, ++sinceProgress);
            if (Answered(cmd, SENSE_CODE(FLASH_IN_PROGRESS)))
                sinceProgress = 0;
        }
        EXPECT_LE(most, 3);
        int failedCalls = 0;
        for (const auto& cmd : sim::Commands()) failedCalls += cmd.error != 0;
        EXPECT_EQ(ErrorBoxes(), failedCalls);
        if (c.progressBetween) {
            EXPECT_GT(failedCalls, 3);  // more than three in all, but never three in a row
            ExpectFlashed('D');
        } else {
            EXPECT_EQ(failedCalls, 3);
        }
        EXPECT_EQ(AttemptNotOver(), "");
    }
}

}  // namespace

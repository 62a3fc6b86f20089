// Whole update attempts: START through the headless shell against simulated drives,
// on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/support/test_support.h"
#include "update/update.h"
#include "update/update_internal.h"

namespace {

// Builds the list as the dialog does, selects an entry and presses START.
void RunAttempt(int entry) {
    InitDriveList();
    if (entry != 0)
        ShellListSelect(entry);
    DialogCommand(IDC_START);
}

// Commands sent after the list was built (the attempt's own).
std::vector<sim::Command> AttemptCommands(size_t listCommands) {
    return std::vector<sim::Command>(sim::Commands().begin() + listCommands, sim::Commands().end());
}

size_t ListBuildingCommands() {
    InitDriveList();
    return sim::Commands().size();
}

std::string CommandName(const sim::Command& c) {
    switch (c.cdb[0]) {
        case SCSI_OP_INQUIRY:
            return "inquiry";
        case SCSI_OP_READ_BUFFER:
            return "read-buffer";
        case SCSI_OP_START_STOP_UNIT:
            return c.cdb[4] == kTrayOpen    ? "tray-open"
                   : c.cdb[4] == kTrayClose ? "tray-close"
                                            : "start-stop";
        case SCSI_OP_TEST_UNIT_READY:
            return "tur";
        case SCSI_OP_WRITE_BUFFER:
            return c.cdb[1] == BUFFER_MODE_PREPARE  ? "prepare"
                   : c.cdb[1] == BUFFER_MODE_DATA   ? "chunk"
                   : c.cdb[1] == BUFFER_MODE_COMMIT ? "commit"
                                                    : "write-buffer";
        default:
            return "other";
    }
}

std::vector<std::string> Names(const std::vector<sim::Command>& commands) {
    std::vector<std::string> names;
    for (const auto& c : commands) names.push_back(CommandName(c));
    return names;
}

// Collapses runs of the same command into "name*count".
std::vector<std::string> Runs(const std::vector<std::string>& names) {
    std::vector<std::string> runs;
    for (size_t i = 0; i < names.size();) {
        size_t j = i;
        while (j < names.size() && names[j] == names[i]) ++j;
        runs.push_back(j - i == 1 ? names[i] : names[i] + "*" + std::to_string(j - i));
        i = j;
    }
    return runs;
}

std::vector<uint32_t> PauseLengths() {
    std::vector<uint32_t> out;
    for (const auto& p : Shell().pauses) out.push_back(p.ms);
    return out;
}

// The one attempt is over as OnlyAttemptNotOver() says, and notification is switched on
// again at the drive.
void ExpectAttemptEndedCleanly(char letter, bool succeeded) {
    EXPECT_EQ(OnlyAttemptNotOver(succeeded), "");
    std::vector<uint8_t> mcn = sim::State(letter).mcnBytes;
    ASSERT_FALSE(mcn.empty());
    EXPECT_EQ(mcn.back(), 0);
}

// The default world's target flashed from the dialog: drive 1 selected, START.
class DefaultUpdate : public ::testing::Test {
   protected:
    void SetUp() override {
        LoadWorld("default");
        size_t listCommands = ListBuildingCommands();
        ASSERT_EQ(Shell().list.size(), 2u);
        ASSERT_EQ(TargetCount, 1);
        ShellListSelect(1);
        DialogCommand(IDC_START);
        cmds = AttemptCommands(listCommands);
    }
    std::vector<sim::Command> cmds;
};

TEST_F(DefaultUpdate, SendsItsCommandsInOrderToTheSelectedDriveAlone) {
    for (const auto& c : cmds) EXPECT_EQ(c.letter, 'E');  // everything to drive 1
    std::vector<std::string> runs = Runs(Names(cmds));
    ASSERT_GE(runs.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(runs.begin(), runs.begin() + 6),
              (std::vector<std::string>{"inquiry", "read-buffer", "tray-open", "tur", "prepare",
                                        "chunk*128"}));
    EXPECT_EQ(runs[6], "commit");
    // After the reset: the tray closes, then the drive confirms its new firmware.
    EXPECT_EQ(runs.back(), "inquiry");
    EXPECT_EQ(runs[runs.size() - 2], "tray-close");
    EXPECT_EQ(runs[runs.size() - 3].rfind("tur*", 0), 0u);
}

TEST_F(DefaultUpdate, GivesEachKindOfCommandItsDirectionLengthAndTimeOut) {
    for (const auto& c : cmds) {
        std::string n = CommandName(c);
        if (n == "chunk") {
            EXPECT_FALSE(c.dataIn);
            EXPECT_EQ(c.length, FW_CHUNK_SIZE);
            EXPECT_EQ(c.timeout, 60u);
        } else if (n == "tur") {
            EXPECT_TRUE(c.dataIn);
            EXPECT_EQ(c.length, 0u);
            EXPECT_EQ(c.timeout, 5u);
        } else if (n == "prepare" || n == "commit") {
            EXPECT_FALSE(c.dataIn);
            EXPECT_EQ(c.length, 0u);
            EXPECT_EQ(c.timeout, 60u);
        } else if (n == "tray-open" || n == "tray-close") {
            EXPECT_TRUE(c.dataIn);
            EXPECT_EQ(c.timeout, 60u);
        }
    }
}

TEST_F(DefaultUpdate, SendsTheImageInAscendingChunksAndTheDriveRunsIt) {
    // Chunks in ascending order, 16 KiB apart.
    uint32_t expected = 0;
    for (const auto& c : cmds) {
        if (CommandName(c) != "chunk")
            continue;
        uint32_t offset = BigEndian24(c.cdb + 3);
        EXPECT_EQ(offset, expected);
        expected += FW_CHUNK_SIZE;
    }
    EXPECT_TRUE(sim::ReceivedImage('E') == TestImage());
    EXPECT_TRUE(sim::FirmwareMemory('E') == TestImage());
    EXPECT_EQ(sim::State('E').flashCount, 1u);
}

TEST_F(DefaultUpdate, PausesAndTheProgressBarFollowTheDrivesReports) {
    // Pauses: none while the tray reports open at once; 500 ms after each
    // progress report; 200 ms twice after the reset.
    std::vector<uint32_t> pauses = PauseLengths();
    ASSERT_GE(pauses.size(), 3u);
    EXPECT_EQ(pauses[pauses.size() - 1], 200u);
    EXPECT_EQ(pauses[pauses.size() - 2], 200u);
    size_t reports = 0;
    for (size_t i = 0; i + 2 < pauses.size(); ++i) {
        EXPECT_EQ(pauses[i], 500u);
        ++reports;
    }
    std::vector<int> positions = Shell().positions;
    ASSERT_EQ(positions.size(), reports + 1);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 100);
    EXPECT_LT(positions.front(), 10);
}

TEST_F(DefaultUpdate, EndsWithTheSuccessBoxAndLeavesDriveAndSystemAsFound) {
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].id, kMessageUpdated);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageUpdated));
    EXPECT_EQ(Shell().boxes[0].caption, "OK");
    EXPECT_EQ(Shell().boxes[0].kind, kBoxPlain);
    EXPECT_TRUE(Shell().boxes[0].owned);
    EXPECT_EQ(sim::State('E').mcnBytes, (std::vector<uint8_t>{1, 0}));
    EXPECT_FALSE(sim::State('E').trayOpen);
    EXPECT_EQ(Shell().keepAwakeHistory, (std::vector<bool>{true, false}));
    ExpectAttemptEndedCleanly('E', /*succeeded=*/true);
}

// The stages the update tells the shell (the command line words and logs by them),
// in the order it reaches them, each chunk with its count.
TEST_F(DefaultUpdate, TellsEachStageAsItReachesIt) {
    std::vector<std::string> told;
    uint32_t chunks = 0;
    for (const headless::StageReport& r : Shell().stages) {
        if (r.stage == kStageChunkSent) {
            EXPECT_EQ(r.count, ++chunks);
            continue;
        }
        told.push_back(std::to_string(r.stage));
    }
    EXPECT_EQ(chunks, FW_IMAGE_SIZE / FW_CHUNK_SIZE);
    std::vector<std::string> expected;
    for (AttemptStage s :
         {kStageQualifying, kStageDriveChanging, kStageTrayOpening, kStagePreparing,
          kStageCommitting, kStageWriting, kStageDriveReset, kStageTrayClosing, kStageConfirming})
        expected.push_back(std::to_string(s));
    EXPECT_EQ(told, expected);
}

TEST(UpdateRoad, MatchesTheCommittedTrace) {
    LoadWorld("default");
    RunAttempt(1);
    std::ostringstream actual;
    for (const auto& line : sim::Trace()) actual << line << "\n";
    const std::string path = std::string(UPDATER_SOURCE_DIR) + "/tests/golden/default_update.trace";
    if (std::getenv("UPDATER_REGENERATE_GOLDEN") != nullptr) {
        std::ofstream(path) << actual.str();
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << "missing " << path
                           << " (set UPDATER_REGENERATE_GOLDEN=1 to write it)";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(actual.str(), golden.str())
        << "what goes to the drive changed; review and regenerate";
}

TEST(UpdateRoad, SecondAttemptAfterSuccessIsRefusedAsUpToDate) {
    LoadWorld("default");
    RunAttempt(1);
    ASSERT_EQ(sim::State('E').flashCount, 1u);
    ReleaseDriveHandles();
    Shell().boxes.clear();
    size_t before = sim::Commands().size();
    RunAttempt(1);
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageUpToDate));
    EXPECT_EQ(Shell().boxes[0].kind, kBoxWarning);
    // The list was built again (two inquiries), then one inquiry and nothing else.
    EXPECT_EQ(Names(AttemptCommands(before)),
              (std::vector<std::string>{"inquiry", "inquiry", "inquiry"}));
    EXPECT_EQ(sim::State('E').flashCount, 1u);
}

struct StopCase {
    const char* scenario;
    int entry;
    const char* text;
    BoxKind kind;
    std::vector<std::string> attemptRuns;  // commands after list building, as runs
    bool trayOpenAfter;
};

const StopCase kStopCases[] = {
    {"no-drives", 0, MessageText(kMessageNoTargetDrive), kBoxWarning, {}, false},
    {"not-target-selected", 0, MessageText(kMessageNotTargetDrive), kBoxWarning, {}, false},
    {"up-to-date-revision", 0, MessageText(kMessageUpToDate), kBoxWarning, {"inquiry"}, false},
    {"up-to-date-family",
     0,
     MessageText(kMessageUpToDate),
     kBoxWarning,
     {"inquiry", "read-buffer"},
     false},
    {"other-family",
     0,
     MessageText(kMessageNoChangeNeeded),
     kBoxWarning,
     {"inquiry", "read-buffer"},
     false},
    {"read-buffer-fails",
     0,
     MessageText(kMessageFailureIdentify),
     kBoxError,
     {"inquiry", "read-buffer"},
     false},
    {"tray-fails",
     0,
     MessageText(kMessageFailureTrayOpen),
     kBoxError,
     {"inquiry", "read-buffer", "tray-open"},
     false},
    {"prepare-fails",
     0,
     MessageText(kMessageFailurePrepare),
     kBoxError,
     {"inquiry", "read-buffer", "tray-open", "tur", "prepare"},
     true},
    {"chunk17-fails",
     0,
     MessageText(kMessageFailureChunk),
     kBoxError,
     {"inquiry", "read-buffer", "tray-open", "tur", "prepare", "chunk*17"},
     true},
    // A refused commit is followed by one TEST UNIT READY: only a drive that is not
    // writing is told to try again.
    {"commit-fails",
     0,
     MessageText(kMessageFailureCommit),
     kBoxError,
     {"inquiry", "read-buffer", "tray-open", "tur", "prepare", "chunk*128", "commit", "tur"},
     true},
};

TEST(UpdateStops, EachRefusalAndFailureShowsItsTextAndGivesTheButtonsBack) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.scenario);
        LoadWorld(c.scenario);
        size_t listCommands = ListBuildingCommands();
        if (c.entry != 0)
            ShellListSelect(c.entry);
        DialogCommand(IDC_START);

        ASSERT_EQ(Shell().boxes.size(), 1u);
        EXPECT_EQ(Shell().boxes[0].text, c.text);
        EXPECT_EQ(Shell().boxes[0].caption, "Error");
        EXPECT_EQ(Shell().boxes[0].kind, c.kind);
        EXPECT_TRUE(Shell().boxes[0].owned);
        EXPECT_EQ(Runs(Names(AttemptCommands(listCommands))), c.attemptRuns);
        EXPECT_EQ(OnlyAttemptNotOver(/*succeeded=*/false), "");
        EXPECT_TRUE(Shell().positions.empty());
        if (std::string(c.scenario) != "no-drives") {
            char letter = sim::Commands().at(0).letter;
            std::vector<uint8_t> mcn = sim::State(letter).mcnBytes;
            ASSERT_FALSE(mcn.empty());
            EXPECT_EQ(mcn.back(), 0);
            EXPECT_EQ(sim::State(letter).trayOpen, c.trayOpenAfter);
            EXPECT_EQ(sim::State(letter).flashCount, 0u);
        }
    }
}

TEST(UpdateStops, NoTargetSendsNoCommandOnlyTheNotificationSwitch) {
    LoadWorld("not-target-selected");
    size_t listCommands = ListBuildingCommands();
    size_t traceBefore = sim::Trace().size();
    DialogCommand(IDC_START);
    EXPECT_EQ(sim::Commands().size(), listCommands);
    std::vector<std::string> after(sim::Trace().begin() + traceBefore, sim::Trace().end());
    std::vector<std::string> mcn;
    for (const auto& l : after) {
        if (l.rfind("mcn ", 0) == 0)
            mcn.push_back(l);
    }
    EXPECT_EQ(mcn, (std::vector<std::string>{"mcn D 0"}));
}

TEST(UpdateStops, OpticalDrivesOfWhichNoneIsTheTargetAreRefusedAsNoTarget) {
    // Two ordinary drives (one of them a VORN of another model) and a system disk; the
    // first entry is selected, as when the dialog opens.
    sim::DriveSpec otherModel = Target('F');
    otherModel.product = "KR-52T7Q-Y";
    LoadWorld(World({Disk('C'), Ordinary('D'), otherModel}));
    size_t listCommands = ListBuildingCommands();
    ASSERT_EQ(Shell().list.size(), 2u);
    ASSERT_EQ(TargetCount, 0);
    ASSERT_EQ(Shell().selection, 0);
    size_t traceBefore = sim::Trace().size();
    DialogCommand(IDC_START);

    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageNoTargetDrive));
    EXPECT_EQ(Shell().boxes[0].caption, "Error");
    EXPECT_EQ(Shell().boxes[0].kind, kBoxWarning);
    // Refused before any command: only the notification switch-on that every stop sends.
    EXPECT_EQ(sim::Commands().size(), listCommands);
    std::vector<std::string> after(sim::Trace().begin() + traceBefore, sim::Trace().end());
    std::vector<std::string> mcn;
    for (const auto& l : after) {
        if (l.rfind("mcn ", 0) == 0)
            mcn.push_back(l);
    }
    EXPECT_EQ(mcn, (std::vector<std::string>{"mcn D 0"}));
    EXPECT_EQ(Shell().buttonHistory, (std::vector<bool>{false, true}));
    EXPECT_FALSE(Shell().keepAwake);
    EXPECT_EQ(sim::State('F').flashCount, 0u);
}

TEST(UpdateStops, SeventeenthTransferFailureLeavesSixteenGoodTransfers) {
    LoadWorld("chunk17-fails");
    RunAttempt(0);
    char letter = sim::Commands().at(0).letter;
    EXPECT_EQ(sim::State(letter).chunksReceived, 16u);
    EXPECT_TRUE(sim::State(letter).inDownload);
    const sim::Command& last = sim::Commands().back();
    EXPECT_EQ(BigEndian24(last.cdb + 3), 262144u);
}

TEST(UpdateStops, NoSelectedEntryIsRefusedAsNotTarget) {
    LoadWorld("target-only");
    InitDriveList();
    ASSERT_EQ(TargetCount, 1);
    ShellListSelect(-1);
    size_t before = sim::Commands().size();
    DialogCommand(IDC_START);
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageNotTargetDrive));
    EXPECT_EQ(sim::Commands().size(), before);
    EXPECT_TRUE(Shell().buttonsEnabled);
}

TEST(UpdateStops, WorkerThatCannotStartGivesTheButtonsBack) {
    LoadWorld("target-only");
    InitDriveList();
    Shell().workerStartFails = true;
    DialogCommand(IDC_START);
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].caption, "Error");
    EXPECT_EQ(Shell().boxes[0].kind, kBoxError);
    EXPECT_EQ(Shell().buttonHistory, (std::vector<bool>{false, true}));
    EXPECT_FALSE(UpdateInProgress());
}

TEST(UpdateImage, ResourceProblemsStopBeforeAnyCommandChangesTheDrive) {
    struct Case {
        FirmwareLookup lookup;
        uint32_t size;
        const char* text;
        BoxKind kind;
    } cases[] = {
        {kFirmwareNotFound, FW_IMAGE_SIZE, MessageText(kMessageImageNotFound), kBoxWarning},
        {kFirmwareNotLoaded, FW_IMAGE_SIZE, MessageText(kMessageImageNotLoaded), kBoxWarning},
        {kFirmwareFound, FW_IMAGE_SIZE - 1, MessageText(kMessageWrongImageSize), kBoxError},
        {kFirmwareFound, FW_IMAGE_SIZE + 1, MessageText(kMessageWrongImageSize), kBoxError},
        {kFirmwareFound, 0, MessageText(kMessageWrongImageSize), kBoxError},
    };
    std::vector<uint8_t> big(FW_IMAGE_SIZE + 1, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::to_string(c.size));
        LoadWorld("target-only");
        Shell().firmwareLookup = c.lookup;
        Shell().firmware = big.data();
        Shell().firmwareSize = c.size;
        InitDriveList();
        size_t traceBefore = sim::Trace().size();
        DialogCommand(IDC_START);
        ASSERT_EQ(Shell().boxes.size(), 1u);
        EXPECT_EQ(Shell().boxes[0].text, c.text);
        EXPECT_EQ(Shell().boxes[0].kind, c.kind);
        std::vector<std::string> after(sim::Trace().begin() + traceBefore, sim::Trace().end());
        std::vector<std::string> names;
        for (const auto& l : after) {
            if (l.rfind("cmd ", 0) == 0)
                names.push_back(l.substr(l.find("cdb=") + 4, 2));
            if (l.rfind("mcn ", 0) == 0)
                names.push_back(l);
        }
        // Inquiry, identification block read, then only the notification switch-on.
        EXPECT_EQ(names, (std::vector<std::string>{CdbHex({SCSI_OP_INQUIRY}),
                                                   CdbHex({SCSI_OP_READ_BUFFER}), "mcn D 0"}));
        EXPECT_FALSE(sim::State('D').trayOpen);
        EXPECT_TRUE(Shell().buttonsEnabled);
    }
}

TEST(TrayWait, DriveThatNeverReportsTheOpenTrayIsPolledFiveTimes) {
    LoadWorld("no-tray-report");
    size_t listCommands = ListBuildingCommands();
    DialogCommand(IDC_START);
    std::vector<std::string> runs = Runs(Names(AttemptCommands(listCommands)));
    ASSERT_GE(runs.size(), 5u);
    EXPECT_EQ(runs[3], "tur*5");
    EXPECT_EQ(runs[4], "prepare");
    // Five 1,000 ms pauses, one after each try, before anything else.
    std::vector<uint32_t> pauses = PauseLengths();
    ASSERT_GE(pauses.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(pauses.begin(), pauses.begin() + 5),
              std::vector<uint32_t>(5, 1000));
    EXPECT_NE(pauses[5], 1000u);
    // Each try comes 1,000 ms (plus the command's own time) after the previous one.
    std::vector<uint64_t> tries;
    for (const auto& c : AttemptCommands(listCommands)) {
        if (CommandName(c) == "tur" && tries.size() < 5)
            tries.push_back(c.timeMs);
    }
    for (size_t i = 1; i < tries.size(); ++i) EXPECT_GE(tries[i] - tries[i - 1], 1000u);
    EXPECT_EQ(Shell().boxes.back().text, MessageText(kMessageUpdated));
}

TEST(TrayWait, OpenTrayReportedOnSecondTryGoesOnAtOnce) {
    LoadWorld("target-only");
    sim::AddFault(
        'D', sim::CheckConditionOn(SCSI_OP_TEST_UNIT_READY, -1, 1, SENSE_CODE(BECOMING_READY)));
    size_t listCommands = ListBuildingCommands();
    DialogCommand(IDC_START);
    std::vector<std::string> runs = Runs(Names(AttemptCommands(listCommands)));
    EXPECT_EQ(runs[3], "tur*2");
    EXPECT_EQ(runs[4], "prepare");
    std::vector<uint32_t> pauses = PauseLengths();
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses[0], 1000u);
    EXPECT_NE(pauses[1], 1000u);
}

TEST(FollowDrive, ProgressReportsMoveTheBarAndTheResetShowsAHundred) {
    struct Case {
        std::vector<uint32_t> reports;
        std::vector<int> positions;
    } cases[] = {
        {{0, 524288, 1048576, 2097152}, {0, 25, 50, 100, 100}},
        {{0, 524288}, {0, 25, 100}},  // reset after a lower report
        {{}, {100}},
    };
    for (const Case& c : cases) {
        // The drive's own write is over at once, so the reset it reports (injected
        // here) is true and the drive then runs the new firmware.
        sim::DriveSpec target = Target('D');
        target.writeMs = 1;
        LoadWorld(World({Disk('C'), target}));
        int nth = 1;
        for (uint32_t written : c.reports) sim::AddFault('D', sim::ProgressReport(written, nth++));
        sim::AddFault('D', sim::ResetReport(nth));
        RunAttempt(0);
        EXPECT_EQ(Shell().positions, c.positions);
        // 500 ms after each report, 200 ms twice after the reset, nothing else.
        std::vector<uint32_t> expected(c.reports.size(), 500);
        expected.push_back(200);
        expected.push_back(200);
        EXPECT_EQ(PauseLengths(), expected);
        EXPECT_EQ(Shell().boxes.back().text, MessageText(kMessageUpdated));
    }
}

TEST(FollowDrive, DriveThatNeverResetsEndsWithFailureSixAfterTheStallLimit) {
    LoadWorld("never-resets");
    RunAttempt(0);
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageFailureFollow));
    EXPECT_EQ(Shell().boxes[0].kind, kBoxError);
    // It kept following while the drive made progress, then gave up three minutes
    // after the last rise.
    uint64_t commitAt = 0;
    for (const auto& c : sim::Commands()) {
        if (c.cdb[0] == SCSI_OP_WRITE_BUFFER && c.cdb[1] == BUFFER_MODE_COMMIT)
            commitAt = c.timeMs;
    }
    EXPECT_GE(Shell().boxes[0].timeMs, commitAt + 180000);
    EXPECT_LT(Shell().boxes[0].timeMs, commitAt + 12000 + 181000);
    EXPECT_EQ(Shell().positions.back(), 100);
    char letter = sim::Commands().at(0).letter;
    ExpectAttemptEndedCleanly(letter, /*succeeded=*/false);
}

TEST(FollowDrive, UnreachableDriveEndsAfterThreeExecutorBoxes) {
    LoadWorld("unreachable-after-commit");
    RunAttempt(0);
    std::vector<std::string> texts;
    for (const auto& b : Shell().boxes) texts.push_back(b.caption + ":" + b.text.substr(0, 15));
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "ERROR:DeviceIoControl");
    EXPECT_EQ(texts[2], "ERROR:DeviceIoControl");
    EXPECT_EQ(Shell().boxes[3].text, MessageText(kMessageFailureFollow));
    EXPECT_TRUE(Shell().buttonsEnabled);
    EXPECT_FALSE(Shell().keepAwake);
}

// Virtual times of the TEST UNIT READY polls after the commit, and of the commit.
uint64_t CommitTime() {
    for (const auto& c : sim::Commands()) {
        if (c.cdb[0] == SCSI_OP_WRITE_BUFFER && c.cdb[1] == BUFFER_MODE_COMMIT)
            return c.timeMs;
    }
    return 0;
}
std::vector<uint64_t> PollTimesAfterCommit() {
    std::vector<uint64_t> times;
    uint64_t commitAt = CommitTime();
    for (const auto& c : sim::Commands()) {
        if (c.cdb[0] == SCSI_OP_TEST_UNIT_READY && c.timeMs > commitAt)
            times.push_back(c.timeMs);
    }
    return times;
}

sim::Fault PollFault(sim::FaultAction action, int nth) {
    sim::Fault fault;
    fault.opcode = SCSI_OP_TEST_UNIT_READY;
    fault.afterCommit = true;
    fault.nth = nth;
    fault.action = action;
    return fault;
}

// Answers that reached the drive, other than a progress report or the reset. BUSY and
// TASK SET FULL ask to be asked later: the next poll waits as after a progress report.
// The others are asked again at once a few times, then after a short pause each.
struct OtherAnswer {
    sim::FaultAction action;
    const char* name;
    uint32_t pauseMs;
};
const OtherAnswer kOtherAnswers[] = {
    {sim::FaultAction::Busy, "BUSY", 500},
    {sim::FaultAction::TaskSetFull, "TASK SET FULL", 500},
    {sim::FaultAction::ReservationConflict, "RESERVATION CONFLICT", 0},
    {sim::FaultAction::CheckConditionNoSense, "CHECK CONDITION, no sense", 0},
    {sim::FaultAction::DescriptorSense, "CHECK CONDITION, descriptor sense", 0},
    {sim::FaultAction::CheckCondition, "CHECK CONDITION, fixed sense", 0},
};

// The pause after the nth such answer in a row (from 1).
uint32_t PauseAfter(const OtherAnswer& a, size_t nth) {
    if (a.pauseMs != 0)
        return a.pauseMs;
    return nth > (size_t)kFollowQuickPolls ? kFollowQuietPollMs : 0;
}

TEST(FollowDrive, AnswersWithoutProgressNeverCountAsAnUnreachableDrive) {
    for (const OtherAnswer& a : kOtherAnswers) {
        SCOPED_TRACE(a.name);
        LoadWorld("target-only");
        // More such answers in a row than the unreachable limit, then the drive goes on.
        for (int nth = 1; nth <= 5; ++nth) sim::AddFault('D', PollFault(a.action, nth));
        RunAttempt(0);
        ASSERT_EQ(Shell().boxes.size(), 1u) << Shell().boxes[0].text;
        EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageUpdated));
        std::vector<uint64_t> polls = PollTimesAfterCommit();
        ASSERT_GT(polls.size(), 6u);
        for (size_t i = 1; i <= 5; ++i) {
            // Each answer costs the drive 2 ms; the pause, if any, comes on top.
            EXPECT_EQ(polls[i] - polls[i - 1], PauseAfter(a, i) + 2) << "after answer " << i;
        }
    }
}

TEST(FollowDrive, DriveThatOnlyEverAnswersWithoutProgressEndsAtTheStallLimit) {
    for (const OtherAnswer& a : kOtherAnswers) {
        SCOPED_TRACE(a.name);
        LoadWorld("target-only");
        sim::AddFault('D', PollFault(a.action, 0));
        RunAttempt(0);
        ASSERT_EQ(Shell().boxes.size(), 1u);  // no executor box: every poll reached the drive
        EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageFailureFollow));
        uint64_t commitAt = CommitTime();
        EXPECT_GE(Shell().boxes[0].timeMs, commitAt + 180000);
        EXPECT_LE(Shell().boxes[0].timeMs, commitAt + 180000 + 500 + 100);
        std::vector<uint64_t> polls = PollTimesAfterCommit();
        for (size_t i = 1; i < polls.size(); ++i) {
            ASSERT_EQ(polls[i] - polls[i - 1], PauseAfter(a, i) + 2) << "after poll " << i;
        }
        for (const auto& p : Shell().pauses) EXPECT_EQ(p.ms, PauseAfter(a, 100));
        // Three minutes of polls, never more than the pauses allow.
        EXPECT_LE(polls.size(), 180000 / (PauseAfter(a, 100) + 2) + kFollowQuickPolls + 1);
        ExpectAttemptEndedCleanly('D', /*succeeded=*/false);
    }
}

// The drive's one reset report, carried out (the drive has reset) but lost on its way.
sim::Fault LostResetReport() {
    sim::Fault fault = PollFault(sim::FaultAction::AnswerLost, 1);
    fault.resetReportOnly = true;
    return fault;
}

// TEST UNIT READY polls after the one whose answer was lost.
size_t PollsAfterTheLostAnswer() {
    size_t polls = 0;
    bool lost = false;
    for (const auto& c : sim::Commands()) {
        if (c.cdb[0] != SCSI_OP_TEST_UNIT_READY)
            continue;
        polls += lost;
        lost = lost || c.error != 0;
    }
    return polls;
}

TEST(FollowDrive, ALostResetReportAfterTheWholeImageEndsInTheConfirmation) {
    for (bool keepsOldFirmware : {false, true}) {
        SCOPED_TRACE(keepsOldFirmware ? "comes back on its old firmware" : "runs the new one");
        sim::Scenario world;
        ASSERT_TRUE(sim::FindScenario("target-only", &world));
        sim::DriveSpec& target = world.drives.back();  // D:, after the system disk
        target.wholeImageMs = 1000;
        target.keepsOldFirmware = keepsOldFirmware;
        target.faults.push_back(LostResetReport());
        LoadWorld(world);
        RunAttempt(0);

        std::vector<std::string> captions;
        for (const auto& b : Shell().boxes) captions.push_back(b.caption);
        ASSERT_EQ(captions, (std::vector<std::string>{"ERROR", keepsOldFirmware ? "Error" : "OK"}));
        EXPECT_EQ(Shell().boxes.back().text, keepsOldFirmware ? MessageText(kMessageFailureConfirm)
                                                              : MessageText(kMessageUpdated));
        // Ten seconds of answers that are neither progress nor the reset after the last
        // report of the whole image: a few at once, then one each pause.
        size_t polls = PollsAfterTheLostAnswer();
        EXPECT_LE(polls, kFollowResetUnheardMs / kFollowQuietPollMs + kFollowQuickPolls + 1);
        std::printf("lost reset report: %zu polls after the lost answer\n", polls);
        EXPECT_FALSE(sim::State('D').trayOpen);  // closed as after a heard reset
        EXPECT_EQ(Shell().positions.back(), 100);
        ExpectAttemptEndedCleanly('D', /*succeeded=*/!keepsOldFirmware);
    }
}

TEST(FollowDrive, ALostResetReportBeforeTheWholeImageWasReportedStillEndsInFailureSix) {
    // This drive resets as it writes its last byte: its last report was below the image.
    LoadWorld("target-only");
    sim::AddFault('D', LostResetReport());
    RunAttempt(0);
    EXPECT_EQ(ErrorBoxes(), 1);  // the lost answer
    EXPECT_EQ(Shell().boxes.back().text, MessageText(kMessageFailureFollow));
    uint64_t lastReport = 0;
    for (const auto& c : sim::Commands()) {
        if (Answered(c, SENSE_CODE(FLASH_IN_PROGRESS)))
            lastReport = c.timeMs;
    }
    EXPECT_GE(Shell().boxes.back().timeMs, lastReport + kFollowStallLimitMs);
    EXPECT_LE(PollsAfterTheLostAnswer(), kFollowStallLimitMs / kFollowQuietPollMs);
    ExpectAttemptEndedCleanly('D', /*succeeded=*/false);
}

// Whatever the drive answers after the commit, no more than a few polls go out without
// a pause between them: with a drive that answers at once, the polls sent at one virtual
// instant are at most the quick repeats and the poll before them.
TEST(FollowDrive, NoAnswerMakesTheFollowSpin) {
    struct Case {
        const char* name;
        std::vector<sim::Fault> faults;
        int progressReports;  // of the drive's answers after the commit, these many at most
    };
    std::vector<Case> cases;
    for (const OtherAnswer& a : kOtherAnswers)
        cases.push_back({a.name, {PollFault(a.action, 0)}, 0});
    cases.push_back({"unreachable", {PollFault(sim::FaultAction::ControlFails, 0)}, 0});
    // Progress reports now and then with other answers between them.
    std::vector<sim::Fault> mixed;
    for (int nth = 1; nth <= 400; nth += 7) mixed.push_back(sim::ProgressReport(nth * 4096u, nth));
    int reports = (int)mixed.size();
    mixed.push_back(PollFault(sim::FaultAction::CheckConditionNoSense, 0));
    cases.push_back({"progress between other answers", mixed, reports});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario world;
        ASSERT_TRUE(sim::FindScenario("target-only", &world));
        sim::DriveSpec& target = world.drives.back();  // D:, after the system disk
        target.instant = true;
        target.resets = false;  // it never reports its reset
        for (const sim::Fault& f : c.faults) target.faults.push_back(f);
        LoadWorld(world);
        RunAttempt(0);
        EXPECT_EQ(Shell().boxes.back().text, MessageText(kMessageFailureFollow));

        // The polls after the commit, in order, and the progress reports among them.
        std::vector<uint64_t> polls;
        int progress = 0;
        bool committed = false;
        for (const auto& cmd : sim::Commands()) {
            committed = committed ||
                        (cmd.cdb[0] == SCSI_OP_WRITE_BUFFER && cmd.cdb[1] == BUFFER_MODE_COMMIT);
            if (!committed || cmd.cdb[0] != SCSI_OP_TEST_UNIT_READY)
                continue;
            polls.push_back(cmd.timeMs);
            progress += Answered(cmd, SENSE_CODE(FLASH_IN_PROGRESS));
        }
        ASSERT_FALSE(polls.empty());
        EXPECT_LE(progress, c.progressReports);
        size_t sameInstant = 1, most = 1;
        for (size_t i = 1; i < polls.size(); ++i) {
            sameInstant = polls[i] == polls[i - 1] ? sameInstant + 1 : 1;
            most = std::max(most, sameInstant);
        }
        EXPECT_LE(most, (size_t)kFollowQuickPolls + 1);
        uint64_t followMs = polls.back() - polls.front();
        EXPECT_LE(polls.size(), (followMs / kFollowQuietPollMs + 1) * (kFollowQuickPolls + 1));
    }
}

TEST(FollowDrive, AnswersBetweenUnreachablePollsNeitherCountNorClearTheCount) {
    LoadWorld("target-only");
    for (int nth = 1; nth <= 5; ++nth) {
        sim::AddFault(
            'D', PollFault(nth % 2 ? sim::FaultAction::ControlFails : sim::FaultAction::Busy, nth));
    }
    RunAttempt(0);
    std::vector<std::string> captions;
    for (const auto& b : Shell().boxes) captions.push_back(b.caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"ERROR", "ERROR", "ERROR", "Error"}));
    EXPECT_EQ(Shell().boxes.back().text, MessageText(kMessageFailureFollow));
    EXPECT_EQ(PollTimesAfterCommit().size(), 5u);
}

TEST(CloseRequests, RefusedWhileTheAttemptRunsAndAllowedAfterwards) {
    LoadWorld("default");
    InitDriveList();
    ShellListSelect(1);
    std::vector<bool> mayCloseDuringBoxes;
    Shell().onBox = [&](const headless::Box&) { mayCloseDuringBoxes.push_back(DialogMayClose()); };
    bool mayCloseAtFinalClose = false;
    Shell().onClose = [&] { mayCloseAtFinalClose = DialogMayClose(); };
    EXPECT_TRUE(DialogMayClose());
    DialogCommand(IDC_START);
    EXPECT_EQ(mayCloseDuringBoxes, (std::vector<bool>{false}));  // the success box
    EXPECT_TRUE(mayCloseAtFinalClose);
    EXPECT_EQ(Shell().closeRequests, 1);
}

TEST(CloseRequests, StartClickedWhileTheSuccessPathClosesDoesNothing) {
    LoadWorld("default");
    InitDriveList();
    ShellListSelect(1);
    // The dialog thread handles a START click between the buttons coming back and the
    // worker's final close.
    int clicks = 0;
    Shell().onButtons = [&](bool enabled) {
        if (enabled && clicks++ == 0)
            DialogCommand(IDC_START);
    };
    bool mayCloseAtFinalClose = false;
    Shell().onClose = [&] { mayCloseAtFinalClose = DialogMayClose(); };
    size_t commandsAtSuccessBox = 0;
    Shell().onBox = [&](const headless::Box&) { commandsAtSuccessBox = sim::Commands().size(); };
    DialogCommand(IDC_START);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(Shell().workersStarted, 1);
    EXPECT_EQ(Shell().buttonHistory, (std::vector<bool>{false, true}));
    EXPECT_TRUE(mayCloseAtFinalClose);
    EXPECT_EQ(Shell().closeRequests, 1);
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageUpdated));
    EXPECT_EQ(sim::Commands().size(), commandsAtSuccessBox);

    // A click after a failed attempt, whose dialog stays open, starts the next one.
    LoadWorld("commit-fails");
    InitDriveList();
    clicks = 0;
    Shell().onButtons = [&](bool enabled) {
        if (enabled && clicks++ == 0)
            DialogCommand(IDC_START);
    };
    DialogCommand(IDC_START);
    EXPECT_EQ(Shell().workersStarted, 2);
}

TEST(DialogCommands, ExitClosesAndOtherIdsDoNothing) {
    LoadWorld("default");
    InitDriveList();
    DialogCommand(2);  // Escape's cancel
    DialogCommand(IDC_DRIVE_LIST);
    EXPECT_EQ(Shell().closeRequests, 0);
    DialogCommand(IDC_EXIT);
    EXPECT_EQ(Shell().closeRequests, 1);
    EXPECT_TRUE(Shell().buttonHistory.empty());
}

}  // namespace

// Answers that come late, oddly or not at all: a drive whose progress counter runs on,
// a confirmation that meets a restart report or a slow answer, a commit whose answer is
// lost on the way back, and a second START or a second copy of the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/support/test_support.h"
#include "update/update.h"

namespace {

const char* const kSuccess = MessageText(kMessageUpdated);
const char* const kAnotherCopy = MessageText(kMessageAnotherCopy);
// UNIT ATTENTION, not ready to ready change: the tray closed on a medium.
constexpr uint8_t kMediumChangedAsc = 0x28;

bool IsCommit(const sim::Command& c) {
    return c.cdb[0] == SCSI_OP_WRITE_BUFFER && c.cdb[1] == BUFFER_MODE_COMMIT;
}

// Times of the TEST UNIT READY commands after the commit.
std::vector<uint64_t> PollsAfterCommit() {
    std::vector<uint64_t> out;
    bool committed = false;
    for (const auto& c : sim::Commands()) {
        if (committed && IsTestUnitReady(c))
            out.push_back(c.timeMs);
        if (IsCommit(c))
            committed = true;
    }
    return out;
}

// --- the follow after commit ---

// A drive that answers every poll after its commit with a progress report of its own
// counter: `first` bytes, then `step` more at each poll. It never reports its reset.
void CountingDrive(uint32_t first, uint32_t step) {
    sim::DriveSpec target = Target('D');
    target.faults.push_back(sim::ProgressReport(first, 1));
    LoadWorld(World({Disk('C'), target}));
    uint32_t next = first;
    sim::SetTraceObserver([next, step](const std::string& line) mutable {
        // Each poll's answer is in the trace: the next poll gets the next count.
        if (line.rfind("cmd ", 0) == 0 &&
            line.find(" D cdb=" + CdbHex({0}, 12)) != std::string::npos &&
            line.find("sense=" + SenseHex(SENSE_CODE(FLASH_IN_PROGRESS))) != std::string::npos) {
            next += step;
            sim::AddFault('D', sim::ProgressReport(next, 1));
        }
        // A follow without an end would never give the test back.
        if (Shell().nowMs > 2ull * 3600 * 1000)
            throw std::runtime_error("the follow does not end");
    });
}

TEST(FollowBounds, ACounterThatIsNoProgressEndsAtTheStallLimitAndOneThatCreepsAtTheWholeBound) {
    struct Case {
        const char* name;
        uint32_t first, step;
        // The last poll whose report counted as progress (-1: none); the bound that
        // ends the follow, from the end of that poll (or from the follow's start); the
        // bar's last position.
        int lastProgress;
        uint64_t boundMs;
        int lastBar;
    } cases[] = {
        // Runs past the image from the start: never progress, so three minutes after the
        // commit it has stalled (the bar shows "all written" meanwhile, as before).
        {"runaway", FW_IMAGE_SIZE + 1, FW_CHUNK_SIZE, -1, 180000, 100},
        // Within the image for 129 polls, then past it: three minutes after the last
        // report within the image.
        {"runs past the image", 0, FW_CHUNK_SIZE, 128, 180000, 100},
        // One byte a poll is progress each time, but the whole follow ends at twenty minutes.
        {"one byte a poll", 0, 1, -1, 20 * 60 * 1000, 0},
    };
    constexpr uint64_t kPollMs = 2;  // the simulated drive's time for a TEST UNIT READY
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingDrive(c.first, c.step);
        try {
            OpenAndStartOnFirstTarget();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        sim::SetTraceObserver(nullptr);
        ASSERT_EQ(OwnBoxes(), std::vector<std::string>{MessageText(kMessageFailureFollow)});
        EXPECT_EQ(ErrorBoxes(), 0);
        std::vector<uint64_t> polls = PollsAfterCommit();
        ASSERT_GT(polls.size(), 129u);
        uint64_t from = c.lastProgress < 0 ? polls.front() : polls[c.lastProgress] + kPollMs;
        // The bounds are checked after each poll and its pause: the attempt ends at the
        // bound or within one poll period past it.
        uint64_t endedAt = Shell().boxes.back().timeMs;
        EXPECT_GE(endedAt - from, c.boundMs);
        EXPECT_LT(endedAt - from, c.boundMs + 500 + kPollMs);
        ASSERT_FALSE(Shell().positions.empty());
        EXPECT_EQ(Shell().positions.back(), c.lastBar);
        EXPECT_EQ(OnlyAttemptNotOver(/*succeeded=*/false), "");
    }
}

// --- the confirmation after the reset ---

// A target that flashes, then answers the confirmation: its INQUIRY never says "E" (the
// boot code's revision) and its identification block reads come with `faults`.
void ConfirmingDrive(std::vector<sim::Fault> faults) {
    sim::DriveSpec target = Target('D');
    sim::Fault inquiry = sim::CheckConditionOn(SCSI_OP_INQUIRY, -1, 0, SENSE_CODE(BECOMING_READY));
    inquiry.afterCommit = true;
    target.faults.push_back(inquiry);
    for (sim::Fault f : faults) {
        f.opcode = SCSI_OP_READ_BUFFER;
        f.afterCommit = true;
        target.faults.push_back(f);
    }
    LoadWorld(World({Disk('C'), target}));
}

sim::Fault NotReadyRead(int nth) {
    return sim::CheckConditionOn(SCSI_OP_READ_BUFFER, -1, nth, SENSE_CODE(BECOMING_READY));
}

sim::Fault SlowRead(int nth, uint32_t ms) {
    sim::Fault f;
    f.nth = nth;
    f.action = sim::FaultAction::Slow;
    f.extraMs = ms;
    return f;
}

// Identification block reads after the tray close, and the pauses between them.
size_t ConfirmationReads() {
    size_t reads = 0;
    bool closed = false;
    for (const auto& c : sim::Commands()) {
        if (closed && c.cdb[0] == SCSI_OP_READ_BUFFER)
            ++reads;
        if (c.cdb[0] == SCSI_OP_START_STOP_UNIT && c.cdb[4] == kTrayClose)
            closed = true;
    }
    return reads;
}

TEST(ConfirmFirmware, RestartReportsAndSlowAnswersAreAskedAgainWithinBothBounds) {
    // NOT READY, each after 5 s: twenty pauses and twenty-one reads take 115 s, within
    // the two minutes, so the pause count is what ends the wait.
    std::vector<sim::Fault> twentySlowNotReady = {SlowRead(0, 5000)};
    for (int n = 1; n <= 20; ++n) twentySlowNotReady.push_back(NotReadyRead(n));
    struct Case {
        const char* name;
        std::vector<sim::Fault> faults;
        size_t reads;
        const char* text;
    } cases[] = {
        // UNIT ATTENTION (a restart, or the tray closing on a medium) means "ask again".
        {"restart report, then GOOD",
         {sim::CheckConditionOn(-1, -1, 1, SENSE_CODE(POWER_ON))},
         2,
         kSuccess},
        {"medium changed, then GOOD",
         {sim::CheckConditionOn(-1, -1, 1, SENSE_KEY_UNIT_ATTENTION, kMediumChangedAsc, 0)},
         2,
         kSuccess},
        // One NOT READY that took 54 s: the command's own time is not a pause.
        {"slow NOT READY, then GOOD", {SlowRead(1, 54000), NotReadyRead(1)}, 2, kSuccess},
        {"twenty slow NOT READY, then GOOD", twentySlowNotReady, 21, kSuccess},
        {"slow NOT READY for ever",
         {SlowRead(0, 5000), NotReadyRead(0)},
         21,
         MessageText(kMessageFailureConfirm)},
        // Every read NOT READY after 30 s: the two minutes end it after the read that
        // finishes past them (the 4th, at about 121.5 s), long before twenty pauses.
        {"NOT READY after 30 s, for ever",
         {SlowRead(0, 30000), NotReadyRead(0)},
         4,
         MessageText(kMessageFailureConfirm)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfirmingDrive(c.faults);
        OpenAndStartOnFirstTarget();
        EXPECT_EQ(ConfirmationReads(), c.reads);
        EXPECT_EQ(OwnBoxes(), std::vector<std::string>{c.text});
        EXPECT_EQ(OnlyAttemptNotOver(std::string(c.text) == kSuccess), "");
    }
}

// --- a commit whose answer is lost ---

TEST(LostCommitAnswer, ADriveThatTookTheCommitIsFollowedAndOneThatDidNotIsTold5) {
    struct Case {
        const char* name;
        sim::FaultAction action;
        uint32_t writeMs;  // the drive's write: 0 resets before the check
        const char* text;
    } cases[] = {
        {"carried out, still writing", sim::FaultAction::AnswerLost, 12000, kSuccess},
        {"carried out, already reset", sim::FaultAction::AnswerLost, 0, kSuccess},
        {"refused by the system, not carried out", sim::FaultAction::ControlFails, 12000,
         MessageText(kMessageFailureCommit)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DriveSpec target = Target('D');
        target.writeMs = c.writeMs;
        sim::Fault lost;
        lost.opcode = SCSI_OP_WRITE_BUFFER;
        lost.mode = BUFFER_MODE_COMMIT;
        lost.action = c.action;
        lost.error = SYS_ERROR_SEM_TIMEOUT;
        target.faults.push_back(lost);
        LoadWorld(World({Disk('C'), target}));
        OpenAndStartOnFirstTarget();

        // The executor's box for the failed call, then the attempt's own text.
        EXPECT_EQ(ErrorBoxes(), 1);
        EXPECT_EQ(OwnBoxes(), std::vector<std::string>{c.text});
        bool success = std::string(c.text) == kSuccess;
        EXPECT_EQ(sim::State('D').flashCount, success ? 1u : 0u);
        EXPECT_EQ(sim::FirmwareMemory('D') == TestImage(), success);
        // "#5." only for a drive that is not writing: it is still in download state,
        // tray open, and a new START may reach it.
        if (!success) {
            EXPECT_TRUE(sim::State('D').inDownload);
            EXPECT_FALSE(sim::State('D').writing);
        }
        // The check after the failed commit is one TEST UNIT READY.
        const auto& cmds = sim::Commands();
        size_t commit = 0;
        while (commit < cmds.size() && !IsCommit(cmds[commit])) ++commit;
        ASSERT_LT(commit + 1, cmds.size());
        EXPECT_TRUE(IsTestUnitReady(cmds[commit + 1]));
        EXPECT_EQ(OnlyAttemptNotOver(success), "");
    }
}

// --- one attempt, one program ---

TEST(OneAtATime, AStartDuringAnAttemptStartsNoSecondWorker) {
    LoadWorld("target-only");
    int nestedStarts = 0;
    Shell().onButtons = [&](bool enabled) {
        // The buttons are disabled, but a click may already be on its way.
        if (!enabled && nestedStarts++ == 0)
            DialogCommand(IDC_START);
    };
    OpenAndStartOnFirstTarget();
    EXPECT_EQ(Shell().workersStarted, 1);
    EXPECT_EQ(OwnBoxes(), std::vector<std::string>{kSuccess});
    EXPECT_EQ(sim::State('D').flashCount, 1u);
}

TEST(OneAtATime, ASecondCopyEndsBeforeAnyDriveCommandAndAnAbandonedLockIsFree) {
    using Lock = headless::State::Lock;
    struct Case {
        Lock lock;
        bool starts;
    } cases[] = {{Lock::Free, true}, {Lock::Abandoned, true}, {Lock::HeldByAnother, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.lock);
        LoadWorld("target-only");
        Shell().dialogOpen = false;  // the program has just started
        Shell().programLock = c.lock;
        EXPECT_EQ(ProgramMayStart(), c.starts);
        EXPECT_EQ(Shell().programLockTaken, c.starts);
        if (c.starts) {
            EXPECT_TRUE(Shell().boxes.empty());
            continue;
        }
        ASSERT_EQ(Shell().boxes.size(), 1u);
        EXPECT_EQ(Shell().boxes[0].text, kAnotherCopy);
        EXPECT_EQ(Shell().boxes[0].caption, "Error");
        EXPECT_EQ(Shell().boxes[0].kind, kBoxWarning);
        EXPECT_FALSE(Shell().boxes[0].owned);
        EXPECT_TRUE(sim::Trace().empty());
    }
}

}  // namespace

// The program's own waits. Virtual time moves only when the program pauses or
// when the simulated drive takes time for a command; so an attempt must take
// exactly the pauses that the drive's answers call for plus the drive's
// modelled command time. With a drive that answers at once, that is the pauses
// alone, and the progress pauses are the drive's write time rounded up to the
// poll period: the program adds no wait of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/support/test_support.h"
#include "update/update.h"

namespace {

constexpr uint64_t kTrayTryPauseMs = 1000;
constexpr uint64_t kProgressPauseMs = 500;
constexpr uint64_t kAfterResetPausesMs = 2 * 200;

bool IsWriteBuffer(const sim::Command& c, uint8_t mode) {
    return c.cdb[0] == SCSI_OP_WRITE_BUFFER && c.cdb[1] == mode;
}

// What the drive answered during an attempt, as far as the pauses depend on it.
struct Answers {
    int trayTriesWithoutOpenTray = 0;
    int progressReports = 0;
    bool reset = false;

    uint64_t PrescribedPausesMs() const {
        return trayTriesWithoutOpenTray * kTrayTryPauseMs + progressReports * kProgressPauseMs +
               (reset ? kAfterResetPausesMs : 0);
    }
};

// Reads the answers from the drive's side of the conversation, not from the
// pauses the program took.
Answers ReadAnswers(const std::vector<sim::Command>& commands) {
    enum { kQualifying, kTrayWait, kDownload, kFollowing, kDone } phase = kQualifying;
    Answers answers;
    for (const sim::Command& c : commands) {
        bool good = c.error == 0 && c.status == SCSI_STATUS_GOOD;
        switch (phase) {
            case kQualifying:
                if (c.cdb[0] == SCSI_OP_START_STOP_UNIT && c.cdb[4] == kTrayOpen && good)
                    phase = kTrayWait;
                break;
            case kTrayWait:
                if (IsWriteBuffer(c, BUFFER_MODE_PREPARE)) {
                    phase = kDownload;
                } else if (IsTestUnitReady(c)) {
                    if (!Answered(c, SENSE_CODE(READY_TO_FLASH)))
                        ++answers.trayTriesWithoutOpenTray;
                }
                break;
            case kDownload:
                if (IsWriteBuffer(c, BUFFER_MODE_COMMIT) && good)
                    phase = kFollowing;
                break;
            case kFollowing:
                if (!IsTestUnitReady(c))
                    break;
                if (Answered(c, SENSE_CODE(FLASH_IN_PROGRESS))) {
                    ++answers.progressReports;
                } else if (Answered(c, SENSE_CODE(DRIVE_RESET))) {
                    answers.reset = true;
                    phase = kDone;
                }
                break;
            case kDone:
                break;
        }
    }
    return answers;
}

sim::Fault NotReadyYet(int nth) {
    return sim::CheckConditionOn(SCSI_OP_TEST_UNIT_READY, -1, nth, SENSE_CODE(BECOMING_READY));
}

struct WaitCase {
    const char* name;
    const char* scenario;
    bool instant;
    uint32_t writeMs;
    int trayMisses;       // tray tries answered "becoming ready" before the open tray shows
    const char* lastBox;  // the attempt's outcome
    int64_t expectedMs;   // whole attempt on the virtual clock; -1: not fixed by the case
    int expectedTrayMisses;
};

const WaitCase kCases[] = {
    // 24 progress pauses cover the 12 s write exactly, then the two after the reset.
    {"instant, tray shown at once", "target-only", true, 12000, 0, MessageText(kMessageUpdated),
     12000 + 400, 0},
    {"instant, tray never shown", "no-tray-report", true, 12000, 0, MessageText(kMessageUpdated),
     5 * 1000 + 12000 + 400, 5},
    // A 7.25 s write is seen on 15 polls: 7.5 s of progress pauses.
    {"instant, tray shown on the third try", "target-only", true, 7250, 2,
     MessageText(kMessageUpdated), 2 * 1000 + 7500 + 400, 2},
    {"instant, commit refused", "commit-fails", true, 12000, 0, MessageText(kMessageFailureCommit),
     0, 0},
    {"instant, drive never resets", "never-resets", true, 12000, 0,
     MessageText(kMessageFailureFollow), -1, 0},
    {"modelled command times", "target-only", false, 12000, 0, MessageText(kMessageUpdated), -1, 0},
};

TEST(Waits, AnAttemptTakesThePrescribedPausesAndTheDrivesOwnTimeOnly) {
    for (const WaitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario;
        ASSERT_TRUE(sim::FindScenario(c.scenario, &scenario));
        for (sim::DriveSpec& drive : scenario.drives) {
            drive.instant = c.instant;
            drive.writeMs = c.writeMs;
            for (int i = 1; i <= c.trayMisses; ++i) {
                drive.faults.push_back(NotReadyYet(i));
            }
        }
        LoadWorld(scenario);
        InitDriveList();
        ASSERT_EQ(TargetCount, 1);

        uint64_t startMs = headless::Shell().nowMs;
        uint64_t modelledBefore = sim::ModelledMs();
        size_t commandsBefore = sim::Commands().size();
        DialogCommand(IDC_START);
        uint64_t attemptMs = headless::Shell().nowMs - startMs;
        uint64_t modelledMs = sim::ModelledMs() - modelledBefore;

        ASSERT_FALSE(headless::Shell().boxes.empty());
        EXPECT_EQ(headless::Shell().boxes.back().text, c.lastBox);
        Answers answers = ReadAnswers(std::vector<sim::Command>(
            sim::Commands().begin() + commandsBefore, sim::Commands().end()));
        EXPECT_EQ(answers.trayTriesWithoutOpenTray, c.expectedTrayMisses);

        EXPECT_EQ(attemptMs, answers.PrescribedPausesMs() + modelledMs);
        if (c.instant) {
            EXPECT_EQ(modelledMs, 0u);
        } else {
            EXPECT_GT(modelledMs, 0u);
        }
        if (answers.reset && c.instant) {
            uint64_t writeRoundedUp =
                (c.writeMs + kProgressPauseMs - 1) / kProgressPauseMs * kProgressPauseMs;
            EXPECT_EQ(answers.progressReports * kProgressPauseMs, writeRoundedUp);
        }
        if (c.expectedMs >= 0) {
            EXPECT_EQ(attemptMs, (uint64_t)c.expectedMs);
        }
    }
}

}  // namespace

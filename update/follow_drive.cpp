#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update_internal.h"

constexpr uint32_t kProgressPollMs = 500;
constexpr uint32_t kAfterResetMs = 200;

static bool SenseIsEmpty(const SenseRecord& sense) {
    for (uint8_t b : sense.bytes) {
        if (b != 0) return false;
    }
    return true;
}

bool FollowDriveUntilReset() {
    uint64_t lastAdvance = ShellTickMs();
    uint32_t mostWritten = 0;
    bool anyReport = false;
    int unreachable = 0;
    for (;;) {
        bool good = TestUnitReady();
        if (SenseIsFlashInProgress(LastSense)) {
            unreachable = 0;
            uint32_t written = SenseInformation(LastSense);
            if (!anyReport || written > mostWritten) {
                anyReport = true;
                mostWritten = written;
                lastAdvance = ShellTickMs();
            }
            ShellProgressPos(ProgressPosition(LastSense));
            ShellSleep(kProgressPollMs);
        } else if (SenseIsDriveReset(LastSense)) {
            ShellProgressPos(100);
            ShellSleep(kAfterResetMs);
            TestUnitReady();
            ShellSleep(kAfterResetMs);
            TestUnitReady();
            return true;
        } else if (!good && SenseIsEmpty(LastSense)) {
            // The poll did not reach the drive (the executor has shown its box). Only a
            // progress report clears the count: a drive that is unreachable on every
            // other poll and says nothing useful between would otherwise bring box
            // after box until the stall limit.
            if (++unreachable >= kFollowUnreachableLimit) return false;
        }
        if (ShellTickMs() - lastAdvance >= kFollowStallLimitMs) return false;
    }
}

#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update_internal.h"

constexpr uint32_t kProgressPollMs = 500;
constexpr uint32_t kAfterResetMs = 200;

bool FollowDriveUntilReset(bool answered) {
    uint64_t start = ShellTickMs();
    uint64_t lastAdvance = start;
    uint32_t mostWritten = 0;
    bool anyReport = false;
    int unreachable = 0;
    for (;;) {
        // The commit's own check may already hold the drive's first answer.
        if (!answered)
            TestUnitReady();
        answered = false;
        if (!LastCommandReachedDrive()) {
            // The executor has shown its box. Only a progress report clears the count:
            // a drive that is unreachable on every other poll and says nothing useful
            // between would otherwise bring box after box until the stall limit.
            if (++unreachable >= kFollowUnreachableLimit)
                return false;
        } else if (SenseIsFlashInProgress(LastSense)) {
            unreachable = 0;
            // Only a count that rises and stays within the image is progress: a counter
            // that runs past the image says nothing about the write.
            uint32_t written = SenseInformation(LastSense);
            bool rising = !anyReport || written > mostWritten;
            if (rising && written <= FW_IMAGE_SIZE) {
                anyReport = true;
                mostWritten = written;
                lastAdvance = ShellTickMs();
            }
            ShellProgressPos(ProgressPosition(LastSense));
            ShellSleep(kProgressPollMs);
        } else if (SenseIsDriveReset(LastSense)) {
            ShellStage(kStageDriveReset);
            ShellProgressPos(100);
            ShellSleep(kAfterResetMs);
            TestUnitReady();
            ShellSleep(kAfterResetMs);
            TestUnitReady();
            return true;
        } else if (LastScsiStatus() == SCSI_STATUS_BUSY ||
                   LastScsiStatus() == SCSI_STATUS_TASK_SET_FULL) {
            // The drive is there and asks to be asked later: polling at once would
            // spin at thousands of commands a second until the stall limit.
            ShellSleep(kProgressPollMs);
        }
        // Any other answer reached the drive: it is polled again at once, and the
        // stall limit bounds how long that goes on.
        uint64_t now = ShellTickMs();
        if (now - lastAdvance >= kFollowStallLimitMs)
            return false;
        // However the drive keeps reporting, the write has an end.
        if (now - start >= kFollowLimitMs)
            return false;
    }
}

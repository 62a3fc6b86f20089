#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update_internal.h"

constexpr uint32_t kProgressPollMs = 500;
constexpr uint32_t kAfterResetMs = 200;

bool FollowDriveUntilReset(bool answered) {
    uint64_t start = ShellTickMs();
    uint64_t lastAdvance = start;
    uint64_t lastHeard = start;  // the last progress report or BUSY: the drive is writing
    uint32_t mostWritten = 0;
    bool anyReport = false;
    bool wholeImageReported = false;
    int unreachable = 0;
    int quietPolls = 0;  // polls in a row answered with neither progress nor reset
    for (;;) {
        // The commit's own check may already hold the drive's first answer.
        if (!answered)
            TestUnitReady();
        answered = false;
        bool paused = false;
        if (!LastCommandReachedDrive()) {
            // The executor has shown its box. Only a progress report clears the count:
            // a drive that is unreachable on every other poll and says nothing useful
            // between would otherwise bring box after box until the stall limit.
            if (++unreachable >= kFollowUnreachableLimit)
                return false;
        } else if (SenseIsFlashInProgress(LastSense)) {
            unreachable = 0;
            quietPolls = 0;
            // Only a count that rises and stays within the image is progress: a counter
            // that runs past the image says nothing about the write.
            uint32_t written = SenseInformation(LastSense);
            bool rising = !anyReport || written > mostWritten;
            lastHeard = ShellTickMs();
            if (rising && written <= FW_IMAGE_SIZE) {
                anyReport = true;
                mostWritten = written;
                lastAdvance = lastHeard;
            }
            if (written >= FW_IMAGE_SIZE)
                wholeImageReported = true;
            ShellProgressPos(ProgressPosition(LastSense));
            ShellSleep(kProgressPollMs);
            paused = true;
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
            // spin at thousands of commands a second until the stall limit. A drive
            // that says so is still at work, not one that has reset unheard.
            lastHeard = ShellTickMs();
            ShellSleep(kProgressPollMs);
            paused = true;
        }
        uint64_t now = ShellTickMs();
        if (!paused) {
            // The drive reports its reset once. A drive that said the whole image was
            // written and has since said nothing of its write has reset, and that one
            // report was lost on its way: the confirmation asks it what it now runs.
            if (wholeImageReported && now - lastHeard >= kFollowResetUnheardMs) {
                ShellDebugOutput(
                    "\n FollowDriveUntilReset: The drive wrote the whole image and has not "
                    "reported its reset: it is asked which firmware it runs\n");
                ShellProgressPos(100);
                return true;
            }
            // Any other answer reached the drive or came from the system: a few are
            // polled again at once (a drive between two reports), then each poll waits,
            // so that the follow never spins whatever the drive answers.
            if (++quietPolls > kFollowQuickPolls) {
                ShellSleep(kFollowQuietPollMs);
                now = ShellTickMs();
            }
        }
        if (now - lastAdvance >= kFollowStallLimitMs)
            return false;
        // However the drive keeps reporting, the write has an end.
        if (now - start >= kFollowLimitMs)
            return false;
    }
}

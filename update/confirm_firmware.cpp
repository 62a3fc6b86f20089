#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update_internal.h"

// An answer that means "ask me again shortly": still starting its firmware (NOT READY),
// busy, or reporting its restart or the tray closing on a medium (UNIT ATTENTION).
static bool AskAgainLater() {
    if (LastScsiStatus() == SCSI_STATUS_BUSY || LastScsiStatus() == SCSI_STATUS_TASK_SET_FULL)
        return true;
    return SenseIsNotReady(LastSense) || SenseIsUnitAttention(LastSense);
}

// A reset alone does not show that the drive took the image: it may come back on
// its old firmware. Success is reported only when the drive itself says it runs
// the new one.
bool ConfirmNewFirmware() {
    ShellStage(kStageConfirming);
    uint64_t start = ShellTickMs();
    uint8_t raw[256 + kBufferAlignment];
    uint8_t* DriveInfoFromDrive = AlignForDevice(raw);
    if (InquiryDrive(DriveInfoFromDrive) && RevisionIsCurrent(DriveInfoFromDrive))
        return true;

    for (int pauses = 0;; ++pauses) {
        if (ReadDriveBuffer(BUFFER_MODE_DATA, 0, FW_INFO_OFFSET, ID_BLOCK_LENGTH,
                            DriveInfoFromDrive)) {
            return FamilyCodeIs(DriveInfoFromDrive, kCurrentFamily);
        }
        // Any other answer, or none, leaves the update unconfirmed.
        if (!AskAgainLater())
            return false;
        if (pauses >= kConfirmPauses || ShellTickMs() - start >= kConfirmWallLimitMs)
            return false;
        ShellSleep(kConfirmPollMs);
    }
}

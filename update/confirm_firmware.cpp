#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update_internal.h"

// A reset alone does not show that the drive took the image: it may come back on
// its old firmware. Success is reported only when the drive itself says it runs
// the new one.
bool ConfirmNewFirmware() {
    uint8_t raw[256 + kBufferAlignment];
    uint8_t* DriveInfoFromDrive = AlignForDevice(raw);
    if (InquiryDrive(DriveInfoFromDrive) && RevisionIsCurrent(DriveInfoFromDrive))
        return true;

    uint64_t start = ShellTickMs();
    for (;;) {
        if (ReadDriveBuffer(6, 0, FW_INFO_OFFSET, 256, DriveInfoFromDrive)) {
            return FamilyCodeIs(DriveInfoFromDrive, kCurrentFamily);
        }
        // Still starting its firmware, or busy: ask again shortly, within the bound.
        // Any other answer, or none, leaves the update unconfirmed.
        bool askLater = SenseIsNotReady(LastSense) || LastScsiStatus() == kScsiStatusBusy ||
                        LastScsiStatus() == kScsiStatusTaskSetFull;
        if (!askLater)
            return false;
        if (ShellTickMs() - start >= kConfirmReadyLimitMs)
            return false;
        ShellSleep(kConfirmPollMs);
    }
}

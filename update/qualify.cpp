#include <cstring>

#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update_internal.h"

bool QualifySelectedDrive(uint8_t* inquiry, AttemptStop* stop) {
    ShellStage(kStageQualifying);
    if (TargetCount == 0)
        return Stopped(stop, kMessageNoTargetDrive);

    // With no entry selected (text typed into the list's edit field) there is
    // no entry text to look at: the attempt is refused like any non-target.
    char CurrentDriveModelName[256];
    int selected = ShellListSelection();
    if (selected < 0 ||
        !ShellListText(selected, CurrentDriveModelName, sizeof(CurrentDriveModelName))) {
        return Stopped(stop, kMessageNotTargetDrive);
    }
    if (strstr(CurrentDriveModelName, TargetIdString) == nullptr) {
        return Stopped(stop, kMessageNotTargetDrive);
    }

    int index = DriveEntryIndex(CurrentDriveModelName);
    if (index < 0)
        return Stopped(stop, kMessageNotTargetDrive);
    SelectedDrive = (DriveIndex)index;

    uint8_t raw[256 + kBufferAlignment];
    uint8_t* DriveInfoFromDrive = AlignForDevice(raw);
    // The answer is kept for the last check before the flash, which may depend on who
    // the drive says it is: what the drive did not return reads as zero, never as
    // what an earlier call left on the stack.
    static_assert(kFlashInquiryLength == INQUIRY_LENGTH, "the whole INQUIRY answer is kept");
    memset(inquiry, 0, kFlashInquiryLength);
    memset(DriveInfoFromDrive, 0, INQUIRY_LENGTH);
    if (InquiryDrive(DriveInfoFromDrive))
        memcpy(inquiry, DriveInfoFromDrive, kFlashInquiryLength);
    if (RevisionIsCurrent(DriveInfoFromDrive))
        return Stopped(stop, kMessageUpToDate);

    if (!ReadDriveBuffer(BUFFER_MODE_DATA, 0, FW_INFO_OFFSET, ID_BLOCK_LENGTH,
                         DriveInfoFromDrive)) {
        return Stopped(stop, kMessageFailureIdentify);
    }
    if (FamilyCodeIs(DriveInfoFromDrive, kCurrentFamily))
        return Stopped(stop, kMessageUpToDate);
    if (!FamilyCodeIs(DriveInfoFromDrive, kOldFamily)) {
        return Stopped(stop, kMessageNoChangeNeeded);
    }
    return true;
}

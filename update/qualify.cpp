#include <cstring>

#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update.h"
#include "update/update_internal.h"

static const char kNotTarget[] = "The selected drive is not target drive.";
static const char kUpToDate[] = "Your optical drive firmware is up to date";

// The first character of the revision is "E" on current firmware.
bool RevisionIsCurrent(const uint8_t* inquiry) {
    return inquiry[INQUIRY_REVISION_OFFSET] == 'E';
}

// The family code: three characters in the identification block.
bool FamilyCodeIs(const uint8_t* block, const char* family) {
    char tmp[4];
    memcpy(tmp, block + ID_BLOCK_FAMILY_OFFSET, 3);
    tmp[3] = 0;
    return strcmp(tmp, family) == 0;
}

uint32_t UpdateThread(void*) {
    if (TargetCount == 0)
        return StopAttempt("There is no target drive.", kBoxWarning);

    // With no entry selected (text typed into the list's edit field) there is
    // no entry text to look at: the attempt is refused like any non-target.
    char CurrentDriveModelName[256];
    int selected = ShellListSelection();
    if (selected < 0 ||
        !ShellListText(selected, CurrentDriveModelName, sizeof(CurrentDriveModelName))) {
        return StopAttempt(kNotTarget, kBoxWarning);
    }
    if (strstr(CurrentDriveModelName, TargetIdString) == nullptr) {
        return StopAttempt(kNotTarget, kBoxWarning);
    }

    // Entries begin with their one-digit drive index.
    char tmp[256];
    tmp[0] = CurrentDriveModelName[0];
    tmp[1] = 0;
    if (tmp[0] < '0' || tmp[0] >= '0' + kMaxDrives)
        return StopAttempt(kNotTarget, kBoxWarning);
    SelectedDrive = (DriveIndex)(tmp[0] - '0');

    uint8_t raw[256 + kBufferAlignment];
    uint8_t* DriveInfoFromDrive = AlignForDevice(raw);
    // The answer is kept for the last check before the flash, which may depend on who
    // the drive says it is: what the drive did not return reads as zero, never as
    // what an earlier call left on the stack.
    static_assert(kFlashInquiryLength == INQUIRY_LENGTH, "the whole INQUIRY answer is kept");
    uint8_t inquiry[kFlashInquiryLength] = {};
    memset(DriveInfoFromDrive, 0, INQUIRY_LENGTH);
    if (InquiryDrive(DriveInfoFromDrive))
        memcpy(inquiry, DriveInfoFromDrive, sizeof(inquiry));
    if (RevisionIsCurrent(DriveInfoFromDrive))
        return StopAttempt(kUpToDate, kBoxWarning);

    if (!ReadDriveBuffer(BUFFER_MODE_DATA, 0, FW_INFO_OFFSET, ID_BLOCK_LENGTH,
                         DriveInfoFromDrive)) {
        return StopAttempt("Updating Failure #1.", kBoxError);
    }
    if (FamilyCodeIs(DriveInfoFromDrive, kCurrentFamily))
        return StopAttempt(kUpToDate, kBoxWarning);
    if (!FamilyCodeIs(DriveInfoFromDrive, kOldFamily)) {
        return StopAttempt("This drive does not need any FW changes.", kBoxWarning);
    }
    return FlashSelectedDrive(inquiry);
}

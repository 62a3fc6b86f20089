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

// Ends the attempt with its message; the drive does not qualify.
static bool Refuse(const char* text, BoxKind kind) {
    StopAttempt(text, kind);
    return false;
}

bool QualifySelectedDrive() {
    if (TargetCount == 0)
        return Refuse("There is no target drive.", kBoxWarning);

    // With no entry selected (text typed into the list's edit field) there is
    // no entry text to look at: the attempt is refused like any non-target.
    char CurrentDriveModelName[256];
    int selected = ShellListSelection();
    if (selected < 0 ||
        !ShellListText(selected, CurrentDriveModelName, sizeof(CurrentDriveModelName))) {
        return Refuse(kNotTarget, kBoxWarning);
    }
    if (strstr(CurrentDriveModelName, TargetIdString) == nullptr) {
        return Refuse(kNotTarget, kBoxWarning);
    }

    // Entries begin with their one-digit drive index.
    char tmp[256];
    tmp[0] = CurrentDriveModelName[0];
    tmp[1] = 0;
    if (tmp[0] < '0' || tmp[0] >= '0' + kMaxDrives)
        return Refuse(kNotTarget, kBoxWarning);
    SelectedDrive = (DriveIndex)(tmp[0] - '0');

    uint8_t raw[256 + kBufferAlignment];
    uint8_t* DriveInfoFromDrive = AlignForDevice(raw);
    InquiryDrive(DriveInfoFromDrive);
    if (RevisionIsCurrent(DriveInfoFromDrive))
        return Refuse(kUpToDate, kBoxWarning);

    if (!ReadDriveBuffer(BUFFER_MODE_DATA, 0, FW_INFO_OFFSET, ID_BLOCK_LENGTH,
                         DriveInfoFromDrive)) {
        return Refuse("Updating Failure #1.", kBoxError);
    }
    if (FamilyCodeIs(DriveInfoFromDrive, kCurrentFamily))
        return Refuse(kUpToDate, kBoxWarning);
    if (!FamilyCodeIs(DriveInfoFromDrive, kOldFamily)) {
        return Refuse("This drive does not need any FW changes.", kBoxWarning);
    }
    return true;
}

uint32_t UpdateThread(void*) {
    if (!QualifySelectedDrive())
        return 0;
    return FlashSelectedDrive();
}

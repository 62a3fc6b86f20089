/*
 * Rebuilds the drive list in drive-index order, counting the entries whose formatted text contains
 * the target id.
 */
#include <cstdio>
#include <cstring>

#include "app/dialog.h"
#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update.h"

void InitDriveList() {
    DialogOpened();
    TargetCount = 0;
    int8_t count = EnumOpticalDrives();
    ShellListReset();
    for (int i = 0; i < count; ++i) {
        char szTemp[128] = {0};
        GetDeviceName((DriveIndex)i, szTemp);
        char str[128];
        FormatDriveEntry(i, szTemp, str, sizeof(str));
        ShellListAdd(str);
        if (strstr(str, TargetIdString) != nullptr)
            ++TargetCount;
    }
    // Also runs when no drive was found, so SelectedDrive is 0 even with an empty list.
    ShellListSelect(0);
    SelectedDrive = 0;
    ShellProgressRange(0, 100);
}

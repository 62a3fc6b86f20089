#include <cstdio>
#include <cstring>

#include "drive/drive.h"
#include "drive/drive_internal.h"
#include "platform/device.h"
#include "platform/shell.h"

int8_t EnumOpticalDrives() {
    memset(DriveTable, 0, sizeof(DriveTable));
    int8_t count = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        char driveRootDir[10] = {0};
        snprintf(driveRootDir, sizeof(driveRootDir), "%c:\\", letter);
        if (!DeviceIsOptical(driveRootDir))
            continue;
        if (count == kMaxDrives) {
            // The table and the one-digit list index hold eight drives.
            ShellDebugOutput(
                "\n EnumOpticalDrives: more than 8 optical drives, the rest are not listed\n");
            break;
        }
        DriveTable[count++] = letter;
    }
    return count;
}

void GetDeviceName(DriveIndex drive, char* name) {
    uint8_t raw[200 + kBufferAlignment];
    uint8_t* buffer = AlignForDevice(raw);
    memset(buffer, 0, 200);
    memset(name, 0, 4);

    // A block of its own, not SendCommand's: a 6-byte command that leaves LastSense
    // to the update.
    const uint8_t cdb[6] = {SCSI_OP_INQUIRY, 0, 0, 0, INQUIRY_NAMING_LENGTH, 0};
    PassThroughBlock sptwb;
    FillRequestBlock(&sptwb, cdb, sizeof(cdb), buffer, INQUIRY_NAMING_LENGTH, kScsiDataIn,
                     kNamingTimeout);

    if (!ExecATAPICommand(drive, &sptwb))
        return;
    if (sptwb.sptd.ScsiStatus != SCSI_STATUS_GOOD) {
        ShellDebugOutput("\n GetDeviceName: Command complete with error\n");
        return;
    }
    // Its first byte tells what kind of device answered (the command line's list
    // and its check for an optical drive).
    ShellDriveNamed(buffer[0]);
    memcpy(name, buffer + INQUIRY_VENDOR_OFFSET, INQUIRY_IDENTITY_LENGTH);
    name[INQUIRY_IDENTITY_LENGTH] = 0;
}

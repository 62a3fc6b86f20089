// Shows what the system hands back in the pass-through request block: sends three
// commands to a drive through IOCTL_SCSI_PASS_THROUGH_DIRECT, the way the updater
// builds its block, and prints per command the returned byte count, ScsiStatus,
// DataTransferLength, SenseInfoLength and the sense area.
//
//   request_block_probe \\.\E:
//
// The sense area is filled with 0xEE before each call, so bytes the system leaves
// alone show as EE.
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "drive/protocol.h"

namespace {

struct Block {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;
    UCHAR sense[32];
};

struct Probe {
    const char* name;
    UCHAR cdbLength;
    UCHAR cdb[12];
    ULONG length;
    ULONG timeout;
};

const Probe kProbes[] = {
    // The list's naming INQUIRY: 192 bytes asked for, the drive has 96.
    {"inquiry",
     6,
     {SCSI_OP_INQUIRY, 0, 0, 0, INQUIRY_NAMING_LENGTH},
     INQUIRY_NAMING_LENGTH,
     kNamingTimeout},
    // The identification block: all 256 bytes asked for come back.
    {"read-buffer",
     12,
     {SCSI_OP_READ_BUFFER, BUFFER_MODE_DATA, 0, (FW_INFO_OFFSET >> 16) & 0xFF,
      (FW_INFO_OFFSET >> 8) & 0xFF, FW_INFO_OFFSET & 0xFF, 0, ID_BLOCK_LENGTH >> 8,
      ID_BLOCK_LENGTH & 0xFF},
     ID_BLOCK_LENGTH,
     kLongTimeout},
    // TEST UNIT READY with the tray closed: CHECK CONDITION, sense "tray closed".
    {"test-unit-ready", 12, {SCSI_OP_TEST_UNIT_READY}, 0, kShortTimeout},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: request_block_probe \\\\.\\E:\n");
        return 2;
    }
    HANDLE device =
        CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (device == INVALID_HANDLE_VALUE) {
        std::printf("open: error %lu\n", GetLastError());
        return 1;
    }
    static UCHAR data[4096];
    for (const Probe& probe : kProbes) {
        Block block;
        std::memset(&block, 0, sizeof block);
        std::memset(block.sense, 0xEE, sizeof block.sense);
        block.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
        block.sptd.CdbLength = probe.cdbLength;
        block.sptd.SenseInfoLength = 24;
        block.sptd.DataIn = SCSI_IOCTL_DATA_IN;
        block.sptd.DataTransferLength = probe.length;
        block.sptd.TimeOutValue = probe.timeout;
        block.sptd.DataBuffer = probe.length ? data : NULL;
        block.sptd.SenseInfoOffset = offsetof(Block, sense);
        std::memcpy(block.sptd.Cdb, probe.cdb, sizeof probe.cdb);
        DWORD returned = 0xFFFFFFFF;
        BOOL ok = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block,
                                  &block, sizeof block, &returned, NULL);
        if (!ok) {
            std::printf("%s: error %lu\n", probe.name, GetLastError());
            continue;
        }
        std::printf("%s: returned=%lu status=%02X length=%lu senselen=%u sense=", probe.name,
                    returned, block.sptd.ScsiStatus, block.sptd.DataTransferLength,
                    block.sptd.SenseInfoLength);
        for (int i = 0; i < 24; ++i) std::printf("%02X", block.sense[i]);
        std::printf("\n");
    }
    std::printf("block: header=%u sense-offset=%u size=%u\n",
                (unsigned)sizeof(SCSI_PASS_THROUGH_DIRECT), (unsigned)offsetof(Block, sense),
                (unsigned)sizeof(Block));
    CloseHandle(device);
    return 0;
}

// The request block handed to the system for one SCSI pass-through command: the
// device seam's interface format (drive access fills it, the device half hands it
// on). It is both the input and the output buffer of the control call: the
// platform's SCSI_PASS_THROUGH_DIRECT record, filler, then the sense area. Offsets
// and the length come from the compiler, so the block is right for 32-bit (80
// bytes, sense at 48) and 64-bit programs alike.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t kScsiDataOut = 0;  // SCSI_IOCTL_DATA_OUT
constexpr uint8_t kScsiDataIn = 1;   // SCSI_IOCTL_DATA_IN
constexpr uint8_t kSenseLength = 24;

// Member for member the platform's SCSI_PASS_THROUGH_DIRECT (ULONG is 32 bits).
struct ScsiPassThroughDirect {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    void* DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

struct PassThroughBlock {
    ScsiPassThroughDirect sptd;
    uint32_t Filler;
    uint8_t SenseBuffer[32];
};

constexpr uint32_t kPassThroughLength = sizeof(ScsiPassThroughDirect);
constexpr uint32_t kSenseInfoOffset = offsetof(PassThroughBlock, SenseBuffer);
constexpr uint32_t kPassThroughBlockSize = sizeof(PassThroughBlock);

#if defined(_WIN32) && !defined(_WIN64)
static_assert(kPassThroughLength == 44, "32-bit SCSI_PASS_THROUGH_DIRECT is 44 bytes");
static_assert(kSenseInfoOffset == 48, "32-bit request block has its sense area at 48");
static_assert(kPassThroughBlockSize == 80, "32-bit request block is 80 bytes");
#endif

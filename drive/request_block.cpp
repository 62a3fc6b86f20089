/*
 * Fills the block that carries one SCSI command to the drive: its CDB, data buffer, direction,
 * time-out and the place for sense data.
 */
#include <cstring>

#include "drive/drive_internal.h"

void FillRequestBlock(PassThroughBlock* block, const uint8_t* cdb, uint8_t cdbLength, void* data,
                      uint32_t length, uint8_t dataIn, uint8_t timeout) {
    // Fields not set below, and CDB bytes past cdbLength, stay zero.
    memset(block, 0, sizeof(*block));
    ScsiPassThroughDirect& sptd = block->sptd;
    sptd.Length = (uint16_t)kPassThroughLength;
    sptd.CdbLength = cdbLength;
    sptd.SenseInfoLength = kSenseLength;
    sptd.SenseInfoOffset = kSenseInfoOffset;
    sptd.DataIn = dataIn == kScsiDataIn ? kScsiDataIn : kScsiDataOut;
    sptd.DataTransferLength = length;
    sptd.TimeOutValue = timeout;
    // A command that moves no data goes without a buffer.
    sptd.DataBuffer = length != 0 ? data : nullptr;
    memcpy(sptd.Cdb, cdb, cdbLength);
}

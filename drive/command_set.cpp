/*
 * Each routine here zeroes a 12-byte CDB, fills in the bytes its command needs and hands it to
 * SendCommand for SelectedDrive, which must be set beforehand. False means that the command did
 * not reach the drive or that it ended with a status other than GOOD. LastCommandReachedDrive
 * tells the two apart, and LastSense has the drive's sense data in the second case.
 */
#include "drive/drive.h"

bool InquiryDrive(uint8_t* buffer) {
    uint8_t byCDB[12] = {0};
    byCDB[0] = SCSI_OP_INQUIRY;
    byCDB[4] = INQUIRY_LENGTH;
    return SendCommand(SelectedDrive, byCDB, buffer, INQUIRY_LENGTH, kScsiDataIn, kShortTimeout);
}

static bool BufferCommand(uint8_t opcode, uint8_t mode, uint8_t bufferId, uint32_t offset,
                          uint32_t length, uint8_t* buffer, uint8_t dataIn) {
    uint8_t byCDB[12] = {0};
    byCDB[0] = opcode;
    byCDB[1] = mode;
    byCDB[2] = bufferId;
    // Both CDB fields are 24 bits wide, so offset and length must stay below 0x1000000.
    PutBigEndian24(&byCDB[3], offset);
    PutBigEndian24(&byCDB[6], length);
    return SendCommand(SelectedDrive, byCDB, buffer, length, dataIn, kLongTimeout);
}

bool ReadDriveBuffer(uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t length,
                     uint8_t* buffer) {
    return BufferCommand(SCSI_OP_READ_BUFFER, mode, bufferId, offset, length, buffer, kScsiDataIn);
}

bool WriteDriveBuffer(uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t length,
                      uint8_t* buffer) {
    return BufferCommand(SCSI_OP_WRITE_BUFFER, mode, bufferId, offset, length, buffer,
                         kScsiDataOut);
}

bool PrepareDownload() {
    uint8_t byCDB[12] = {0};
    byCDB[0] = SCSI_OP_WRITE_BUFFER;
    byCDB[1] = BUFFER_MODE_PREPARE;
    byCDB[9] = kPrepareDownloadValue;
    return SendCommand(SelectedDrive, byCDB, nullptr, 0, kScsiDataOut, kLongTimeout);
}

bool CommitDownload() {
    uint8_t byCDB[12] = {0};
    byCDB[0] = SCSI_OP_WRITE_BUFFER;
    byCDB[1] = BUFFER_MODE_COMMIT;
    // High byte first: a value of 0x1234 would give 0x12 here and 0x34 in byte 11.
    byCDB[10] = (uint8_t)(kCommitDownloadValue >> 8);
    byCDB[11] = (uint8_t)kCommitDownloadValue;
    return SendCommand(SelectedDrive, byCDB, nullptr, 0, kScsiDataOut, kLongTimeout);
}

bool TestUnitReady() {
    uint8_t byCDB[12] = {0};
    byCDB[0] = SCSI_OP_TEST_UNIT_READY;
    // With length 0, SendCommand does not clear the buffer, so the null pointer is never written
    // through.
    return SendCommand(SelectedDrive, byCDB, nullptr, 0, kScsiDataIn, kShortTimeout);
}

bool StartStopUnit(uint8_t op) {
    uint8_t byCDB[12] = {0};
    byCDB[0] = SCSI_OP_START_STOP_UNIT;
    byCDB[4] = op;
    return SendCommand(SelectedDrive, byCDB, nullptr, 0, kScsiDataIn, kLongTimeout);
}

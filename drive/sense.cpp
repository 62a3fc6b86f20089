#include "drive/drive.h"

static bool SenseIs(const SenseRecord& sense, uint8_t key, uint8_t asc, uint8_t ascq) {
    // Byte 2 is compared whole: a flag bit beside the key is a different answer.
    return sense.bytes[2] == key && sense.bytes[12] == asc && sense.bytes[13] == ascq;
}

bool SenseIsReadyToFlash(const SenseRecord& sense) { return SenseIs(sense, 0x02, 0x3A, 0x02); }

bool SenseIsFlashInProgress(const SenseRecord& sense) { return SenseIs(sense, 0x02, 0x04, 0x08); }

bool SenseIsDriveReset(const SenseRecord& sense) { return SenseIs(sense, 0x06, 0x29, 0x00); }

bool SenseIsNotReady(const SenseRecord& sense) {
    return sense.bytes[2] == 0x02;
}

uint32_t SenseInformation(const SenseRecord& sense) {
    return ((uint32_t)sense.bytes[3] << 24) | ((uint32_t)sense.bytes[4] << 16) |
           ((uint32_t)sense.bytes[5] << 8) | (uint32_t)sense.bytes[6];
}

uint8_t ProgressPosition(const SenseRecord& sense) {
    uint32_t written = SenseInformation(sense);
    // A report beyond the image would wrap around on the bar; it means "all written".
    if (written >= FW_IMAGE_SIZE) return 100;
    return (uint8_t)(int32_t)((double)written / (double)FW_IMAGE_SIZE * 100.0);
}

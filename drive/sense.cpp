#include "drive/drive.h"

static bool SenseIs(const SenseRecord& sense, uint8_t key, uint8_t asc, uint8_t ascq) {
    return FixedSenseIs(sense.bytes, key, asc, ascq) != 0;
}

bool SenseIsReadyToFlash(const SenseRecord& sense) {
    return SenseIs(sense, SENSE_CODE(READY_TO_FLASH));
}

bool SenseIsFlashInProgress(const SenseRecord& sense) {
    return SenseIs(sense, SENSE_CODE(FLASH_IN_PROGRESS));
}

bool SenseIsDriveReset(const SenseRecord& sense) {
    return SenseIs(sense, SENSE_CODE(DRIVE_RESET));
}

bool SenseIsNotReady(const SenseRecord& sense) {
    return sense.bytes[SENSE_FIXED_KEY_BYTE] == SENSE_KEY_NOT_READY;
}

bool SenseIsUnitAttention(const SenseRecord& sense) {
    return sense.bytes[SENSE_FIXED_KEY_BYTE] == SENSE_KEY_UNIT_ATTENTION;
}

uint32_t SenseInformation(const SenseRecord& sense) {
    return FixedSenseInformation(sense.bytes);
}

uint8_t ProgressPosition(const SenseRecord& sense) {
    uint32_t written = SenseInformation(sense);
    // A report beyond the image would wrap around on the bar; it means "all written".
    if (written >= FW_IMAGE_SIZE)
        return 100;
    return (uint8_t)FlashPercentOf(written);
}

/*
 * Turns the sense data a drive returns into yes-or-no answers, a progress figure and readable
 * text. The condition tests and the progress figure read the bytes at their fixed-format places,
 * while DescribeSense goes through SenseFieldsOf, which also takes the descriptor format. No state
 * is kept between calls.
 */
#include <cstdio>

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

// Looks at the key alone, so it also holds for the ready-to-flash and flash-in-progress
// conditions; test those first where the difference matters.
bool SenseIsNotReady(const SenseRecord& sense) {
    return sense.bytes[SENSE_FIXED_KEY_BYTE] == SENSE_KEY_NOT_READY;
}

bool SenseIsUnitAttention(const SenseRecord& sense) {
    return sense.bytes[SENSE_FIXED_KEY_BYTE] == SENSE_KEY_UNIT_ATTENTION;
}

uint32_t SenseInformation(const SenseRecord& sense) {
    return FixedSenseInformation(sense.bytes);
}

// Rounds down: 1048576 of the 2097152 bytes give 50, and one byte short of the whole image still
// gives 99.
uint8_t ProgressPosition(const SenseRecord& sense) {
    uint32_t written = SenseInformation(sense);
    // A report beyond the image would wrap around on the bar; it means "all written".
    if (written >= FW_IMAGE_SIZE)
        return 100;
    return (uint8_t)FlashPercentOf(written);
}

namespace {

// The sense keys by their number (the low four bits of the key's byte).
const char* const kSenseKeys[16] = {
    "No Sense",       "Recovered Error", "Not Ready",      "Medium Error",
    "Hardware Error", "Illegal Request", "Unit Attention", "Data Protect",
    "Blank Check",    "Vendor Specific", "Copy Aborted",   "Aborted Command",
    "Reserved (0Bh)", "Volume Overflow", "Miscompare",     "Completed",
};
// The names are found by position; this pins two of the protocol's keys to their places in the
// table.
static_assert(SENSE_KEY_ILLEGAL_REQUEST == 5 && SENSE_KEY_UNIT_ATTENTION == 6, "key names");

struct AdditionalSense {
    uint8_t asc, ascq;
    const char* meaning;
};

// The additional sense codes the drive answers with (drive/protocol.h).
const AdditionalSense kAdditionalSense[] = {
    {SENSE_BECOMING_READY_ASC, SENSE_BECOMING_READY_ASCQ, "becoming ready"},
    {SENSE_FLASH_IN_PROGRESS_ASC, SENSE_FLASH_IN_PROGRESS_ASCQ, "long write in progress"},
    {SENSE_INVALID_OPCODE_ASC, SENSE_INVALID_OPCODE_ASCQ, "invalid command operation code"},
    {SENSE_INVALID_FIELD_ASC, SENSE_INVALID_FIELD_ASCQ, "invalid field in CDB"},
    {SENSE_DRIVE_RESET_ASC, SENSE_DRIVE_RESET_ASCQ, "power on or reset occurred"},
    {SENSE_SEQUENCE_ERROR_ASC, SENSE_SEQUENCE_ERROR_ASCQ, "command sequence error"},
    {SENSE_TRAY_CLOSED_ASC, SENSE_TRAY_CLOSED_ASCQ, "medium not present, tray closed"},
    {SENSE_READY_TO_FLASH_ASC, SENSE_READY_TO_FLASH_ASCQ, "medium not present, tray open"},
    {SENSE_INTERNAL_FAILURE_ASC, SENSE_INTERNAL_FAILURE_ASCQ, "internal target failure"},
    {SENSE_REMOVAL_PREVENTED_ASC, SENSE_REMOVAL_PREVENTED_ASCQ, "medium removal prevented"},
};

}  // namespace

SenseFields SenseFieldsOf(const uint8_t* sense) {
    // The top bit is not part of the response code, so 0xF0 reads as 0x70. Any code that is not a
    // descriptor one is read as fixed format.
    uint8_t response = sense[0] & 0x7F;
    // Descriptor format: key, ASC and ASCQ in bytes 1 to 3.
    if (response == SENSE_RESPONSE_DESCRIPTOR || response == SENSE_RESPONSE_DESCRIPTOR + 1)
        return SenseFields{sense[1], sense[2], sense[3]};
    return SenseFields{sense[SENSE_FIXED_KEY_BYTE], sense[SENSE_FIXED_ASC_BYTE],
                       sense[SENSE_FIXED_ASCQ_BYTE]};
}

// The meaning is looked up by ASC and ASCQ without the key. Key 02 with 3A/02 gives "Not Ready:
// medium not present, tray open (02/3A/02)"; an unlisted pair gives the key's name and the
// numbers.
void DescribeSense(const uint8_t* sense, char* text, size_t size) {
    SenseFields code = SenseFieldsOf(sense);
    const char* meaning = nullptr;
    for (const AdditionalSense& known : kAdditionalSense) {
        if (known.asc == code.asc && known.ascq == code.ascq)
            meaning = known.meaning;
    }
    // The mask keeps the index within the 16 names when flag bits are set; the printed number
    // keeps the whole byte.
    const char* key = kSenseKeys[code.key & 0x0F];
    if (meaning != nullptr) {
        snprintf(text, size, "%s: %s (%02X/%02X/%02X)", key, meaning, code.key, code.asc,
                 code.ascq);
    } else {
        snprintf(text, size, "%s (%02X/%02X/%02X)", key, code.key, code.asc, code.ascq);
    }
}

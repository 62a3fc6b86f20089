// Drive protocol names that only the tests use: a command the updater never sends,
// sense keys and conditions the product never looks for, and a flag bit beside the
// key that makes a known condition a different answer. The names the product and
// the drive stand-ins share are in drive/protocol.h.
#pragma once
#include <cstdint>

#include "drive/protocol.h"

// READ(10): the simulated drives refuse it as an unknown command.
#define SCSI_OP_READ_10 0x28

#define SENSE_KEY_NO_SENSE 0x00
#define SENSE_KEY_MEDIUM_ERROR 0x03
#define SENSE_KEY_ABORTED_COMMAND 0x0B

// A flag bit of byte 2 beside the key: a key with it set is a different answer.
#define SENSE_FLAG_FILEMARK 0x80

// Power on occurred: a reset report other than the one the update waits for.
#define SENSE_POWER_ON_KEY SENSE_KEY_UNIT_ATTENTION
#define SENSE_POWER_ON_ASC 0x29
#define SENSE_POWER_ON_ASCQ 0x01
// All zero: no sense to report.
#define SENSE_NONE_KEY SENSE_KEY_NO_SENSE
#define SENSE_NONE_ASC 0x00
#define SENSE_NONE_ASCQ 0x00

// A sense condition as one value: SenseCode c = {SENSE_CODE(DRIVE_RESET)}.
struct SenseCode {
    uint8_t key;
    uint8_t asc;
    uint8_t ascq;
};

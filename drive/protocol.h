/* The drive protocol in one place: the commands the updater sends with their vendor
 * values and time-outs, the answers the drive gives, where the identity and the
 * family code sit in what it returns, and the image layout. The product, the
 * simulated drives, the e2e drive and the tests all take their numbers from here.
 *
 * Plain C (enumerations, macros and static inline functions), so that C code can
 * include it as well as C++. */
#ifndef DRIVE_PROTOCOL_H
#define DRIVE_PROTOCOL_H

#include <stdint.h>

/* --- operation codes (CDB byte 0) --- */
#define SCSI_OP_TEST_UNIT_READY 0x00
#define SCSI_OP_INQUIRY 0x12
#define SCSI_OP_START_STOP_UNIT 0x1B
#define SCSI_OP_WRITE_BUFFER 0x3B
#define SCSI_OP_READ_BUFFER 0x3C

/* START STOP UNIT operation (CDB byte 4): LoEj set, Start clear ejects the tray,
 * both set loads it. */
enum { kTrayOpen = 0x02, kTrayClose = 0x03 };

/* WRITE BUFFER / READ BUFFER mode (CDB byte 1): the download is a prepare, the image
 * in data chunks, then a commit; the identification block is read in data mode. */
#define BUFFER_MODE_PREPARE 0x01
#define BUFFER_MODE_DATA 0x06
#define BUFFER_MODE_COMMIT 0x07

/* Vendor values the drive's firmware fixes for the download commands: the prepare
 * value goes into CDB byte 9, the commit value into bytes 10 and 11 (high byte first). */
enum { kPrepareDownloadValue = 0xA5, kCommitDownloadValue = 0x5AC3 };

/* Time-outs, seconds: INQUIRY and TEST UNIT READY take the short one, the buffer
 * commands and the tray the long one, the drive list's naming INQUIRY its own. */
enum { kShortTimeout = 5, kLongTimeout = 60, kNamingTimeout = 2 };

/* INQUIRY allocation lengths: the standard answer the update reads, and the longer
 * request the drive list names a drive with. */
#define INQUIRY_LENGTH 96
#define INQUIRY_NAMING_LENGTH 192

/* --- SCSI status of a command that reached the drive --- */
#define SCSI_STATUS_GOOD 0x00
#define SCSI_STATUS_CHECK_CONDITION 0x02
#define SCSI_STATUS_BUSY 0x08
#define SCSI_STATUS_RESERVATION_CONFLICT 0x18
#define SCSI_STATUS_TASK_SET_FULL 0x28

/* --- sense data --- */
/* Response codes (byte 0): current error, fixed or descriptor format. */
#define SENSE_RESPONSE_FIXED 0x70
#define SENSE_RESPONSE_DESCRIPTOR 0x72

/* Fixed format: the key in the low bits of byte 2 (flag bits above it), the
 * information field in bytes 3 to 6 (big-endian), the additional length in byte 7,
 * ASC and ASCQ in bytes 12 and 13; 18 bytes in all. */
#define SENSE_FIXED_KEY_BYTE 2
#define SENSE_FIXED_INFORMATION_BYTE 3
#define SENSE_FIXED_ADDITIONAL_LENGTH_BYTE 7
#define SENSE_FIXED_ASC_BYTE 12
#define SENSE_FIXED_ASCQ_BYTE 13
#define SENSE_FIXED_LENGTH 18

/* Sense keys. */
#define SENSE_KEY_NOT_READY 0x02
#define SENSE_KEY_HARDWARE_ERROR 0x04
#define SENSE_KEY_ILLEGAL_REQUEST 0x05
#define SENSE_KEY_UNIT_ATTENTION 0x06

/* Sense conditions as key, ASC and ASCQ. SENSE_CODE(NAME) gives the three values in
 * that order, for argument lists and initializers: Check(SENSE_CODE(DRIVE_RESET)). */
#define SENSE_CODE(name) SENSE_##name##_KEY, SENSE_##name##_ASC, SENSE_##name##_ASCQ

/* The three the update follows the drive by. */
/* Medium not present, tray open: the drive is ready to take its firmware. */
#define SENSE_READY_TO_FLASH_KEY SENSE_KEY_NOT_READY
#define SENSE_READY_TO_FLASH_ASC 0x3A
#define SENSE_READY_TO_FLASH_ASCQ 0x02
/* Long write in progress: the information field counts the image bytes written. */
#define SENSE_FLASH_IN_PROGRESS_KEY SENSE_KEY_NOT_READY
#define SENSE_FLASH_IN_PROGRESS_ASC 0x04
#define SENSE_FLASH_IN_PROGRESS_ASCQ 0x08
/* Power on, reset: the drive has written the image and started again. */
#define SENSE_DRIVE_RESET_KEY SENSE_KEY_UNIT_ATTENTION
#define SENSE_DRIVE_RESET_ASC 0x29
#define SENSE_DRIVE_RESET_ASCQ 0x00

/* Other answers of a drive. */
/* Medium not present, tray closed. */
#define SENSE_TRAY_CLOSED_KEY SENSE_KEY_NOT_READY
#define SENSE_TRAY_CLOSED_ASC 0x3A
#define SENSE_TRAY_CLOSED_ASCQ 0x01
/* Becoming ready: starting its firmware. */
#define SENSE_BECOMING_READY_KEY SENSE_KEY_NOT_READY
#define SENSE_BECOMING_READY_ASC 0x04
#define SENSE_BECOMING_READY_ASCQ 0x01
#define SENSE_INVALID_OPCODE_KEY SENSE_KEY_ILLEGAL_REQUEST
#define SENSE_INVALID_OPCODE_ASC 0x20
#define SENSE_INVALID_OPCODE_ASCQ 0x00
#define SENSE_INVALID_FIELD_KEY SENSE_KEY_ILLEGAL_REQUEST
#define SENSE_INVALID_FIELD_ASC 0x24
#define SENSE_INVALID_FIELD_ASCQ 0x00
/* Command sequence error: a download step out of order. */
#define SENSE_SEQUENCE_ERROR_KEY SENSE_KEY_ILLEGAL_REQUEST
#define SENSE_SEQUENCE_ERROR_ASC 0x2C
#define SENSE_SEQUENCE_ERROR_ASCQ 0x00
/* Medium removal prevented: the drive refuses to eject. */
#define SENSE_REMOVAL_PREVENTED_KEY SENSE_KEY_ILLEGAL_REQUEST
#define SENSE_REMOVAL_PREVENTED_ASC 0x53
#define SENSE_REMOVAL_PREVENTED_ASCQ 0x02
/* Internal target failure. */
#define SENSE_INTERNAL_FAILURE_KEY SENSE_KEY_HARDWARE_ERROR
#define SENSE_INTERNAL_FAILURE_ASC 0x44
#define SENSE_INTERNAL_FAILURE_ASCQ 0x00

/* Fixed-format sense data as a drive returns it (SENSE_FIXED_LENGTH bytes, zeroed
 * first): current error, the key, the information field, the additional length,
 * ASC and ASCQ. */
static inline void PutFixedSense(uint8_t* sense, uint8_t key, uint8_t asc, uint8_t ascq,
                                 uint32_t information) {
    int i;
    for (i = 0; i < SENSE_FIXED_LENGTH; ++i) sense[i] = 0;
    sense[0] = SENSE_RESPONSE_FIXED;
    sense[SENSE_FIXED_KEY_BYTE] = key;
    sense[SENSE_FIXED_INFORMATION_BYTE] = (uint8_t)(information >> 24);
    sense[SENSE_FIXED_INFORMATION_BYTE + 1] = (uint8_t)(information >> 16);
    sense[SENSE_FIXED_INFORMATION_BYTE + 2] = (uint8_t)(information >> 8);
    sense[SENSE_FIXED_INFORMATION_BYTE + 3] = (uint8_t)information;
    sense[SENSE_FIXED_ADDITIONAL_LENGTH_BYTE] = SENSE_FIXED_LENGTH - 8;
    sense[SENSE_FIXED_ASC_BYTE] = asc;
    sense[SENSE_FIXED_ASCQ_BYTE] = ascq;
}

/* Whether fixed-format sense data tells this condition. The key's byte is compared
 * whole: a flag bit beside the key is a different answer. */
static inline int FixedSenseIs(const uint8_t* sense, uint8_t key, uint8_t asc, uint8_t ascq) {
    return sense[SENSE_FIXED_KEY_BYTE] == key && sense[SENSE_FIXED_ASC_BYTE] == asc &&
           sense[SENSE_FIXED_ASCQ_BYTE] == ascq;
}

/* The information field of fixed-format sense data. */
static inline uint32_t FixedSenseInformation(const uint8_t* sense) {
    const uint8_t* field = sense + SENSE_FIXED_INFORMATION_BYTE;
    return ((uint32_t)field[0] << 24) | ((uint32_t)field[1] << 16) | ((uint32_t)field[2] << 8) |
           (uint32_t)field[3];
}

/* Buffer offsets and lengths travel as three big-endian bytes (CDB bytes 3 to 5
 * and 6 to 8); a CDB holds their low 24 bits. */
static inline void PutBigEndian24(uint8_t* p, uint32_t value) {
    p[0] = (uint8_t)(value >> 16);
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)value;
}

static inline uint32_t BigEndian24(const uint8_t* p) {
    return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | (uint32_t)p[2];
}

/* --- what the drive returns --- */
/* INQUIRY data: vendor (8 characters), product (16) and revision (4) one after the
 * other from byte 8; the revision's first character tells current firmware. */
#define INQUIRY_VENDOR_OFFSET 8
#define INQUIRY_PRODUCT_OFFSET 16
#define INQUIRY_REVISION_OFFSET 32
#define INQUIRY_IDENTITY_LENGTH 28

/* The firmware image: its size, the chunk each data-mode WRITE BUFFER carries, and
 * where in the drive's firmware memory the identification block sits. */
#define FW_IMAGE_SIZE 2097152u
#define FW_CHUNK_SIZE 16384u
#define FW_INFO_OFFSET 0x1EC000u

/* The identification block (read at FW_INFO_OFFSET): the revision (4 characters) at
 * byte 64, the family code (3 characters) at byte 70. */
#define ID_BLOCK_LENGTH 256
#define ID_BLOCK_REVISION_OFFSET 64
#define ID_BLOCK_FAMILY_OFFSET 70

/* While it writes, the drive counts the image bytes written in the sense
 * information field: the whole percent of the image that makes, not capped (a
 * count beyond the image gives more than 100). */
static inline uint32_t FlashPercentOf(uint32_t written) {
    return (uint32_t)((uint64_t)written * 100u / FW_IMAGE_SIZE);
}

#endif /* DRIVE_PROTOCOL_H */

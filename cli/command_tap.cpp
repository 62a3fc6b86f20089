/*
 * Wraps the device control call so that SCSI pass-through commands are reported to the console on
 * their way to the drive and back. DeviceControl hands each recognised command block to Before,
 * makes the system call, then hands the answered block to After and returns the system's result.
 * Both share a phase, a chunk count and the last polling answer, kept in file-level variables. The
 * phase decides how the same opcode is worded, so commands must be seen in the order they are
 * sent, and TapReset must run before a new attempt.
 */
#include "cli/command_tap.h"

#include <cstdio>
#include <cstring>

#include "drive/protocol.h"
#include "platform/console/console.h"
#include "platform/pass_through.h"

namespace {

// The tray-open command moves the phase to kFlash, a commit answered with good status to kFollow,
// and the drive-reset sense during polling to kAfterReset. Only TapReset goes back to the start.
enum Phase { kBeforeFlash, kFlash, kFollow, kAfterReset };

constexpr int kChunks = FW_IMAGE_SIZE / FW_CHUNK_SIZE;

Phase g_phase = kBeforeFlash;
int g_chunks = 0;
// Makes the stage line for the identity questions after the reset appear once, although several
// such commands may follow.
bool g_askedAfterReset = false;
// The last answer to a poll while the drive writes, so that a drive answering
// the same thing again and again fills no log.
char g_lastFollowAnswer[64];

const uint8_t* DataOf(const PassThroughBlock& block) {
    return static_cast<const uint8_t*>(block.sptd.DataBuffer);
}

// What came back: "good", "status 02h, sense 05/24/00", or "not delivered".
void Answer(const PassThroughBlock& block, bool delivered, char* text, size_t size) {
    // Delivery is tested first because the status byte is an answer only when the call went
    // through.
    if (!delivered) {
        snprintf(text, size, "not delivered");
    } else if (block.sptd.ScsiStatus == SCSI_STATUS_GOOD) {
        snprintf(text, size, "good");
    } else if (block.sptd.ScsiStatus == SCSI_STATUS_CHECK_CONDITION) {
        const uint8_t* sense = block.SenseBuffer;
        snprintf(text, size, "status %02Xh, sense %02X/%02X/%02X", block.sptd.ScsiStatus,
                 sense[SENSE_FIXED_KEY_BYTE], sense[SENSE_FIXED_ASC_BYTE],
                 sense[SENSE_FIXED_ASCQ_BYTE]);
    } else {
        snprintf(text, size, "status %02Xh", block.sptd.ScsiStatus);
    }
}

// The status is compared before the sense bytes, which describe this command only under CHECK
// CONDITION.
bool SenseIs(const PassThroughBlock& block, uint8_t key, uint8_t asc, uint8_t ascq) {
    return block.sptd.ScsiStatus == SCSI_STATUS_CHECK_CONDITION &&
           FixedSenseIs(block.SenseBuffer, key, asc, ascq);
}

void Before(const PassThroughBlock& block) {
    const uint8_t* cdb = block.sptd.Cdb;
    if (cdb[0] == SCSI_OP_START_STOP_UNIT && cdb[4] == 2) {
        // From here on the drive changes: close requests are held off.
        ConsoleHoldCloseRequests();
        // The phase changes before the command is sent, whatever its result, so the polls that
        // follow are already logged as tray polls.
        g_phase = kFlash;
        ConsoleStage("Opening the tray");
    } else if (cdb[0] == SCSI_OP_START_STOP_UNIT && cdb[4] == 3) {
        ConsoleStage("Closing the tray");
    } else if (cdb[0] == SCSI_OP_WRITE_BUFFER && cdb[1] == BUFFER_MODE_PREPARE) {
        ConsoleStage("Preparing the drive for the download");
    } else if (cdb[0] == SCSI_OP_WRITE_BUFFER && cdb[1] == BUFFER_MODE_COMMIT) {
        ConsoleLog("commit: the drive is told to write the firmware");
    } else if (g_phase == kAfterReset && !g_askedAfterReset &&
               (cdb[0] == SCSI_OP_INQUIRY || cdb[0] == SCSI_OP_READ_BUFFER)) {
        g_askedAfterReset = true;
        ConsoleStage("Asking the drive which firmware it runs");
    }
}

void AfterIdentity(const char* stage, const PassThroughBlock& block, bool good) {
    const uint8_t* cdb = block.sptd.Cdb;
    const uint8_t* data = DataOf(block);
    // Leaves room for four output characters for each of the four revision bytes and the
    // terminator, 17 in all.
    char text[4 * 4 + 1];
    if (good && cdb[0] == SCSI_OP_INQUIRY && data != nullptr) {
        ConsoleDriveText(data + INQUIRY_REVISION_OFFSET, 4, text, sizeof(text), kDriveTextLogged);
        ConsoleLog("%s: INQUIRY: revision %s", stage, text);
    } else if (good && data != nullptr) {
        char family[4 * 3 + 1];
        ConsoleDriveText(data + ID_BLOCK_FAMILY_OFFSET, 3, family, sizeof(family),
                         kDriveTextLogged);
        ConsoleDriveText(data + ID_BLOCK_REVISION_OFFSET, 4, text, sizeof(text), kDriveTextLogged);
        ConsoleLog("%s: identification block: family %s, revision %s", stage, family, text);
    }
}

void After(const PassThroughBlock& block, bool delivered) {
    const uint8_t* cdb = block.sptd.Cdb;
    bool good = delivered && block.sptd.ScsiStatus == SCSI_STATUS_GOOD;
    char answer[64];
    Answer(block, delivered, answer, sizeof(answer));

    // The six-byte form ends here even when it fails, so it never reaches the identity lines or
    // the failure log below.
    if (cdb[0] == SCSI_OP_INQUIRY && block.sptd.CdbLength == 6) {
        // The naming INQUIRY: the answer's first byte tells what kind of device it is.
        if (good && DataOf(block) != nullptr)
            ConsoleNoteNamingAnswer(DataOf(block)[0]);
        return;
    }
    bool identity = cdb[0] == SCSI_OP_INQUIRY || cdb[0] == SCSI_OP_READ_BUFFER;
    if (identity && g_phase != kAfterReset) {
        AfterIdentity("qualification", block, good);
    } else if (identity) {
        AfterIdentity("confirmation", block, good);
    } else if (cdb[0] == SCSI_OP_WRITE_BUFFER && cdb[1] == BUFFER_MODE_DATA) {
        if (good) {
            // Only chunks answered with good status count; a failed one leaves the count alone and
            // is logged at the end as a failed command.
            ConsoleChunks(++g_chunks, kChunks);
        }
    } else if (cdb[0] == SCSI_OP_WRITE_BUFFER && cdb[1] == BUFFER_MODE_COMMIT && good) {
        g_phase = kFollow;
        ConsoleProgressStage("The drive writes the new firmware; do not switch off the computer");
    } else if (cdb[0] == SCSI_OP_TEST_UNIT_READY && g_phase == kFollow) {
        if (SenseIs(block, SENSE_CODE(FLASH_IN_PROGRESS))) {
            uint32_t written = FixedSenseInformation(block.SenseBuffer);
            // The product is taken in 64 bits because written * 100 no longer fits 32 bits once
            // written exceeds 42,949,672.
            ConsoleLog("progress: %u of %u bytes written (%u %%)", written, FW_IMAGE_SIZE,
                       (unsigned)((uint64_t)written * 100 / FW_IMAGE_SIZE));
            // Emptying the remembered answer lets the same other answer be logged again after
            // progress: A, A, progress, A logs A twice.
            g_lastFollowAnswer[0] = '\0';
            return;
        }
        if (SenseIs(block, SENSE_CODE(DRIVE_RESET))) {
            // From here identity answers are labelled confirmation instead of qualification, and
            // polls are logged as reset polls.
            g_phase = kAfterReset;
            ConsoleDrivePercent(100);
            ConsoleStage("The drive has reset");
            return;
        }
        // Anything else is logged when it changes.
        if (strcmp(answer, g_lastFollowAnswer) != 0) {
            snprintf(g_lastFollowAnswer, sizeof(g_lastFollowAnswer), "%s", answer);
            ConsoleLog("follow: TEST UNIT READY: %s", answer);
        }
        return;
    } else if (cdb[0] == SCSI_OP_TEST_UNIT_READY && g_phase == kFlash) {
        ConsoleLog("tray: TEST UNIT READY: %s", answer);
        return;
    } else if (cdb[0] == SCSI_OP_TEST_UNIT_READY && g_phase == kAfterReset) {
        ConsoleLog("reset: TEST UNIT READY: %s", answer);
        return;
    }
    if (!good) {
        char hex[40];
        // Each call writes two digits and a terminator that the next call overwrites; the last
        // terminator lands at index 24, within the 40 bytes.
        for (int i = 0; i < 12; ++i) snprintf(hex + 2 * i, 3, "%02X", cdb[i]);
        ConsoleLog("command %s: %s", hex, answer);
    }
}

}  // namespace

void TapReset() {
    g_phase = kBeforeFlash;
    g_chunks = 0;
    g_askedAfterReset = false;
    g_lastFollowAnswer[0] = '\0';
}

bool DeviceControl(DeviceHandle device, uint32_t code, void* in, uint32_t inLength, void* out,
                   uint32_t outLength) {
    // Notification goes off right before the tray opens: the drive is about to change.
    if (code == kIoctlStorageMcnControl && in != nullptr && inLength == 1 &&
        *static_cast<const uint8_t*>(in) == 1) {
        ConsoleHoldCloseRequests();
    }
    // The exact length check comes before the casts below, so a buffer of another size is passed
    // on without being read as a command block.
    bool command =
        code == kIoctlScsiPassThroughDirect && in != nullptr && inLength == kPassThroughBlockSize;
    if (command)
        Before(*static_cast<const PassThroughBlock*>(in));
    bool delivered = DeviceControlOnSystem(device, code, in, inLength, out, outLength);
    // Drive access hands one block as both buffers: the answer is in it.
    if (command && out == in)
        After(*static_cast<const PassThroughBlock*>(in), delivered);
    return delivered;
}

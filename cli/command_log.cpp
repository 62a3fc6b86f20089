#include "cli/command_log.h"

#include <cstdio>
#include <cstring>

#include "drive/drive.h"
#include "drive/protocol.h"
#include "cli/console/console.h"
#include "platform/pass_through.h"

namespace {

// The last answer to a poll while the drive writes, so that a drive answering
// the same thing again and again fills no log.
char g_lastFollowAnswer[64];

// A revision the drive answered with: four bytes of its INQUIRY answer or of its
// identification block.
struct Revision {
    uint8_t bytes[kRevisionBytes];
    bool read;
};
// The qualification's last answers (the update's own qualification comes last),
// and the last identity answer after the reset: the one that confirmed.
Revision g_qualifiedInquiry, g_qualifiedBlock, g_confirmed;

void Keep(Revision* revision, const uint8_t* bytes) {
    memcpy(revision->bytes, bytes, sizeof(revision->bytes));
    revision->read = true;
}

const uint8_t* DataOf(const PassThroughBlock& block) {
    return static_cast<const uint8_t*>(block.sptd.DataBuffer);
}

// What came back: "good", "status 02h, sense 05/24/00", or "not delivered".
void Answer(const PassThroughBlock& block, bool delivered, char* text, size_t size) {
    if (!delivered) {
        snprintf(text, size, "not delivered");
    } else if (block.sptd.ScsiStatus == SCSI_STATUS_GOOD) {
        snprintf(text, size, "good");
    } else if (block.sptd.ScsiStatus == SCSI_STATUS_CHECK_CONDITION) {
        SenseFields code = SenseFieldsOf(block.SenseBuffer);
        snprintf(text, size, "status %02Xh, sense %02X/%02X/%02X", block.sptd.ScsiStatus, code.key,
                 code.asc, code.ascq);
    } else {
        snprintf(text, size, "status %02Xh", block.sptd.ScsiStatus);
    }
}

bool SenseIs(const PassThroughBlock& block, uint8_t key, uint8_t asc, uint8_t ascq) {
    return block.sptd.ScsiStatus == SCSI_STATUS_CHECK_CONDITION &&
           FixedSenseIs(block.SenseBuffer, key, asc, ascq);
}

void AfterIdentity(bool confirming, const PassThroughBlock& block, bool good) {
    const char* stage = confirming ? "confirmation" : "qualification";
    const uint8_t* cdb = block.sptd.Cdb;
    const uint8_t* data = DataOf(block);
    char text[4 * 4 + 1];
    if (good && cdb[0] == SCSI_OP_INQUIRY && data != nullptr) {
        Keep(confirming ? &g_confirmed : &g_qualifiedInquiry, data + INQUIRY_REVISION_OFFSET);
        ConsoleDriveText(data + INQUIRY_REVISION_OFFSET, 4, text, sizeof(text), kDriveTextLogged);
        ConsoleLog("%s: INQUIRY: revision %s", stage, text);
    } else if (good && data != nullptr) {
        Keep(confirming ? &g_confirmed : &g_qualifiedBlock, data + ID_BLOCK_REVISION_OFFSET);
        char family[4 * 3 + 1];
        ConsoleDriveText(data + ID_BLOCK_FAMILY_OFFSET, 3, family, sizeof(family),
                         kDriveTextLogged);
        ConsoleDriveText(data + ID_BLOCK_REVISION_OFFSET, 4, text, sizeof(text), kDriveTextLogged);
        ConsoleLog("%s: identification block: family %s, revision %s", stage, family, text);
    }
}

// The command as a person knows it: "WRITE BUFFER (prepare)".
const char* CommandName(const uint8_t* cdb) {
    switch (cdb[0]) {
        case SCSI_OP_INQUIRY:
            return "INQUIRY";
        case SCSI_OP_READ_BUFFER:
            return "READ BUFFER (identification block)";
        case SCSI_OP_START_STOP_UNIT:
            return cdb[4] == kTrayOpen ? "START STOP UNIT (open the tray)"
                                       : "START STOP UNIT (close the tray)";
        case SCSI_OP_WRITE_BUFFER:
            return cdb[1] == BUFFER_MODE_PREPARE  ? "WRITE BUFFER (prepare)"
                   : cdb[1] == BUFFER_MODE_COMMIT ? "WRITE BUFFER (commit)"
                                                  : "WRITE BUFFER (firmware chunk)";
        default:
            return "a command";
    }
}

// Keeps, for the failure that may follow, what the drive answered a command it
// refused with sense data. Polls (TEST UNIT READY) tell the drive's state, not why
// a step failed: they leave it as it is.
void NoteRefusal(const PassThroughBlock& block, bool delivered) {
    const uint8_t* cdb = block.sptd.Cdb;
    if (delivered && cdb[0] == SCSI_OP_TEST_UNIT_READY)
        return;
    if (!delivered || block.sptd.ScsiStatus != SCSI_STATUS_CHECK_CONDITION) {
        ConsoleNoteRefusal(nullptr);
        return;
    }
    char sense[96], text[160];
    DescribeSense(block.SenseBuffer, sense, sizeof(sense));
    snprintf(text, sizeof(text), "%s: %s", CommandName(cdb), sense);
    ConsoleNoteRefusal(text);
}

}  // namespace

void LogCommand(const PassThroughBlock& block, bool delivered) {
    const uint8_t* cdb = block.sptd.Cdb;
    AttemptStage phase = ConsoleAttemptPhase();
    bool good = delivered && block.sptd.ScsiStatus == SCSI_STATUS_GOOD;
    char answer[64];
    Answer(block, delivered, answer, sizeof(answer));

    // The drive list's naming INQUIRY, the one 6-byte command: the list tells it.
    if (cdb[0] == SCSI_OP_INQUIRY && block.sptd.CdbLength == 6)
        return;
    NoteRefusal(block, delivered);
    bool identity = cdb[0] == SCSI_OP_INQUIRY || cdb[0] == SCSI_OP_READ_BUFFER;
    if (identity && phase != kStageDriveReset) {
        AfterIdentity(false, block, good);
    } else if (identity) {
        AfterIdentity(true, block, good);
    } else if (cdb[0] == SCSI_OP_WRITE_BUFFER && good) {
        // The chunks and the commit: the update tells them as stages.
        return;
    } else if (cdb[0] == SCSI_OP_TEST_UNIT_READY && phase == kStageWriting) {
        if (SenseIs(block, SENSE_CODE(FLASH_IN_PROGRESS))) {
            uint32_t written = FixedSenseInformation(block.SenseBuffer);
            ConsoleLog("progress: %u of %u bytes written (%u %%)", written, FW_IMAGE_SIZE,
                       FlashPercentOf(written));
            g_lastFollowAnswer[0] = '\0';
            return;
        }
        // The reset: the update tells it as a stage.
        if (SenseIs(block, SENSE_CODE(DRIVE_RESET)))
            return;
        // Anything else is logged when it changes.
        if (strcmp(answer, g_lastFollowAnswer) != 0) {
            snprintf(g_lastFollowAnswer, sizeof(g_lastFollowAnswer), "%s", answer);
            ConsoleLog("follow: TEST UNIT READY: %s", answer);
        }
        return;
    } else if (cdb[0] == SCSI_OP_TEST_UNIT_READY && phase == kStageTrayOpening) {
        ConsoleLog("tray: TEST UNIT READY: %s", answer);
        return;
    } else if (cdb[0] == SCSI_OP_TEST_UNIT_READY && phase == kStageDriveReset) {
        ConsoleLog("reset: TEST UNIT READY: %s", answer);
        return;
    }
    if (!good) {
        char hex[40];
        for (int i = 0; i < 12; ++i) snprintf(hex + 2 * i, 3, "%02X", cdb[i]);
        ConsoleLog("command %s: %s", hex, answer);
    }
}

void CommandLogReset() {
    g_lastFollowAnswer[0] = '\0';
    g_qualifiedInquiry = g_qualifiedBlock = g_confirmed = Revision{};
}

bool FirmwareRevisionBytes(uint8_t* before, uint8_t* after) {
    // The revision the list and the question showed is the INQUIRY's; the
    // identification block's stands in when the INQUIRY was not answered.
    const Revision& old = g_qualifiedInquiry.read ? g_qualifiedInquiry : g_qualifiedBlock;
    if (!old.read || !g_confirmed.read)
        return false;
    memcpy(before, old.bytes, kRevisionBytes);
    memcpy(after, g_confirmed.bytes, kRevisionBytes);
    return true;
}

bool FirmwareRevisions(DriveTextForm form, char* before, char* after, size_t size) {
    if (size > 0)
        before[0] = after[0] = '\0';
    uint8_t old[kRevisionBytes], now[kRevisionBytes];
    if (size == 0 || !FirmwareRevisionBytes(old, now))
        return false;
    ConsoleDriveText(old, sizeof(old), before, size, form);
    ConsoleDriveText(now, sizeof(now), after, size, form);
    return true;
}

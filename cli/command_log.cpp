#include "cli/command_log.h"

#include <cstdio>
#include <cstring>

#include "drive/drive.h"
#include "drive/protocol.h"
#include "cli/console/console.h"
#include "platform/device.h"
#include "platform/pass_through.h"

namespace {

// The last answer to a poll while the drive writes, so that a drive answering
// the same thing again and again fills no log.
char g_lastFollowAnswer[192];

// What came back: "good", "status 02h, sense 05/24/00", or, when the system ended
// the call without the drive's answer, whether the command can have reached the
// drive: one the system refused, or that found the drive gone, did not; one that
// timed out or was lost on the way may have (a drive that stops answering has
// often taken the command).
void Answer(const PassThroughBlock& block, bool delivered, char* text, size_t size) {
    if (!delivered) {
        char why[96];
        DeviceErrorKind kind = LastCallError(why, sizeof(why));
        if (kind == kDeviceErrorDenied)
            snprintf(text, size, "not sent, the system refused it: %s", why);
        else if (kind == kDeviceErrorGone)
            snprintf(text, size, "not sent, the drive is gone: %s", why);
        else
            snprintf(text, size, "no answer: %s; the drive may have received it", why);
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

// What the record read from an identity answer: the INQUIRY's revision, or the
// identification block's family code and revision.
void AfterIdentity(AttemptStage phase, const PassThroughBlock& block, const AttemptReads& read) {
    const char* stage = phase == kStageDriveReset ? "confirmation" : "qualification";
    char text[4 * 4 + 1];
    if (block.sptd.Cdb[0] == SCSI_OP_INQUIRY) {
        ConsoleDriveText(read.inquiryRevision, kRevisionBytes, text, sizeof(text),
                         kDriveTextLogged);
        ConsoleLog("%s: INQUIRY: revision %s", stage, text);
    } else {
        char family[4 * 3 + 1];
        ConsoleDriveText(read.family, kFamilyBytes, family, sizeof(family), kDriveTextLogged);
        ConsoleDriveText(read.blockRevision, kRevisionBytes, text, sizeof(text), kDriveTextLogged);
        ConsoleLog("%s: identification block: family %s, revision %s", stage, family, text);
    }
}

}  // namespace

void LogCommand(const PassThroughBlock& block, bool delivered, AttemptStage phase,
                const AttemptReads* read) {
    const uint8_t* cdb = block.sptd.Cdb;
    bool good = delivered && block.sptd.ScsiStatus == SCSI_STATUS_GOOD;
    char answer[192];
    Answer(block, delivered, answer, sizeof(answer));

    bool identity = cdb[0] == SCSI_OP_INQUIRY || cdb[0] == SCSI_OP_READ_BUFFER;
    if (identity) {
        if (read != nullptr)
            AfterIdentity(phase, block, *read);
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
}

#include "cli/attempt_record.h"

#include <cstdio>
#include <cstring>

#include "cli/command_log.h"
#include "drive/drive.h"
#include "drive/protocol.h"
#include "platform/console_system.h"
#include "platform/device.h"

namespace {

AttemptRecord g_record;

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

// Keeps the command the system ended without an answer, unless the system refused to
// send it (the right to it denied, the drive gone): that one never reached the drive.
void KeepUnanswered(const PassThroughBlock& block, bool delivered) {
    g_record.unanswered[0] = '\0';
    if (delivered)
        return;
    char why[96];
    DeviceErrorKind kind = LastCallError(why, sizeof(why));
    if (kind == kDeviceErrorDenied || kind == kDeviceErrorGone)
        return;
    snprintf(g_record.unanswered, sizeof(g_record.unanswered), "%s: %s",
             CommandName(block.sptd.Cdb), why);
}

// Keeps, for the failure that may follow, what the drive answered a command it
// refused with sense data. Polls (TEST UNIT READY) tell the drive's state, not why
// a step failed: they leave it as it is.
void KeepRefusal(const PassThroughBlock& block, bool delivered) {
    const uint8_t* cdb = block.sptd.Cdb;
    if (delivered && cdb[0] == SCSI_OP_TEST_UNIT_READY)
        return;
    KeepUnanswered(block, delivered);
    if (!delivered || block.sptd.ScsiStatus != SCSI_STATUS_CHECK_CONDITION) {
        g_record.refusal[0] = '\0';
        return;
    }
    char sense[96];
    DescribeSense(block.SenseBuffer, sense, sizeof(sense));
    snprintf(g_record.refusal, sizeof(g_record.refusal), "%s: %s", CommandName(cdb), sense);
}

// The revision of an INQUIRY answer, the revision and family code of an
// identification block, each once the answer reached it; true when it kept one.
bool KeepReads(AttemptReads* reads, const PassThroughBlock& block) {
    const uint8_t* cdb = block.sptd.Cdb;
    const uint8_t* data = static_cast<const uint8_t*>(block.sptd.DataBuffer);
    uint32_t length = block.sptd.DataTransferLength;
    if (data == nullptr)
        return false;
    if (cdb[0] == SCSI_OP_INQUIRY && length > INQUIRY_REVISION_OFFSET) {
        memcpy(reads->inquiryRevision, data + INQUIRY_REVISION_OFFSET, kRevisionBytes);
        reads->inquiryRead = true;
        return true;
    }
    if (cdb[0] == SCSI_OP_READ_BUFFER && length >= ID_BLOCK_FAMILY_OFFSET + kFamilyBytes) {
        memcpy(reads->blockRevision, data + ID_BLOCK_REVISION_OFFSET, kRevisionBytes);
        memcpy(reads->family, data + ID_BLOCK_FAMILY_OFFSET, kFamilyBytes);
        reads->blockRead = true;
        return true;
    }
    return false;
}

}  // namespace

DeviceErrorKind LastCallError(char* why, size_t size) {
    uint32_t error = DeviceLastError();
    if (!SystemDescribeError(error, why, size))
        snprintf(why, size, "error %u", error);
    return SystemDeviceErrorKind(error);
}

void AttemptRecordReset() {
    memset(&g_record, 0, sizeof(g_record));
    ConsoleShowRefusalFrom(g_record.refusal);
    ConsoleShowUnansweredFrom(g_record.unanswered);
}

void AttemptRecordForgetReads() {
    memset(&g_record.qualification, 0, sizeof(g_record.qualification));
    memset(&g_record.confirmation, 0, sizeof(g_record.confirmation));
}

void AttemptRecordObserve(const PassThroughBlock& block, bool delivered) {
    // The list tells what naming its drives brought.
    if (ConsoleNaming())
        return;
    // From the drive's reset on, the drive's answers are the confirmation's.
    AttemptStage phase = ConsoleAttemptPhase();
    KeepRefusal(block, delivered);
    AttemptReads* reads =
        phase == kStageDriveReset ? &g_record.confirmation : &g_record.qualification;
    bool kept = delivered && block.sptd.ScsiStatus == SCSI_STATUS_GOOD && KeepReads(reads, block);
    LogCommand(block, delivered, phase, kept ? reads : nullptr);
}

const AttemptRecord& CurrentAttemptRecord() {
    return g_record;
}

bool FirmwareRevisionBytes(uint8_t* before, uint8_t* after) {
    const AttemptReads& old = g_record.qualification;
    const AttemptReads& now = g_record.confirmation;
    if (!(old.inquiryRead || old.blockRead) || !(now.inquiryRead || now.blockRead))
        return false;
    // The revision the list and the question showed is the INQUIRY's; the
    // identification block's stands in when the INQUIRY was not answered. After the
    // reset the block is asked only when the INQUIRY did not confirm: its answer is
    // the last word.
    memcpy(before, old.inquiryRead ? old.inquiryRevision : old.blockRevision, kRevisionBytes);
    memcpy(after, now.blockRead ? now.blockRevision : now.inquiryRevision, kRevisionBytes);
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

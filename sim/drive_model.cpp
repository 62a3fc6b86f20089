// The simulated drive's firmware: how the target drive and ordinary optical drives
// answer each command, the download protocol, the write after commit and the reset.
#include <algorithm>
#include <cstring>
#include <map>

#include "drive/protocol.h"
#include "sim/sim_internal.h"

namespace sim {
namespace detail {
namespace {

constexpr uint32_t kChunkCount = FW_IMAGE_SIZE / FW_CHUNK_SIZE;

// Modelled command times, milliseconds.
constexpr uint32_t kQuickMs = 2;  // TEST UNIT READY, INQUIRY, rejected commands
constexpr uint32_t kReadBufferMs = 5;
constexpr uint32_t kChunkMs = 8;
constexpr uint32_t kDownloadStepMs = 20;  // prepare, commit
constexpr uint32_t kTrayMoveMs = 800;     // the tray mechanism
constexpr uint32_t kStartStopMs = 20;     // START STOP UNIT that moves nothing

// The write reports its progress in steps of this many bytes.
constexpr uint32_t kProgressStep = 65536;

Outcome Good(uint32_t costMs) {
    Outcome out;
    out.costMs = costMs;
    return out;
}

Outcome Check(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t costMs, uint32_t information = 0) {
    Outcome out;
    out.status = SCSI_STATUS_CHECK_CONDITION;
    out.senseKey = key;
    out.asc = asc;
    out.ascq = ascq;
    out.information = information;
    out.costMs = costMs;
    return out;
}

// ILLEGAL REQUEST answers.
Outcome InvalidOpcode() {
    return Check(SENSE_CODE(INVALID_OPCODE), kQuickMs);
}
Outcome InvalidField() {
    return Check(SENSE_CODE(INVALID_FIELD), kQuickMs);
}
Outcome SequenceError() {
    return Check(SENSE_CODE(SEQUENCE_ERROR), kQuickMs);
}

void PutPadded(uint8_t* dest, const std::string& text, size_t width) {
    std::memset(dest, ' ', width);
    std::memcpy(dest, text.data(), std::min(text.size(), width));
}

bool Printable(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    }
    return true;
}

// Bytes of the image written so far, rounded down to the progress step.
uint32_t BytesWritten(const Drive& drive, uint64_t nowMs) {
    uint64_t elapsed = nowMs > drive.writeStartMs ? nowMs - drive.writeStartMs : 0;
    uint32_t total = drive.spec.writeMs;
    if (elapsed >= total)
        return FW_IMAGE_SIZE;
    uint64_t steps = elapsed * (FW_IMAGE_SIZE / kProgressStep) / total;
    return uint32_t(steps * kProgressStep);
}

Outcome Inquiry(Drive& drive, const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length) {
    if (cdb[1] & 0x01)
        return InvalidField();  // no vital product data pages
    uint32_t allocation = (uint32_t(cdb[3]) << 8) | cdb[4];
    if (allocation > 0 && length > 0 && !dataIn)
        return InvalidField();

    uint8_t answer[256] = {};
    answer[0] = 0x05;  // CD/DVD device
    answer[1] = 0x80;  // removable medium
    answer[2] = 0x05;
    answer[3] = 0x02;
    uint32_t available = std::min<uint32_t>(drive.spec.inquiryLength, sizeof answer);
    answer[4] = uint8_t(available > 5 ? available - 5 : 0);
    PutPadded(answer + INQUIRY_VENDOR_OFFSET, drive.spec.vendor, 8);
    PutPadded(answer + INQUIRY_PRODUCT_OFFSET, drive.spec.product, 16);
    PutPadded(answer + INQUIRY_REVISION_OFFSET,
              drive.startupReads != 0 ? drive.spec.bootRevision : drive.revision, 4);

    Outcome out = Good(kQuickMs);
    out.returned = std::min({allocation, available, length});
    if (out.returned > 0)
        std::memcpy(data, answer, out.returned);
    return out;
}

Outcome TestUnitReady(const Drive& drive) {
    if (!drive.trayOpen)
        return Check(SENSE_CODE(TRAY_CLOSED), kQuickMs);  // no disc
    if (drive.spec.reportsTrayOpen)
        return Check(SENSE_CODE(READY_TO_FLASH), kQuickMs);
    return Good(kQuickMs);
}

Outcome StartStopUnit(Drive& drive, const uint8_t* cdb) {
    uint8_t op = cdb[4] & 0x03;
    if (!(op & 0x02))
        return Good(kStartStopMs);  // spin up or down: nothing to move
    bool open = !(op & 0x01);
    if (drive.trayOpen == open)
        return Good(kStartStopMs);
    drive.trayOpen = open;
    return Good(kTrayMoveMs);
}

Outcome ReadBuffer(Drive& drive, const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length) {
    uint8_t mode = cdb[1] & 0x1F;
    uint32_t offset = BigEndian24(cdb + 3);
    uint32_t count = BigEndian24(cdb + 6);
    if (mode != BUFFER_MODE_DATA || cdb[2] != 0)
        return InvalidField();
    if (offset > FW_IMAGE_SIZE || count > FW_IMAGE_SIZE - offset)
        return InvalidField();
    if (count > 0 && (!dataIn || length < count))
        return InvalidField();
    Outcome out = Good(kReadBufferMs);
    if (count > 0)
        std::memcpy(data, drive.memory.data() + offset, count);
    out.returned = count;
    return out;
}

Outcome WriteBuffer(Drive& drive, const uint8_t* cdb, bool dataIn, const uint8_t* data,
                    uint32_t length, uint64_t nowMs) {
    uint8_t mode = cdb[1] & 0x1F;
    uint32_t offset = BigEndian24(cdb + 3);
    uint32_t count = BigEndian24(cdb + 6);
    switch (mode) {
        case BUFFER_MODE_PREPARE: {
            if (cdb[9] != kPrepareDownloadValue)
                return InvalidField();
            if (cdb[2] != 0 || offset != 0 || count != 0 || length != 0)
                return InvalidField();
            drive.inDownload = true;
            drive.chunks = 0;
            drive.download.assign(FW_IMAGE_SIZE, 0);
            return Good(kDownloadStepMs);
        }
        case BUFFER_MODE_DATA: {
            if (cdb[2] != 0 || count != FW_CHUNK_SIZE)
                return InvalidField();
            if (dataIn || length != FW_CHUNK_SIZE)
                return InvalidField();
            if (!drive.inDownload || drive.chunks >= kChunkCount)
                return SequenceError();
            if (offset != drive.chunks * FW_CHUNK_SIZE)
                return InvalidField();
            std::memcpy(drive.download.data() + offset, data, FW_CHUNK_SIZE);
            ++drive.chunks;
            return Good(kChunkMs);
        }
        case BUFFER_MODE_COMMIT: {
            uint16_t value = uint16_t((cdb[10] << 8) | cdb[11]);
            if (value != kCommitDownloadValue)
                return InvalidField();
            if (cdb[2] != 0 || offset != 0 || count != 0 || length != 0)
                return InvalidField();
            if (!drive.inDownload || drive.chunks != kChunkCount)
                return SequenceError();
            drive.received = drive.download;
            drive.download.clear();
            drive.inDownload = false;
            drive.chunks = 0;
            drive.committed = true;
            drive.writing = true;
            drive.writeStartMs = nowMs + (drive.spec.instant ? 0 : kDownloadStepMs);
            return Good(kDownloadStepMs);
        }
        default:
            return InvalidField();
    }
}

// The commands the drive knows, each with what carries it out and its standard
// time (what a fault that stops it before the firmware runs costs).
using Handler = Outcome (*)(Drive& drive, const uint8_t* cdb, bool dataIn, uint8_t* data,
                            uint32_t length, uint64_t nowMs);
using CostOf = uint32_t (*)(const uint8_t* cdb);

struct CommandEntry {
    uint8_t opcode;
    Handler run;
    CostOf nominalCostMs;
    bool download;   // part of the download protocol, which ordinary drives lack
    bool whileBusy;  // answers even while the drive writes, and leaves a reset unreported
};

uint32_t QuickCost(const uint8_t*) {
    return kQuickMs;
}

const CommandEntry kCommands[] = {
    {SCSI_OP_TEST_UNIT_READY,
     [](Drive& drive, const uint8_t*, bool, uint8_t*, uint32_t, uint64_t) {
         return TestUnitReady(drive);
     },
     QuickCost, false, false},
    {SCSI_OP_INQUIRY,
     [](Drive& drive, const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length, uint64_t) {
         return Inquiry(drive, cdb, dataIn, data, length);
     },
     QuickCost, false, true},
    {SCSI_OP_START_STOP_UNIT,
     [](Drive& drive, const uint8_t* cdb, bool, uint8_t*, uint32_t, uint64_t) {
         return StartStopUnit(drive, cdb);
     },
     [](const uint8_t* cdb) { return (cdb[4] & 0x02) ? kTrayMoveMs : kStartStopMs; }, false, false},
    {SCSI_OP_READ_BUFFER,
     [](Drive& drive, const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length, uint64_t) {
         if (drive.startupReads != 0) {
             // Becoming ready: the firmware memory cannot be read yet.
             if (drive.startupReads > 0)
                 --drive.startupReads;
             return Check(SENSE_CODE(BECOMING_READY), kQuickMs);
         }
         return ReadBuffer(drive, cdb, dataIn, data, length);
     },
     [](const uint8_t*) { return kReadBufferMs; }, true, false},
    {SCSI_OP_WRITE_BUFFER,
     [](Drive& drive, const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length,
        uint64_t nowMs) { return WriteBuffer(drive, cdb, dataIn, data, length, nowMs); },
     [](const uint8_t* cdb) {
         return (cdb[1] & 0x1F) == BUFFER_MODE_DATA ? kChunkMs : kDownloadStepMs;
     },
     true, false},
};

// The command's entry, or null for an opcode the drive does not know.
const CommandEntry* FindCommand(uint8_t opcode, bool ordinary) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.opcode == opcode)
            return entry.download && ordinary ? nullptr : &entry;
    }
    return nullptr;
}

// Whether the drive answers this command with its reset report (RunCommand's order).
bool ResetReportDue(const Drive& drive, const uint8_t* cdb) {
    return !drive.gone && !drive.writing && drive.unitAttention && cdb[0] != SCSI_OP_INQUIRY &&
           FindCommand(cdb[0], drive.spec.ordinary) != nullptr;
}

// Standard time of a command, for faults that stop it before the firmware runs; an
// unknown command is rejected quickly.
uint32_t NominalCostMs(const uint8_t* cdb) {
    const CommandEntry* entry = FindCommand(cdb[0], false);
    return entry != nullptr ? entry->nominalCostMs(cdb) : kQuickMs;
}

// Counts a fault whose command (cdb; null for a notification call) matched and says
// whether it acts on this call; a slow fault only adds its time.
bool FaultActs(Drive& drive, size_t i, const uint8_t* cdb, uint32_t* extraMs) {
    const Fault& f = drive.spec.faults[i];
    if (f.afterCommit && !drive.committed)
        return false;
    if (f.resetReportOnly && (cdb == nullptr || !ResetReportDue(drive, cdb)))
        return false;
    uint32_t seen = ++drive.faultMatches[i];
    if (f.nth != 0 && uint32_t(f.nth) != seen)
        return false;
    if (f.action == FaultAction::Slow) {
        *extraMs += f.extraMs;
        return false;
    }
    return true;
}

// The faults that apply to this command: the first failing one, plus any extra time.
bool ApplyFaults(Drive& drive, const uint8_t* cdb, Outcome* fault, uint32_t* extraMs) {
    bool failed = false;
    *extraMs = 0;
    bool bufferCommand = cdb[0] == SCSI_OP_WRITE_BUFFER || cdb[0] == SCSI_OP_READ_BUFFER;
    for (size_t i = 0; i < drive.spec.faults.size(); ++i) {
        const Fault& f = drive.spec.faults[i];
        if (f.notification)
            continue;
        if (f.opcode >= 0 && f.opcode != cdb[0])
            continue;
        if (f.mode >= 0 && (!bufferCommand || f.mode != (cdb[1] & 0x1F)))
            continue;
        if (!FaultActs(drive, i, cdb, extraMs))
            continue;
        if (failed)
            continue;
        failed = true;
        *fault = Outcome();
        switch (f.action) {
            case FaultAction::CheckCondition:
                *fault = Check(f.senseKey, f.asc, f.ascq, 0, f.information);
                break;
            case FaultAction::DescriptorSense:
                *fault = Check(f.senseKey, f.asc, f.ascq, 0, f.information);
                fault->senseCode = SENSE_RESPONSE_DESCRIPTOR;
                break;
            case FaultAction::CheckConditionNoSense:
                fault->status = SCSI_STATUS_CHECK_CONDITION;
                fault->senseCode = kSenseNone;
                break;
            case FaultAction::Busy:
                fault->status = SCSI_STATUS_BUSY;
                break;
            case FaultAction::TaskSetFull:
                fault->status = SCSI_STATUS_TASK_SET_FULL;
                break;
            case FaultAction::ReservationConflict:
                fault->status = SCSI_STATUS_RESERVATION_CONFLICT;
                break;
            case FaultAction::AnswerLost:
                // Marked here, carried out by the drive, failed after it (RunCommand).
                fault->controlFails = true;
                fault->answerLost = true;
                fault->error = f.error;
                break;
            case FaultAction::Unreachable:
                drive.gone = true;
                drive.goneError = f.error;
                fault->controlFails = true;
                fault->error = f.error;
                break;
            case FaultAction::ControlFails:
                fault->controlFails = true;
                fault->error = f.error;
                break;
            case FaultAction::Slow:
                break;  // never acts (FaultActs only adds its time)
        }
    }
    return failed;
}

}  // namespace

bool NotificationFault(Drive& drive, uint8_t value, uint32_t* error, uint32_t* extraMs) {
    bool fails = false;
    *extraMs = 0;
    for (size_t i = 0; i < drive.spec.faults.size(); ++i) {
        const Fault& f = drive.spec.faults[i];
        bool callFault = f.action == FaultAction::ControlFails ||
                         f.action == FaultAction::Unreachable || f.action == FaultAction::Slow;
        if (!f.notification || !callFault)
            continue;
        if (f.notificationByte >= 0 && f.notificationByte != value)
            continue;
        if (!FaultActs(drive, i, nullptr, extraMs))
            continue;
        if (fails)
            continue;
        fails = true;
        *error = f.error;
        if (f.action == FaultAction::Unreachable) {
            drive.gone = true;
            drive.goneError = f.error;
        }
    }
    return fails;
}

namespace {

// Deterministic filler that differs from any image a test sends. Made once per letter:
// tests load worlds tens of thousands of times.
void FillFirmware(std::vector<uint8_t>& memory, char letter) {
    static std::map<char, std::vector<uint8_t>> made;
    std::vector<uint8_t>& filler = made[letter];
    if (filler.empty()) {
        filler.assign(FW_IMAGE_SIZE, 0);
        // Filled through a plain pointer: every test process makes this once, and
        // in the unoptimised builds a call per word would be most of a short test.
        uint8_t* at = filler.data();
        uint32_t x = 0x6D2B79F5u ^ uint32_t(uint8_t(letter));
        for (uint32_t i = 0; i < FW_IMAGE_SIZE; i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            std::memcpy(at + i, &x, 4);
        }
    }
    memory = filler;
}

}  // namespace

void LoadFactoryFirmware(Drive& drive) {
    const DriveSpec& spec = drive.spec;
    drive.revision = spec.revision;
    FillFirmware(drive.memory, spec.letter);
    // Identification block as the drive's firmware carries it.
    uint8_t* block = drive.memory.data() + FW_INFO_OFFSET;
    std::memset(block, ' ', 80);
    std::memcpy(block, "VORNFWID", 8);
    PutPadded(block + 8, spec.product, 16);
    PutPadded(block + ID_BLOCK_REVISION_OFFSET, spec.revision, 4);
    PutPadded(block + ID_BLOCK_FAMILY_OFFSET, spec.familyCode, 3);
}

void InitDrive(Drive& drive, const DriveSpec& spec) {
    drive = Drive();
    drive.spec = spec;
    drive.faultMatches.assign(spec.faults.size(), 0);
    LoadFactoryFirmware(drive);
}

void UpdateDrive(Drive& drive, uint64_t nowMs) {
    if (!drive.writing || !drive.spec.resets)
        return;
    if (nowMs < drive.writeStartMs + drive.spec.writeMs + drive.spec.wholeImageMs)
        return;
    // The write is done: the drive resets and runs the firmware it received, or its
    // old one when the image did not take.
    drive.writing = false;
    drive.unitAttention = true;
    drive.startupReads = drive.spec.startupReads;
    if (drive.spec.keepsOldFirmware)
        return;
    drive.memory = drive.received;
    const uint8_t* revision = drive.memory.data() + FW_INFO_OFFSET + ID_BLOCK_REVISION_OFFSET;
    if (Printable(revision, 4))
        drive.revision.assign(reinterpret_cast<const char*>(revision), 4);
    ++drive.flashCount;
}

Outcome RunCommand(Drive& drive, const uint8_t cdb[12], bool dataIn, uint8_t* data, uint32_t length,
                   uint64_t nowMs) {
    UpdateDrive(drive, nowMs);
    if (drive.gone) {
        Outcome out;
        out.controlFails = true;
        out.error = drive.goneError;
        out.costMs = NominalCostMs(cdb);
        return out;
    }
    Outcome fault;
    uint32_t extraMs = 0;
    bool answerLost = false;
    if (ApplyFaults(drive, cdb, &fault, &extraMs)) {
        answerLost = fault.answerLost;
        if (!answerLost) {
            fault.costMs = NominalCostMs(cdb) + extraMs;
            return fault;
        }
    }

    Outcome out;
    const CommandEntry* command = FindCommand(cdb[0], drive.spec.ordinary);
    if (command == nullptr) {
        out = InvalidOpcode();
    } else if (command->whileBusy) {
        out = command->run(drive, cdb, dataIn, data, length, nowMs);
    } else if (drive.writing) {
        out = Check(SENSE_CODE(FLASH_IN_PROGRESS), kQuickMs, BytesWritten(drive, nowMs));
    } else if (drive.unitAttention) {
        drive.unitAttention = false;
        out = Check(SENSE_CODE(DRIVE_RESET), kQuickMs);
    } else {
        out = command->run(drive, cdb, dataIn, data, length, nowMs);
    }
    out.costMs += extraMs;
    if (answerLost) {
        // The drive has done what it was asked; the program hears nothing of it.
        out.controlFails = true;
        out.error = fault.error;
    }
    return out;
}

}  // namespace detail
}  // namespace sim

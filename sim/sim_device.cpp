// The device calls (platform/device.h) answered by the simulated system: drive
// letters, device handles, and the request blocks of the control calls decoded the
// way the storage stack does before the drive sees the command.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/pass_through.h"
#include "platform/device.h"
#include "sim/harness_scope.h"
#include "sim/sim_internal.h"

namespace {

using namespace sim::detail;

// Answers the device calls against the simulated drives. An open call parses the path, looks up
// the drive and files an entry under a new number, which serves as the handle. A control call
// finds that entry again and goes either to the pass-through path, which decodes the request
// block, checks the handle, runs the command, writes the reply and records it, or to the shorter
// notification path. The drive's generation, copied into the entry at open, shows later whether
// the handle is stale. Failures leave their code in a per-thread variable that a success does not
// clear.
struct OpenHandle {
    char letter;
    bool passThrough;     // read/write access; otherwise attributes only
    uint32_t generation;  // of the drive when it was opened
};

std::map<uintptr_t, OpenHandle>& Handles() {
    static std::map<uintptr_t, OpenHandle> handles;
    return handles;
}

// Never reused, also across scenario loads, so a stale handle is never mistaken
// for a new one.
uintptr_t nextHandle = 0x104;

// Set by Fail alone and not reset on success, so the value means something only straight after a
// call that failed.
thread_local uint32_t lastError = 0;

// Returns false so that a bool function can store the error and leave in one statement.
bool Fail(uint32_t error) {
    lastError = error;
    return false;
}

// The attribute makes the compiler check the arguments against the format string, counted from
// parameters 1 and 2.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Text beyond 255 characters is cut, since vsnprintf keeps the last byte for the terminator.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The cast matters: isalpha and toupper are undefined for a negative char, which a byte above 0x7F
// can be.
bool IsLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
char Upper(char c) {
    return char(std::toupper(static_cast<unsigned char>(c)));
}

// "D:\" -> 'D'.
bool ParseRootPath(const char* path, char* letter) {
    // The tests run left to right and stop at the first mismatch, so a short string such as "D"
    // ends at its terminator and nothing behind it is read.
    if (!path || !IsLetter(path[0]) || path[1] != ':' || path[2] != '\\' || path[3] != 0)
        return false;
    *letter = Upper(path[0]);
    return true;
}

// "\\.\D:" -> 'D'.
bool ParseDevicePath(const char* path, char* letter) {
    if (!path || std::strncmp(path, "\\\\.\\", 4) != 0)
        return false;
    // The prefix test has proved four characters, so path[4] is at worst the terminator.
    if (!IsLetter(path[4]) || path[5] != ':' || path[6] != 0)
        return false;
    *letter = Upper(path[4]);
    return true;
}

// Checks the name first, then the drive, then a configured refusal, and traces success and failure
// alike. The drive's type is not checked here; that waits for ReachError at the first control
// call.
DeviceHandle Open(const char* path, bool passThrough) {
    const char* kind = passThrough ? "passthrough" : "attributes";
    // Stays '?' in the trace when the path does not parse.
    char letter = '?';
    uint32_t error = 0;
    Drive* drive = nullptr;
    if (!ParseDevicePath(path, &letter)) {
        error = SYS_ERROR_INVALID_NAME;
    } else {
        drive = FindDrive(letter);
        if (!drive || !drive->present) {
            error = SYS_ERROR_FILE_NOT_FOUND;
        } else if (drive->spec.openFails) {
            // Must be nonzero for the refusal to take effect, because 0 means no error below.
            error = drive->spec.openError;
        }
    }
    if (error != 0) {
        AddTrace(Format("open %c %s error=%u", letter, kind, error));
        Fail(error);
        return nullptr;
    }
    // Handles run 0x104, 0x108, 0x10C and so on, apart from the nullptr that reports failure.
    uintptr_t id = nextHandle;
    nextHandle += 4;
    Handles()[id] = OpenHandle{letter, passThrough, drive->generation};
    // DeviceClose takes the same counter down again, choosing it by the passThrough flag stored in
    // the entry.
    if (passThrough) {
        ++drive->openPassThrough;
    } else {
        ++drive->openAttributes;
    }
    AddTrace(Format("open %c %s", letter, kind));
    return reinterpret_cast<DeviceHandle>(id);
}

// Why the device behind a handle cannot take a control call now, or 0.
uint32_t ReachError(const OpenHandle& handle, const Drive& drive) {
    // A drive that left and came back is present but has a higher generation: a handle opened at 0
    // still fails once the count is 1.
    if (!drive.present || drive.generation != handle.generation)
        return SYS_ERROR_DEVICE_NOT_CONNECTED;
    if (drive.spec.type != sim::LetterType::Optical)
        return SYS_ERROR_NOT_SUPPORTED;
    return 0;
}

std::string CdbHex(const uint8_t cdb[12]) {
    std::string hex;
    for (int i = 0; i < 12; ++i) hex += Format("%02X", cdb[i]);
    return hex;
}

// The trace line goes out before the command is stored, so a trace observer does not yet find this
// command in Commands().
void Record(sim::Command command) {
    std::string line =
        Format("cmd t=%llu %c cdb=%s dir=%s len=%u timeout=%u", (unsigned long long)command.timeMs,
               command.letter, CdbHex(command.cdb).c_str(), command.dataIn ? "in" : "out",
               command.length, command.timeout);
    if (command.error != 0) {
        line += Format(" error=%u", command.error);
    } else {
        line += Format(" status=%02X", command.status);
        if (command.status == SCSI_STATUS_CHECK_CONDITION && command.senseCode == kSenseNone) {
            line += " sense=none";
        } else if (command.status == SCSI_STATUS_CHECK_CONDITION) {
            line += Format(" sense=%s%02X/%02X/%02X",
                           command.senseCode == SENSE_RESPONSE_DESCRIPTOR ? "desc:" : "",
                           command.senseKey, command.asc, command.ascq);
        }
    }
    AddTrace(line);
    AddCommand(command);
}

// The sense data of a CHECK CONDITION in the outcome's format; returns its length.
uint32_t SenseData(const Outcome& outcome, uint8_t sense[20]) {
    // The caller must pass a zeroed buffer, because the bytes not set in this branch are left as
    // they are.
    if (outcome.senseCode == SENSE_RESPONSE_DESCRIPTOR) {
        sense[0] = SENSE_RESPONSE_DESCRIPTOR;  // current error, descriptor format
        sense[1] = outcome.senseKey;
        sense[2] = outcome.asc;
        sense[3] = outcome.ascq;
        if (outcome.information == 0)
            return 8;  // additional length 0: no descriptors
        // Additional length counts what follows byte 7: a 2-byte descriptor header plus 10 bytes,
        // so 8 + 12 = 20 in total.
        sense[7] = 12;
        // Information descriptor: type 00h, 10 bytes, VALID, then an 8-byte field.
        sense[8] = 0x00;
        sense[9] = 0x0A;
        sense[10] = 0x80;
        // Big-endian low half of the 8-byte field at bytes 12 to 19; the high half stays zero.
        // 0x00012345 is stored as 00 01 23 45.
        sense[16] = uint8_t(outcome.information >> 24);
        sense[17] = uint8_t(outcome.information >> 16);
        sense[18] = uint8_t(outcome.information >> 8);
        sense[19] = uint8_t(outcome.information);
        return 20;
    }
    PutFixedSense(sense, outcome.senseKey, outcome.asc, outcome.ascq, outcome.information);
    return SENSE_FIXED_LENGTH;
}

// Checks the block before anything relies on it. *sptd may already be filled when the result is
// false, so callers must not use it then.
bool ValidBlock(const void* in, uint32_t inLength, const void* out, uint32_t outLength,
                ScsiPassThroughDirect* sptd) {
    if (!in || !out || inLength < sizeof(ScsiPassThroughDirect))
        return false;
    // The size test above has to come first, as this reads a full header from the caller's buffer.
    std::memcpy(sptd, in, sizeof *sptd);
    if (sptd->Length != sizeof(ScsiPassThroughDirect))
        return false;
    if (inLength < sptd->Length || outLength < sptd->Length)
        return false;
    if (sptd->SenseInfoLength > 0) {
        // Added in 64 bits so that a huge offset cannot wrap: 0xFFFFFFF0 + 32 would come out as
        // 0x10 in 32 bits and pass the range test.
        uint64_t senseEnd = uint64_t(sptd->SenseInfoOffset) + sptd->SenseInfoLength;
        // The sense area may not overlap the header, which Reply writes last and would put over
        // it.
        if (sptd->SenseInfoOffset < sptd->Length)
            return false;
        if (senseEnd > inLength || senseEnd > outLength)
            return false;
    }
    // The 12-byte limit also protects the copy into command->cdb in Decode.
    if (sptd->CdbLength != 6 && sptd->CdbLength != 10 && sptd->CdbLength != 12)
        return false;
    if (sptd->DataIn != kScsiDataOut && sptd->DataIn != kScsiDataIn)
        return false;
    if (sptd->DataTransferLength > 0 && !sptd->DataBuffer)
        return false;
    return true;
}

// Reads the command out of a request block as the storage stack does before the
// drive sees it, into the fields of *command; false when the block is malformed.
bool Decode(const OpenHandle& handle, const void* in, uint32_t inLength, const void* out,
            uint32_t outLength, uint64_t startMs, ScsiPassThroughDirect* sptd,
            sim::Command* command) {
    if (!ValidBlock(in, inLength, out, outLength, sptd))
        return false;
    command->letter = handle.letter;
    // The caller passes a zeroed command, so a 6-byte CDB leaves bytes 6 to 11 at zero, as
    // RunCommand requires.
    std::memcpy(command->cdb, sptd->Cdb, sptd->CdbLength);  // the drive sees CdbLength bytes only
    command->dataIn = sptd->DataIn == kScsiDataIn;
    command->length = sptd->DataTransferLength;
    command->timeout = sptd->TimeOutValue;
    command->timeMs = startMs;
    return true;
}

// Shared by Reply and PassThrough, so the block handed back and the recorded command agree on
// whether sense data came.
bool WithSense(const Outcome& outcome) {
    return outcome.status == SCSI_STATUS_CHECK_CONDITION && outcome.senseCode != kSenseNone;
}

// The system works on its own copy of the block and hands back the header, and
// the sense area when sense data came back.
void Reply(const Outcome& outcome, ScsiPassThroughDirect sptd, const void* in, uint32_t inLength,
           void* out, uint32_t outLength) {
    // Large enough for the input and for the sense area, which ValidBlock has checked against both
    // lengths. Building the reply here also lets in and out be the same buffer.
    std::vector<uint8_t> block(std::max(inLength, outLength), 0);
    std::memcpy(block.data(), in, inLength);
    uint32_t returnedBytes = sptd.Length;
    sptd.ScsiStatus = outcome.status;
    if (sptd.DataIn == kScsiDataIn)
        sptd.DataTransferLength = outcome.returned;
    if (WithSense(outcome) && sptd.SenseInfoLength > 0) {
        uint8_t sense[20] = {};
        uint32_t senseLength = SenseData(outcome, sense);
        // Sense data is cut to the room the caller gave: 20 bytes for an 18-byte area at offset 56
        // become 18, and returnedBytes is 56 + 18 = 74.
        senseLength = std::min<uint32_t>(senseLength, sptd.SenseInfoLength);
        std::memcpy(block.data() + sptd.SenseInfoOffset, sense, senseLength);
        sptd.SenseInfoLength = uint8_t(senseLength);
        returnedBytes = sptd.SenseInfoOffset + senseLength;
    } else {
        sptd.SenseInfoLength = 0;  // no sense data came back
    }
    // Comes after the sense branch because that sets SenseInfoLength in the header.
    std::memcpy(block.data(), &sptd, sizeof sptd);
    // Bytes of the output buffer past returnedBytes keep their old content.
    std::memcpy(out, block.data(), std::min(outLength, returnedBytes));
}

// A command whose control call fails: the drive answered nothing.
bool Refuse(sim::Command command, uint32_t error) {
    // Fail runs after Record, so device calls made by a trace observer cannot replace the error
    // reported here.
    command.status = kStatusNone;
    command.error = error;
    Record(command);
    return Fail(error);
}

bool PassThrough(const OpenHandle& handle, Drive& drive, void* in, uint32_t inLength, void* out,
                 uint32_t outLength) {
    // Taken before the clock moves, so the command is recorded with its start time.
    uint64_t startMs = Now();
    ScsiPassThroughDirect sptd;
    sim::Command command{};
    if (!Decode(handle, in, inLength, out, outLength, startMs, &sptd, &command)) {
        // A malformed block leaves a trace line but no entry in Commands(), as there is no decoded
        // command to store.
        AddTrace(Format("cmd t=%llu %c error=%u", (unsigned long long)startMs, handle.letter,
                        SYS_ERROR_INVALID_PARAMETER));
        return Fail(SYS_ERROR_INVALID_PARAMETER);
    }

    uint32_t error = SYS_ERROR_ACCESS_DENIED;  // pass-through needs a read/write handle
    if (handle.passThrough)
        error = ReachError(handle, drive);
    if (error != 0) {
        Advance(drive.spec.instant ? 0 : 2);  // the system still takes a moment to refuse
        return Refuse(command, error);
    }

    Outcome outcome = RunCommand(drive, command.cdb, command.dataIn,
                                 static_cast<uint8_t*>(sptd.DataBuffer), command.length, startMs);
    // Time passes before the failure test, so a failing call costs its modelled time too. Such a
    // failure does not prove the drive did nothing: answerLost marks commands carried out without
    // an answer.
    Advance(drive.spec.instant ? 0 : outcome.costMs);
    if (outcome.controlFails)
        return Refuse(command, outcome.error);

    Reply(outcome, sptd, in, inLength, out, outLength);
    command.status = outcome.status;
    if (WithSense(outcome)) {
        command.senseKey = outcome.senseKey;
        command.asc = outcome.asc;
        command.ascq = outcome.ascq;
        command.senseCode = outcome.senseCode;
    }
    Record(command);
    return true;
}

// Takes exactly one byte and, unlike PassThrough, accepts an attributes handle as well.
bool MediaNotification(const OpenHandle& handle, Drive& drive, const void* in, uint32_t inLength) {
    if (!in || inLength != 1) {
        AddTrace(Format("mcn %c error=%u", handle.letter, SYS_ERROR_INVALID_PARAMETER));
        return Fail(SYS_ERROR_INVALID_PARAMETER);
    }
    uint8_t value = *static_cast<const uint8_t*>(in);
    // The first error found wins: handle, unreachable drive, missing support, then faults. A call
    // refused earlier does not reach NotificationFault.
    uint32_t error = ReachError(handle, drive);
    if (error == 0 && drive.gone)
        error = drive.goneError;
    if (error == 0 && drive.spec.mcnFails)
        error = SYS_ERROR_NOT_SUPPORTED;
    uint32_t extraMs = 0;
    if (error == 0) {
        uint32_t faultError = 0;
        if (NotificationFault(drive, value, &faultError, &extraMs))
            error = faultError;
        // The delay applies whether or not the fault makes the call fail.
        Advance(extraMs);
    }
    if (error != 0) {
        AddTrace(Format("mcn %c %u error=%u", handle.letter, value, error));
        return Fail(error);
    }
    // Accepted values only; a refused one appears in the trace alone.
    drive.mcnBytes.push_back(value);
    AddTrace(Format("mcn %c %u", handle.letter, value));
    return true;
}

}  // namespace

namespace sim {
namespace detail {

// Leaves the drives' open counters untouched, which suits Load because it drops the drives next.
void ForgetHandles() {
    Handles().clear();
}
int CountHandles() {
    return int(Handles().size());
}

}  // namespace detail
}  // namespace sim

bool DeviceIsOptical(const char* rootPath) {
    harness::Scope standIn;
    char letter;
    if (!ParseRootPath(rootPath, &letter))
        return false;
    const Drive* drive = FindDrive(letter);
    return drive && drive->present && drive->spec.type == sim::LetterType::Optical;
}

DeviceHandle DeviceOpenPassThrough(const char* devicePath) {
    harness::Scope standIn;
    return Open(devicePath, true);
}

DeviceHandle DeviceOpenAttributes(const char* devicePath) {
    harness::Scope standIn;
    return Open(devicePath, false);
}

bool DeviceControl(DeviceHandle device, uint32_t code, void* in, uint32_t inLength, void* out,
                   uint32_t outLength) {
    harness::Scope standIn;
    auto it = Handles().find(reinterpret_cast<uintptr_t>(device));
    if (it == Handles().end())
        return Fail(SYS_ERROR_INVALID_HANDLE);
    // A copy, so the entry may be erased during the call, for example by a trace observer that
    // closes the handle.
    const OpenHandle handle = it->second;
    Drive* drive = FindDrive(handle.letter);
    if (!drive)
        return Fail(SYS_ERROR_INVALID_HANDLE);
    if (code == kIoctlScsiPassThroughDirect)
        return PassThrough(handle, *drive, in, inLength, out, outLength);
    if (code == kIoctlStorageMcnControl)
        return MediaNotification(handle, *drive, in, inLength);
    AddTrace(
        Format("control %c code=%X error=%u", handle.letter, code, SYS_ERROR_INVALID_FUNCTION));
    return Fail(SYS_ERROR_INVALID_FUNCTION);
}

void DeviceClose(DeviceHandle device) {
    harness::Scope standIn;
    auto it = Handles().find(reinterpret_cast<uintptr_t>(device));
    if (it == Handles().end()) {
        Fail(SYS_ERROR_INVALID_HANDLE);
        return;
    }
    // Copied before the erase, which destroys the entry. A second close of the same handle then
    // ends in the invalid handle branch.
    OpenHandle handle = it->second;
    Handles().erase(it);
    // The counters go down even when the drive is absent or has a new generation, so they keep
    // matching the open handles.
    if (Drive* drive = FindDrive(handle.letter)) {
        if (handle.passThrough) {
            --drive->openPassThrough;
        } else {
            --drive->openAttributes;
        }
    }
    AddTrace(Format("close %c", handle.letter));
}

uint32_t DeviceLastError() {
    harness::Scope standIn;
    return lastError;
}

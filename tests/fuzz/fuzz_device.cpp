#include "tests/fuzz/fuzz_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/drive.h"
#include "platform/pass_through.h"
#include "platform/device.h"
#include "tests/support/headless/headless.h"
#include "tests/support/test_protocol.h"
#include "update/update_internal.h"

void fuzzdrive_Fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz check failed (fuzz_device/updater_fuzz line %d): %s\n", line, what);
    std::abort();
}

namespace fuzzdrive {
namespace {

struct Handle {
    uintptr_t id;  // never given out twice
    char letter;
    bool passThrough;
    bool open;
};

// The product keeps one handle of each kind; a few slots more let a leak show as a
// failed check rather than a crash of the device.
constexpr int kMaxHandles = 8;

struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    bool More() const { return pos < size; }
    uint8_t Next() { return pos < size ? data[pos++] : 0; }
    uint32_t Next16() { return (uint32_t(Next()) << 8) | Next(); }
    uint32_t Next32() { return (Next16() << 16) | Next16(); }
};

struct Download {
    char letter = 0;
    bool prepared = false;  // a prepare was accepted; chunks count from here
    uint32_t chunks = 0;    // accepted in order since
    bool committed = false;
    bool resetSeen = false;  // a reset reported after the commit
    bool confirmed = false;  // since then, the drive said it runs the new firmware
    // Following the drive from the commit to the reset, as the product sees it.
    uint64_t lastAdvanceMs = 0;  // the commit, or the last rising progress report
    uint64_t committedMs = 0;
    bool anyReport = false;
    uint32_t mostWritten = 0;
    int undelivered = 0;       // polls that did not reach the drive since a progress report
    uint64_t notBeforeMs = 0;  // the next poll, after BUSY or TASK SET FULL
    // The last progress report or BUSY (the drive at work), and whether a report said the
    // whole image was written: only then may the product take a silence for a reset.
    uint64_t lastHeardMs = 0;
    bool wholeImageReported = false;
    // Polls sent without a pause before them, since the last one that had one.
    bool anyPoll = false;
    uint64_t lastPollDoneMs = 0;
    int quickPolls = 0;
};

Input g_in;
const uint8_t* g_image = nullptr;
Handle g_handles[kMaxHandles];
uintptr_t g_nextId = 0x1000;
uint64_t g_calls = 0;
bool g_attemptOver = false;
uint64_t g_overMs = 0;
bool g_changingSent = false;  // tray or download command in this attempt
uint32_t g_lastError = 0;
Download g_download;

bool Fail(uint32_t error) {
    g_lastError = error;
    return false;
}

uint64_t Now() {
    return headless::Shell().nowMs;
}

bool Following() {
    return g_download.committed && !g_download.resetSeen;
}

void Spend(uint32_t ms) {
    headless::Advance(ms == 0 ? 1 : ms);
}

// Every call takes time, and the input bounds how many calls an input can answer.
void Count() {
    ++g_calls;
    FUZZ_CHECK(g_calls <= 2000 + 8 * (uint64_t)g_in.size);
}

char PathLetter(const char* path, bool device) {
    FUZZ_CHECK(path != nullptr);
    if (device) {
        FUZZ_CHECK(std::strncmp(path, "\\\\.\\", 4) == 0 && path[5] == ':' && path[6] == 0);
        path += 4;
    } else {
        FUZZ_CHECK(path[1] == ':' && path[2] == '\\' && path[3] == 0);
    }
    FUZZ_CHECK(path[0] >= 'A' && path[0] <= 'Z');
    return path[0];
}

Handle* Find(DeviceHandle device) {
    uintptr_t id = reinterpret_cast<uintptr_t>(device);
    for (Handle& h : g_handles) {
        if (h.open && h.id == id)
            return &h;
    }
    fuzzdrive_Fail("a call on a handle that is not open", __LINE__);
}

DeviceHandle Open(const char* path, bool passThrough) {
    Count();
    char letter = PathLetter(path, true);
    Spend(1);
    if (!g_in.More()) {
        if (Following())
            ++g_download.undelivered;
        Fail(SYS_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if ((g_in.Next() & 7) == 0) {
        if (Following())
            ++g_download.undelivered;
        Fail(g_in.Next16());
        return nullptr;
    }
    // The product keeps one handle of each kind.
    for (const Handle& h : g_handles) FUZZ_CHECK(!(h.open && h.passThrough == passThrough));
    for (Handle& h : g_handles) {
        if (h.open)
            continue;
        h = Handle{g_nextId, letter, passThrough, true};
        g_nextId += 16;
        return reinterpret_cast<DeviceHandle>(h.id);
    }
    fuzzdrive_Fail("no room for another handle", __LINE__);
}

// Sense bytes into the block's sense area, as many as the block has room for.
void Sense(PassThroughBlock* block, bool known) {
    uint8_t sense[32] = {0};
    uint32_t length;
    if (known) {
        // The three the update follows, a near miss of each, and others.
        static const uint8_t kConditions[][3] = {
            {SENSE_CODE(READY_TO_FLASH)},
            {SENSE_CODE(FLASH_IN_PROGRESS)},
            {SENSE_CODE(DRIVE_RESET)},
            {SENSE_FLASH_IN_PROGRESS_KEY | SENSE_FLAG_FILEMARK, SENSE_FLASH_IN_PROGRESS_ASC,
             SENSE_FLASH_IN_PROGRESS_ASCQ},
            {SENSE_CODE(TRAY_CLOSED)},
            {SENSE_CODE(POWER_ON)},
            {SENSE_CODE(BECOMING_READY)},
            {SENSE_CODE(NONE)}};
        const uint8_t* c = kConditions[g_in.Next() % 8];
        PutFixedSense(sense, c[0], c[1], c[2], g_in.Next32());
        length = SENSE_FIXED_LENGTH;
    } else {
        length = g_in.Next() % 33;
        for (uint32_t i = 0; i < length; ++i) sense[i] = g_in.Next();
    }
    uint32_t room = block->sptd.SenseInfoLength;
    if (length > room)
        length = room;
    std::memcpy(reinterpret_cast<uint8_t*>(block) + block->sptd.SenseInfoOffset, sense, length);
    block->sptd.SenseInfoLength = (uint8_t)length;
}

// What a drive of the kind the update looks for would answer: its identity, or an
// identification block that asks for the update; after its reset, the new firmware's.
void Plausible(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    uint8_t answer[256] = {0};
    bool reset = g_download.resetSeen;
    if (cdb[0] == SCSI_OP_INQUIRY) {
        const char* identity =
            reset ? "VORN    KR-52T7Q-X      E201" : "VORN    KR-52T7Q-X      D110";
        answer[0] = 0x05;
        answer[1] = 0x80;
        answer[2] = 0x05;
        answer[3] = 0x02;
        answer[4] = 91;
        std::memcpy(answer + INQUIRY_VENDOR_OFFSET, identity, INQUIRY_IDENTITY_LENGTH);
    } else if (cdb[0] == SCSI_OP_READ_BUFFER) {
        std::memcpy(answer + ID_BLOCK_FAMILY_OFFSET, reset ? "RT5" : "RT6", 3);
    }
    std::memcpy(data, answer, length < sizeof(answer) ? length : sizeof(answer));
}

// Data of a data-in command: 1 byte mode (low two bits), then
//   0: 2 bytes count (taken modulo the length + 1), then that many bytes
//   1: a plausible answer, whole
//   2: 2 bytes count, a plausible answer cut to it
//   3: a plausible answer, then 1 byte n and n patches of (2 bytes where, 1 byte what)
uint32_t Data(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    uint32_t mode = g_in.Next() & 3;
    uint32_t count = length;
    if (mode == 0 || mode == 2)
        count = g_in.Next16() % (length + 1);
    if (mode == 0) {
        for (uint32_t i = 0; i < count; ++i) data[i] = g_in.Next();
        return count;
    }
    Plausible(cdb, data, count);
    if (mode == 3) {
        for (uint32_t n = g_in.Next() % 8; n > 0; --n) {
            uint32_t where = g_in.Next16() % length;
            data[where] = g_in.Next();
        }
    }
    return count;
}

// A poll while following the drive after the commit. The sense area is read as the
// product reads it, whatever the drive put there.
void FollowPoll(bool delivered, const PassThroughBlock* block) {
    Download& d = g_download;
    if (!delivered) {
        ++d.undelivered;
        return;
    }
    uint8_t status = block->sptd.ScsiStatus;
    if (status == SCSI_STATUS_GOOD)
        return;
    const uint8_t* s = block->SenseBuffer;
    if (FixedSenseIs(s, SENSE_CODE(FLASH_IN_PROGRESS))) {
        d.undelivered = 0;
        d.lastHeardMs = Now();
        uint32_t written = FixedSenseInformation(s);
        if (written >= FW_IMAGE_SIZE)
            d.wholeImageReported = true;
        // A count past the image is no progress, however it rises.
        if ((!d.anyReport || written > d.mostWritten) && written <= FW_IMAGE_SIZE) {
            d.anyReport = true;
            d.mostWritten = written;
            d.lastAdvanceMs = Now();
        }
    } else if (FixedSenseIs(s, SENSE_CODE(DRIVE_RESET))) {
        d.resetSeen = true;
    } else if (status == SCSI_STATUS_BUSY || status == SCSI_STATUS_TASK_SET_FULL) {
        // BUSY and TASK SET FULL ask to be asked later: not at once.
        d.notBeforeMs = Now() + 500;
        d.lastHeardMs = Now();
    }
}

// The download as the drive side sees it, whatever the drive answers: the product
// must send the image's own bytes, in order, one drive at a time.
void FollowDownload(const Handle& handle, const uint8_t* cdb, const uint8_t* data, uint32_t length,
                    bool good, bool delivered, const PassThroughBlock* block) {
    if (cdb[0] == SCSI_OP_START_STOP_UNIT || cdb[0] == SCSI_OP_WRITE_BUFFER)
        g_changingSent = true;
    if (cdb[0] != SCSI_OP_WRITE_BUFFER) {
        if (cdb[0] == SCSI_OP_TEST_UNIT_READY && Following()) {
            FollowPoll(delivered, block);
            g_download.anyPoll = true;
            g_download.lastPollDoneMs = Now();
        }
        return;
    }
    uint8_t mode = cdb[1];
    if (mode == BUFFER_MODE_PREPARE) {
        if (good)
            g_download = Download{handle.letter, true, 0, false, false};
    } else if (mode == BUFFER_MODE_DATA) {
        uint32_t offset = BigEndian24(cdb + 3);
        FUZZ_CHECK(length == FW_CHUNK_SIZE && offset % FW_CHUNK_SIZE == 0);
        FUZZ_CHECK(offset + FW_CHUNK_SIZE <= FW_IMAGE_SIZE);
        FUZZ_CHECK(std::memcmp(data, g_image + offset, FW_CHUNK_SIZE) == 0);
        if (g_download.prepared && g_download.letter == handle.letter) {
            // After a refused chunk the attempt stops, so chunks arrive in order.
            FUZZ_CHECK(offset == g_download.chunks * FW_CHUNK_SIZE);
            if (good)
                ++g_download.chunks;
        }
    } else if (mode == BUFFER_MODE_COMMIT) {
        // A commit only after the whole image was accepted, in order, by this drive.
        FUZZ_CHECK(g_download.prepared && g_download.letter == handle.letter &&
                   g_download.chunks == FW_IMAGE_SIZE / FW_CHUNK_SIZE);
        // Whatever the answer: a drive may carry out a commit whose answer is lost, and
        // the product then follows it when the drive says it is writing.
        (void)good;
        g_download.committed = true;
        g_download.lastAdvanceMs = Now();
        g_download.committedMs = Now();
        g_download.lastHeardMs = Now();
    }
}

// After the reset, a good answer that shows the new firmware: the revision "E..." in
// INQUIRY data, or family RT5 in the identification block, within the bytes returned.
void FollowConfirmation(const uint8_t* cdb, const uint8_t* data, uint32_t returned) {
    if (!g_download.resetSeen)
        return;
    if (cdb[0] == SCSI_OP_INQUIRY && returned > INQUIRY_REVISION_OFFSET &&
        data[INQUIRY_REVISION_OFFSET] == 'E')
        g_download.confirmed = true;
    uint32_t offset = BigEndian24(cdb + 3);
    if (cdb[0] == SCSI_OP_READ_BUFFER && cdb[1] == BUFFER_MODE_DATA && offset == FW_INFO_OFFSET &&
        returned >= ID_BLOCK_FAMILY_OFFSET + 3 &&
        std::memcmp(data + ID_BLOCK_FAMILY_OFFSET, "RT5", 3) == 0)
        g_download.confirmed = true;
}

bool PassThrough(Handle& handle, void* in, uint32_t inLength, void* out, uint32_t outLength) {
    // The request block as the product builds it.
    FUZZ_CHECK(in != nullptr && in == out);
    FUZZ_CHECK(inLength == sizeof(PassThroughBlock) && outLength == sizeof(PassThroughBlock));
    PassThroughBlock* block = static_cast<PassThroughBlock*>(in);
    ScsiPassThroughDirect& sptd = block->sptd;
    FUZZ_CHECK(sptd.Length == sizeof(ScsiPassThroughDirect));
    FUZZ_CHECK(sptd.ScsiStatus == 0);
    FUZZ_CHECK(sptd.CdbLength == 6 || sptd.CdbLength == 12);
    FUZZ_CHECK(sptd.SenseInfoOffset == offsetof(PassThroughBlock, SenseBuffer));
    FUZZ_CHECK(sptd.SenseInfoLength == kSenseLength);
    FUZZ_CHECK(sptd.DataIn == kScsiDataIn || sptd.DataIn == kScsiDataOut);
    FUZZ_CHECK(sptd.TimeOutValue > 0 && sptd.TimeOutValue <= 60);
    FUZZ_CHECK((sptd.DataTransferLength == 0) == (sptd.DataBuffer == nullptr));
    FUZZ_CHECK(sptd.DataTransferLength <= FW_CHUNK_SIZE);
    uint8_t* data = static_cast<uint8_t*>(sptd.DataBuffer);
    uint32_t length = sptd.DataTransferLength;
    bool dataIn = sptd.DataIn == kScsiDataIn;
    // The whole buffer must be there: the sanitizer checks this read.
    if (length > 0) {
        volatile const void* seen = std::memchr(data, 0x5A, length);
        (void)seen;
    }
    // Handed over zeroed, so bytes the drive does not return read as zero.
    if (dataIn && length > 0) {
        for (uint32_t i = 0; i < length; ++i) FUZZ_CHECK(data[i] == 0);
    }
    uint8_t cdb[16];
    std::memcpy(cdb, sptd.Cdb, sizeof cdb);
    for (uint32_t i = sptd.CdbLength; i < 16; ++i) FUZZ_CHECK(cdb[i] == 0);

    // No command after the attempt has said how it ended.
    FUZZ_CHECK(!g_attemptOver);
    // A drive that asked to be asked later is not polled again at once.
    FUZZ_CHECK(Now() >= g_download.notBeforeMs);
    if (Following()) {
        Download& d = g_download;
        if (sptd.Cdb[0] == SCSI_OP_TEST_UNIT_READY && d.anyPoll) {
            // The follow never spins: a few polls at once at most, then each one waits.
            d.quickPolls = Now() - d.lastPollDoneMs < kFollowQuietPollMs ? d.quickPolls + 1 : 0;
            FUZZ_CHECK(d.quickPolls <= kFollowQuickPolls);
        } else if (sptd.Cdb[0] != SCSI_OP_TEST_UNIT_READY) {
            // The follow ends without a reset report only for a drive that reported the
            // whole image written and has since been silent for the time that takes.
            FUZZ_CHECK(d.wholeImageReported && Now() - d.lastHeardMs >= kFollowResetUnheardMs);
            d.resetSeen = true;
        }
    }

    uint32_t timeoutMs = sptd.TimeOutValue * 1000;
    if (!g_in.More()) {
        Spend(1);
        FollowDownload(handle, cdb, data, length, false, false, block);
        return Fail(SYS_ERROR_DEVICE_NOT_CONNECTED);
    }
    uint8_t kind = g_in.Next() & 7;
    if (kind == 0) {
        uint32_t error = g_in.Next16();
        Spend(1);
        FollowDownload(handle, cdb, data, length, false, false, block);
        return Fail(error);
    }
    uint8_t t = g_in.Next();
    uint32_t costMs = t < 128 ? 1u + t : (t - 127u) * 500u;
    if (kind == 1 || costMs > timeoutMs) {
        Spend(timeoutMs);
        FollowDownload(handle, cdb, data, length, false, false, block);
        return Fail(SYS_ERROR_SEM_TIMEOUT);
    }
    Spend(costMs);
    if (kind == 7) {
        // The drive carries the command out (as GOOD), then its answer is lost.
        uint32_t error = g_in.Next16();
        FollowDownload(handle, cdb, data, length, true, false, block);
        return Fail(error);
    }
    uint8_t status = SCSI_STATUS_GOOD;
    if (kind == 4 || kind == 5) {
        status = SCSI_STATUS_CHECK_CONDITION;
    } else if (kind == 6) {
        status = g_in.Next();
    }
    sptd.ScsiStatus = status;
    if (status != SCSI_STATUS_GOOD) {
        Sense(block, kind == 5);
    } else {
        sptd.SenseInfoLength = 0;
    }
    if (dataIn && length > 0) {
        sptd.DataTransferLength = Data(cdb, data, length);
    }
    FollowDownload(handle, cdb, data, length, status == SCSI_STATUS_GOOD, true, block);
    if (status == SCSI_STATUS_GOOD && dataIn)
        FollowConfirmation(cdb, data, sptd.DataTransferLength);
    return true;
}

bool Notification(void* in, uint32_t inLength, void* out, uint32_t outLength) {
    FUZZ_CHECK(in != nullptr && inLength == 1 && out == nullptr && outLength == 0);
    uint8_t value = *static_cast<uint8_t*>(in);
    FUZZ_CHECK(value == 0 || value == 1);
    Spend(1);
    if (!g_in.More())
        return Fail(SYS_ERROR_DEVICE_NOT_CONNECTED);
    if ((g_in.Next() & 3) == 0)
        return Fail(g_in.Next16());
    return true;
}

}  // namespace

void Begin(const uint8_t* data, size_t size, const uint8_t* image) {
    FUZZ_CHECK(OpenHandles() == 0);  // the product released both handles
    g_in = Input{data, size, 0};
    g_image = image;
    g_calls = 0;
    g_attemptOver = false;
    g_download = Download();
}

void AttemptStarts() {
    g_attemptOver = false;
    g_changingSent = false;
    g_download = Download();
}

void AttemptOver() {
    g_attemptOver = true;
    g_overMs = Now();
}

bool FlashWasComplete() {
    return g_download.committed && g_download.resetSeen;
}

bool GivingUpWasDue() {
    const Download& d = g_download;
    return Following() && (d.undelivered >= kFollowUnreachableLimit ||
                           g_overMs - d.lastAdvanceMs >= kFollowStallLimitMs ||
                           g_overMs - d.committedMs >= kFollowLimitMs);
}

bool NewFirmwareConfirmed() {
    return g_download.confirmed;
}

bool DriveWasChanged() {
    return g_changingSent;
}

uint64_t Calls() {
    return g_calls;
}

int OpenHandles() {
    int n = 0;
    for (const Handle& h : g_handles) n += h.open;
    return n;
}

}  // namespace fuzzdrive

using namespace fuzzdrive;

bool DeviceIsOptical(const char* rootPath) {
    Count();
    PathLetter(rootPath, false);
    bool optical = g_in.More() && (g_in.Next() & 1) != 0;
    if (!optical && Following())
        ++g_download.undelivered;  // the product cannot reach the drive for this poll
    return optical;
}

DeviceHandle DeviceOpenPassThrough(const char* devicePath) {
    return Open(devicePath, true);
}

DeviceHandle DeviceOpenAttributes(const char* devicePath) {
    return Open(devicePath, false);
}

bool DeviceControl(DeviceHandle device, uint32_t code, void* in, uint32_t inLength, void* out,
                   uint32_t outLength) {
    Count();
    Handle* handle = Find(device);
    if (code == kIoctlScsiPassThroughDirect) {
        FUZZ_CHECK(handle->passThrough);
        return PassThrough(*handle, in, inLength, out, outLength);
    }
    FUZZ_CHECK(code == kIoctlStorageMcnControl);
    FUZZ_CHECK(!handle->passThrough);
    return Notification(in, inLength, out, outLength);
}

void DeviceClose(DeviceHandle device) {
    Find(device)->open = false;
}

uint32_t DeviceLastError() {
    return g_lastError;
}

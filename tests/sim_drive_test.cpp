// The simulated drive's own rules, checked through the device calls with request
// blocks built by hand: a simulator that accepted what a real drive refuses, or
// decoded the block loosely, would hide faults of the product.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "platform/pass_through.h"
#include "platform/device.h"
#include "sim/sim.h"
#include "tests/support/test_support.h"

namespace {

// Milliseconds of simulated time, kept at namespace scope because the clock callbacks below
// capture nothing. Tests also add to it directly to let time pass between two commands.
uint64_t clockMs = 0;

// Gives the simulator a clock that stands still unless something sleeps: the second callback adds
// the requested time to the counter and returns at once. A 12-second write therefore costs no real
// time, and expected times can be compared exactly. The reset to 0 makes trace times start at t=0.
void UseTestClock() {
    clockMs = 0;
    sim::SetClock([] { return clockMs; }, [](uint32_t ms) { clockMs += ms; });
}

// A command block of full length, zeroed by its initialiser, so that the builders below set just
// the bytes that matter and reserved bytes stay 0.
struct Cdb {
    uint8_t b[12] = {};
};

// Copies the listed bytes to the front and leaves the rest zero. The list must not exceed the 12
// bytes of the array; the callers here pass at most five.
Cdb Make(std::initializer_list<uint8_t> bytes) {
    Cdb cdb;
    int i = 0;
    for (uint8_t byte : bytes) cdb.b[i++] = byte;
    return cdb;
}

// READ BUFFER and WRITE BUFFER share this layout: mode in byte 1, byte 2 left zero, the offset
// big-endian in bytes 3 to 5 and the length in bytes 6 to 8. Offset 0x1FC000 with length 0x4000
// gives 1F C0 00 and 00 40 00.
Cdb BufferCdb(uint8_t opcode, uint8_t mode, uint32_t offset, uint32_t length) {
    Cdb cdb = Make({opcode, mode});
    PutBigEndian24(cdb.b + 3, offset);
    PutBigEndian24(cdb.b + 6, length);
    return cdb;
}
Cdb ReadBufferCdb(uint32_t offset, uint32_t length) {
    return BufferCdb(SCSI_OP_READ_BUFFER, BUFFER_MODE_DATA, offset, length);
}
// The length here is what the command block claims. The number of bytes really handed over is a
// separate argument of Send(), so a test can make the two disagree.
Cdb ChunkCdb(uint32_t offset, uint32_t length = FW_CHUNK_SIZE) {
    return BufferCdb(SCSI_OP_WRITE_BUFFER, BUFFER_MODE_DATA, offset, length);
}
// The value goes in byte 9. A test passes another one, such as 0x5A, to see the drive refuse it.
Cdb PrepareCdb(uint8_t value = kPrepareDownloadValue) {
    Cdb cdb = Make({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_PREPARE});
    cdb.b[9] = value;
    return cdb;
}
// The 16-bit value is split with its high byte first: 0x5AC4 puts 5A in byte 10 and C4 in byte 11.
Cdb CommitCdb(uint16_t value = kCommitDownloadValue) {
    Cdb cdb = Make({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_COMMIT});
    cdb.b[10] = uint8_t(value >> 8);
    cdb.b[11] = uint8_t(value);
    return cdb;
}
Cdb TurCdb() {
    return Make({SCSI_OP_TEST_UNIT_READY});
}
Cdb StartStopCdb(uint8_t op) {
    return Make({SCSI_OP_START_STOP_UNIT, 0, 0, 0, op});
}
// The allocation length is the single byte 4, so at most 255 bytes can be asked for; the naming
// inquiry's 192 is 0xC0.
Cdb InquiryCdb(uint8_t allocation) {
    return Make({SCSI_OP_INQUIRY, 0, 0, 0, allocation});
}

// The outcome of one control call on two levels. If ok is false the call itself failed and error
// says why, while the block holds no answer from the drive. If ok is true error is 0, and the
// status and sense in the block count. The key, ASC and ASCQ accessors read fixed-format
// positions, so they mean nothing for descriptor-format sense.
struct Reply {
    bool ok = false;
    uint32_t error = 0;
    PassThroughBlock block{};

    uint8_t status() const { return block.sptd.ScsiStatus; }
    // Returns the whole byte, including flag bits such as the filemark flag that share it with the
    // key.
    uint8_t key() const { return block.SenseBuffer[SENSE_FIXED_KEY_BYTE]; }
    uint8_t asc() const { return block.SenseBuffer[SENSE_FIXED_ASC_BYTE]; }
    uint8_t ascq() const { return block.SenseBuffer[SENSE_FIXED_ASCQ_BYTE]; }
    uint32_t info() const { return FixedSenseInformation(block.SenseBuffer); }
};

// Builds a request that is valid in form, which tests then spoil one field at a time. The CDB
// length must not exceed 12, since that many bytes are copied out of the Cdb. The 6-byte naming
// inquiry passes 6 and a 2-second timeout.
PassThroughBlock MakeBlock(const Cdb& cdb, uint8_t dataIn, void* data, uint32_t length,
                           uint8_t cdbLength = 12, uint32_t timeout = 60) {
    PassThroughBlock block;
    // Clears the sense area too, so any sense found later came from the call, unless a test fills
    // the area with a marker first.
    std::memset(&block, 0, sizeof block);
    block.sptd.Length = sizeof(ScsiPassThroughDirect);
    block.sptd.CdbLength = cdbLength;
    block.sptd.SenseInfoLength = kSenseLength;
    block.sptd.SenseInfoOffset = kSenseInfoOffset;
    block.sptd.DataIn = dataIn;
    block.sptd.DataTransferLength = length;
    block.sptd.TimeOutValue = timeout;
    // A zero length gets a null buffer whatever pointer was passed, which lets table-driven tests
    // hand over the same data for commands that carry none.
    block.sptd.DataBuffer = length ? data : nullptr;
    std::memcpy(block.sptd.Cdb, cdb.b, cdbLength);
    return block;
}

// Takes the block by value and sends the copy as both input and output, as the real call does. The
// caller's block keeps its contents, so a test can submit it again without the previous answer in
// it.
Reply Submit(DeviceHandle handle, PassThroughBlock block) {
    Reply reply;
    reply.block = block;
    reply.ok = DeviceControl(handle, kIoctlScsiPassThroughDirect, &reply.block, sizeof reply.block,
                             &reply.block, sizeof reply.block);
    // The last error is read straight after the failed call, before another device call can
    // replace it.
    reply.error = reply.ok ? 0 : DeviceLastError();
    return reply;
}

// The defaults suit commands without data, such as TEST UNIT READY. For data commands the length
// is the size of the buffer, independent of the length written in the CDB.
Reply Send(DeviceHandle handle, const Cdb& cdb, uint8_t dataIn = kScsiDataIn, void* data = nullptr,
           uint32_t length = 0) {
    return Submit(handle, MakeBlock(cdb, dataIn, data, length));
}

::testing::AssertionResult Good(const Reply& r) {
    // Checked before the status, because a failed call leaves the status field as it was, and a
    // zeroed block would then read as GOOD.
    if (!r.ok)
        return ::testing::AssertionFailure() << "control call failed, error " << r.error;
    if (r.status() != SCSI_STATUS_GOOD)
        return ::testing::AssertionFailure()
               << "status " << int(r.status()) << " sense " << std::hex << int(r.key()) << "/"
               << int(r.asc()) << "/" << int(r.ascq());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Sense(const Reply& r, uint8_t key, uint8_t asc, uint8_t ascq) {
    // A failed control call can't match: the zeroed sense bytes of such a block are no answer from
    // the drive. SENSE_CODE(...) supplies the last three arguments at once.
    if (!r.ok)
        return ::testing::AssertionFailure() << "control call failed, error " << r.error;
    // The key is compared as a whole byte, so an expected value must include any flag bits the
    // drive is made to send along with it.
    if (r.status() == SCSI_STATUS_CHECK_CONDITION && r.key() == key && r.asc() == asc &&
        r.ascq() == ascq)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "status " << int(r.status()) << " sense " << std::hex << int(r.key()) << "/"
           << int(r.asc()) << "/" << int(r.ascq());
}

// The build's test image (marked as every image the project makes): its identification
// block says revision "E201", family "RT5".
std::vector<uint8_t> MakeImage() {
    return TestImage();
}

sim::Scenario Named(const std::string& name) {
    sim::Scenario scenario;
    // EXPECT rather than ASSERT, since a function that returns a value can't use gtest's fatal
    // assertions. An unknown name is reported as a failure and the test goes on with an empty
    // scenario.
    EXPECT_TRUE(sim::FindScenario(name, &scenario)) << name;
    return scenario;
}

// Fixture with one open pass-through handle. Each test starts on the "target-only" drive D; a test
// that needs another world calls LoadAndOpen() again, which replaces the simulator's state, the
// clock and the handle together.
class SimDrive : public ::testing::Test {
   protected:
    void SetUp() override { LoadAndOpen("target-only", 'D'); }
    // The simulator's state is global, so the drives, trace file and clock are all put back here;
    // otherwise the next test in the same process would start with this one's.
    void TearDown() override {
        sim::SetTraceFile("");
        sim::Load(sim::Scenario());
        sim::SetClock(nullptr, nullptr);
    }

    void LoadAndOpen(const std::string& name, char letter) { LoadAndOpen(Named(name), letter); }
    // Loading drops the handles of the previous world, so the old one need not be closed first: in
    // the letters test, which loads twice, the count of open handles covers just the new world. A
    // failed ASSERT here ends this helper, not the test that called it.
    void LoadAndOpen(const sim::Scenario& scenario, char letter) {
        sim::Load(scenario);
        UseTestClock();
        char path[] = "\\\\.\\D:";
        // In the path \\.\D: the characters 0 to 3 are the prefix and character 4 is the letter.
        // The path is a local array because a string literal must not be written to.
        path[4] = letter;
        handle = DeviceOpenPassThrough(path);
        ASSERT_NE(handle, nullptr);
    }

    // Brings the drive to the point just after the given number of chunks: 0 means prepared with
    // nothing sent, 128 is the whole image waiting for commit. Offsets must rise without gaps, as
    // the drive refuses a skipped or repeated chunk. Callers in the tests should not ask for more
    // chunks than the image holds.
    void PrepareAndSend(uint32_t chunks, const std::vector<uint8_t>& image) {
        ASSERT_TRUE(Good(Send(handle, PrepareCdb(), kScsiDataOut)));
        std::vector<uint8_t> chunk(FW_CHUNK_SIZE);
        for (uint32_t i = 0; i < chunks; ++i) {
            // The image is const while the request takes a writable pointer, so each chunk goes
            // through a buffer of its own. Chunk 127 comes from offset 127 * 16384 = 0x1FC000.
            std::memcpy(chunk.data(), &image[i * FW_CHUNK_SIZE], FW_CHUNK_SIZE);
            ASSERT_TRUE(Good(Send(handle, ChunkCdb(i * FW_CHUNK_SIZE), kScsiDataOut, chunk.data(),
                                  FW_CHUNK_SIZE)))
                << "chunk " << i;
        }
    }

    // Asks the drive through INQUIRY instead of reading the simulator's state, so it shows what
    // the product would see. The revision is the four characters at byte 32 of the standard
    // INQUIRY data.
    std::string Revision() {
        uint8_t data[96] = {};
        EXPECT_TRUE(Good(Send(handle, InquiryCdb(96), kScsiDataIn, data, sizeof data)));
        return std::string(reinterpret_cast<char*>(data) + 32, 4);
    }
    // Reads the identification block from firmware memory through READ BUFFER and takes the three
    // characters at byte 70. After a flash this answer comes from the new image.
    std::string Family() {
        uint8_t data[256] = {};
        EXPECT_TRUE(Good(Send(handle, ReadBufferCdb(FW_INFO_OFFSET, 256), kScsiDataIn, data, 256)));
        return std::string(reinterpret_cast<char*>(data) + 70, 3);
    }

    DeviceHandle handle = nullptr;
};

// Walks the full sequence on a healthy drive: open the tray, prepare, 128 chunks, commit, poll
// until the reset is reported, then check both the stored memory and the drive's answers. Each
// stage depends on the one before it.
TEST_F(SimDrive, WholeDownloadIsKeptByteForByteAndFlashedAfterTheWrite) {
    const std::vector<uint8_t> image = MakeImage();
    EXPECT_EQ(Revision(), "D110");
    EXPECT_EQ(Family(), "RT6");

    EXPECT_TRUE(Sense(Send(handle, TurCdb()), SENSE_CODE(TRAY_CLOSED)));  // tray closed, no disc
    // Measured around the command because moving the tray takes simulated time: 800 ms in total,
    // the time of the command itself included.
    uint64_t before = clockMs;
    EXPECT_TRUE(Good(Send(handle, StartStopCdb(kTrayOpen))));
    EXPECT_EQ(clockMs - before, 800u);
    EXPECT_TRUE(Sense(Send(handle, TurCdb()), SENSE_CODE(READY_TO_FLASH)));

    PrepareAndSend(128, image);
    EXPECT_EQ(sim::State('D').chunksReceived, 128u);
    EXPECT_TRUE(sim::ReceivedImage('D').empty());  // not complete before commit
    ASSERT_TRUE(Good(Send(handle, CommitCdb(), kScsiDataOut)));
    // Read after the commit has returned, so the 12,000 ms of writing are counted from here.
    const uint64_t committedAt = clockMs;
    EXPECT_TRUE(sim::State('D').writing);
    EXPECT_TRUE(sim::ReceivedImage('D') == image);

    // Follow the write as the product does: a poll every 500 ms.
    std::vector<uint32_t> progress;
    uint64_t resetAt = 0;
    // The limit of 100 polls, about 50 simulated seconds, is there to end the loop if the drive
    // does not reset; a 12-second write needs about 24.
    for (int poll = 0; poll < 100 && resetAt == 0; ++poll) {
        Reply r = Send(handle, TurCdb());
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.status(), SCSI_STATUS_CHECK_CONDITION);
        // The reset arrives as a UNIT ATTENTION in place of a progress report. It has to be looked
        // for first, because the check below accepts nothing but the flash-in-progress sense.
        if (r.key() == SENSE_KEY_UNIT_ATTENTION) {
            ASSERT_TRUE(Sense(r, SENSE_CODE(DRIVE_RESET)));
            resetAt = clockMs;
            break;
        }
        ASSERT_TRUE(Sense(r, SENSE_CODE(FLASH_IN_PROGRESS)));
        EXPECT_EQ(r.block.sptd.SenseInfoLength, SENSE_FIXED_LENGTH);
        // While writing, the information field of the sense data carries the number of bytes
        // written so far.
        progress.push_back(r.info());
        // Moves the clock by hand as a pause would. With the 2 ms a command takes, polls are 502
        // ms apart.
        clockMs += 500;
    }
    ASSERT_NE(resetAt, 0u) << "the drive never reset";
    EXPECT_GE(resetAt, committedAt + 12000);
    // The reset is noticed at the first poll after the write ends, so it can be seen up to one
    // interval late: 500 ms, plus 10 ms of room for the time of the commands.
    EXPECT_LE(resetAt, committedAt + 12000 + 510);
    ASSERT_GE(progress.size(), 20u);
    // The first poll follows the commit directly, so less than two steps of 64 KiB (131,072 bytes)
    // may be reported.
    EXPECT_LT(progress.front(), 65536u * 2);
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], progress[i - 1]);
        EXPECT_LE(progress[i], FW_IMAGE_SIZE);
        // Progress moves in whole steps of 65,536 bytes and, by the checks above, does not go back
        // or exceed the image size.
        EXPECT_EQ(progress[i] % 65536, 0u);
    }
    // Nine tenths of 2,097,152 bytes is 1,887,436. The multiplication comes first to keep the
    // integer division from losing more, and the product still fits in 32 bits.
    EXPECT_GT(progress.back(), FW_IMAGE_SIZE * 9 / 10);

    // The reset is reported once; the tray stays open.
    EXPECT_TRUE(Sense(Send(handle, TurCdb()), SENSE_CODE(READY_TO_FLASH)));
    sim::DriveState state = sim::State('D');
    EXPECT_FALSE(state.writing);
    EXPECT_EQ(state.flashCount, 1u);
    EXPECT_EQ(state.revision, "E201");
    // The simulator's memory is compared first, then the drive is asked with commands: both must
    // show the new image, or the answers would not be coming from what was flashed.
    EXPECT_TRUE(sim::FirmwareMemory('D') == image);
    EXPECT_EQ(Revision(), "E201");
    EXPECT_EQ(Family(), "RT5");
}

// Each case brings a fresh drive to a known point, sends one wrong command and checks two things:
// the exact sense, and that the state of the download did not change.
TEST_F(SimDrive, ProtocolViolationsAreRejectedWithIllegalRequest) {
    const std::vector<uint8_t> image = MakeImage();
    struct Case {
        const char* name;
        // -1 leaves the drive unprepared, while 0 prepares it and sends no chunk. The distinction
        // matters: an unprepared drive answers a valid chunk with a sequence error.
        int chunksBefore;  // -1: no prepare
        Cdb cdb;
        uint8_t dataIn;
        uint32_t length;  // data bytes handed to the drive
        SenseCode sense;
    };
    const SenseCode kSequence = {SENSE_CODE(SEQUENCE_ERROR)};
    const SenseCode kField = {SENSE_CODE(INVALID_FIELD)};
    const SenseCode kOpcode = {SENSE_CODE(INVALID_OPCODE)};
    // A command that comes at the wrong point gets a sequence error, a wrong value or size an
    // invalid field. After one chunk the drive expects offset 16384, so 32768 (skipped) and 0
    // (repeated) are both invalid fields; after 128 chunks no further chunk is due, which is a
    // sequence error. The wrong commit value follows a complete download, so that the value is the
    // one thing left to refuse.
    const Case cases[] = {
        {"chunk before prepare", -1, ChunkCdb(0), kScsiDataOut, FW_CHUNK_SIZE, kSequence},
        {"wrong prepare value", -1, PrepareCdb(0x5A), kScsiDataOut, 0, kField},
        {"prepare with data", -1, PrepareCdb(), kScsiDataOut, 16, kField},
        {"chunk skipped", 1, ChunkCdb(2 * FW_CHUNK_SIZE), kScsiDataOut, FW_CHUNK_SIZE, kField},
        {"chunk repeated", 1, ChunkCdb(0), kScsiDataOut, FW_CHUNK_SIZE, kField},
        {"chunk as data-in", 1, ChunkCdb(FW_CHUNK_SIZE), kScsiDataIn, FW_CHUNK_SIZE, kField},
        {"chunk short buffer", 1, ChunkCdb(FW_CHUNK_SIZE), kScsiDataOut, FW_CHUNK_SIZE - 1, kField},
        {"chunk half size", 1, ChunkCdb(FW_CHUNK_SIZE, 8192), kScsiDataOut, 8192, kField},
        {"chunk past the image", 128, ChunkCdb(FW_IMAGE_SIZE), kScsiDataOut, FW_CHUNK_SIZE,
         kSequence},
        {"commit after 127 chunks", 127, CommitCdb(), kScsiDataOut, 0, kSequence},
        {"wrong commit value", 128, CommitCdb(0x5AC4), kScsiDataOut, 0, kField},
        {"commit without prepare", -1, CommitCdb(), kScsiDataOut, 0, kSequence},
        {"write buffer mode 5", 0, BufferCdb(SCSI_OP_WRITE_BUFFER, 5, 0, FW_CHUNK_SIZE),
         kScsiDataOut, FW_CHUNK_SIZE, kField},
        {"read buffer past memory", -1, ReadBufferCdb(FW_IMAGE_SIZE - 128, 256), kScsiDataIn, 256,
         kField},
        {"read buffer as data-out", -1, ReadBufferCdb(FW_INFO_OFFSET, 256), kScsiDataOut, 256,
         kField},
        {"read buffer short buffer", -1, ReadBufferCdb(FW_INFO_OFFSET, 256), kScsiDataIn, 255,
         kField},
        {"read buffer mode 2", -1, BufferCdb(SCSI_OP_READ_BUFFER, 2, 0, 256), kScsiDataIn, 256,
         kField},
        {"unknown opcode READ(10)", -1, Make({SCSI_OP_READ_10}), kScsiDataIn, 2048, kOpcode},
    };
    // As large as the longest transfer in the table, so every case can use the same buffer with
    // its own length.
    std::vector<uint8_t> data(FW_CHUNK_SIZE, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadAndOpen("target-only", 'D');
        // Cases with -1 skip this; the cast to an unsigned count would otherwise turn -1 into a
        // huge number of chunks.
        if (c.chunksBefore >= 0)
            PrepareAndSend(uint32_t(c.chunksBefore), image);
        // Taken after the preparation and before the wrong command, so the comparison below shows
        // the effect of that command alone.
        const sim::DriveState before = sim::State('D');

        Reply r = Send(handle, c.cdb, c.dataIn, data.data(), c.length);
        EXPECT_TRUE(Sense(r, c.sense.key, c.sense.asc, c.sense.ascq));
        if (c.dataIn == kScsiDataIn) {
            // A refused read must report that no bytes came back, or a caller would take its old
            // buffer contents for data.
            EXPECT_EQ(r.block.sptd.DataTransferLength, 0u);
        }

        const sim::DriveState after = sim::State('D');
        EXPECT_EQ(after.inDownload, before.inDownload);
        EXPECT_EQ(after.chunksReceived, before.chunksReceived);
        EXPECT_FALSE(after.writing);
        EXPECT_TRUE(sim::ReceivedImage('D').empty());
    }
    // A refused chunk leaves the download where it was: the right one still fits.
    LoadAndOpen("target-only", 'D');
    // Chunk 0 has been taken, so the next valid offset is 16384. Sending chunk 0 again is refused
    // without moving that position, and the right chunk then brings the count to 2.
    PrepareAndSend(1, image);
    EXPECT_TRUE(Sense(Send(handle, ChunkCdb(0), kScsiDataOut, data.data(), FW_CHUNK_SIZE),
                      SENSE_CODE(INVALID_FIELD)));
    EXPECT_TRUE(
        Good(Send(handle, ChunkCdb(FW_CHUNK_SIZE), kScsiDataOut, data.data(), FW_CHUNK_SIZE)));
    EXPECT_EQ(sim::State('D').chunksReceived, 2u);
}

// The contrast to the target drive: an ordinary one identifies itself and moves its tray, but
// answers both the download and the identification read with an invalid opcode, not an invalid
// field.
TEST_F(SimDrive, OrdinaryDriveAnswersIdentityButHasNoDownloadProtocol) {
    LoadAndOpen("default", 'D');
    uint8_t data[96] = {};
    ASSERT_TRUE(Good(Send(handle, InquiryCdb(96), kScsiDataIn, data, sizeof data)));
    // From byte 8 on, INQUIRY data holds 8 characters of vendor, 16 of product and 4 of revision,
    // padded with spaces: 28 in all.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 8, 28), "ASTRAL  DVD-RW DR8S     1.02");
    EXPECT_TRUE(Sense(Send(handle, PrepareCdb(), kScsiDataOut), SENSE_CODE(INVALID_OPCODE)));
    uint8_t block[256];
    EXPECT_TRUE(Sense(Send(handle, ReadBufferCdb(FW_INFO_OFFSET, 256), kScsiDataIn, block, 256),
                      SENSE_CODE(INVALID_OPCODE)));
    EXPECT_TRUE(Sense(Send(handle, TurCdb()), SENSE_CODE(TRAY_CLOSED)));
    EXPECT_TRUE(Good(Send(handle, StartStopCdb(kTrayOpen))));
    EXPECT_TRUE(sim::State('D').trayOpen);
}

// An INQUIRY returns the smallest of three lengths: what the drive has, what the CDB allows and
// what the buffer holds. The three cases let each of them be the smallest in turn: 36, 5 and 20.
TEST_F(SimDrive, DataInReturnsOnlyTheBytesTheDriveHas) {
    sim::Scenario scenario = Named("target-only");
    scenario.drives[1].inquiryLength = 36;  // [0] is the system disk
    // Guards the index above: if the scenario's drives were reordered, the shortened answer would
    // belong to the wrong drive.
    ASSERT_EQ(scenario.drives[1].letter, 'D');
    LoadAndOpen(scenario, 'D');

    struct Case {
        const char* name;
        uint8_t allocation;
        uint32_t buffer;
        uint32_t expected;
    };
    const Case cases[] = {
        {"drive has 36 of 96 asked", 96, 96, 36},
        {"allocation below buffer", 5, 96, 5},
        {"buffer below allocation", 96, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than any buffer length in the table and filled with a marker, so a byte written
        // past the reported length shows up in the loop below.
        std::vector<uint8_t> data(128, 0xEE);
        Reply r = Send(handle, InquiryCdb(c.allocation), kScsiDataIn, data.data(), c.buffer);
        ASSERT_TRUE(Good(r));
        EXPECT_EQ(r.block.sptd.DataTransferLength, c.expected);
        // Device type 5, a CD or DVD drive, in the first byte of the INQUIRY data.
        EXPECT_EQ(data[0], 0x05);
        for (size_t i = c.expected; i < data.size(); ++i) ASSERT_EQ(data[i], 0xEE) << "byte " << i;
        // The name and revision end at byte 36, so shorter answers can't be compared.
        if (c.expected >= 36) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()) + 8, 28),
                      "VORN    KR-52T7Q-X      D110");
        }
    }

    // The naming inquiry: 6-byte CDB, 192 asked, the full drive has 96.
    LoadAndOpen("target-only", 'D');
    std::vector<uint8_t> data(200, 0xEE);
    Reply r = Submit(handle, MakeBlock(InquiryCdb(0xC0), kScsiDataIn, data.data(), 192, 6, 2));
    ASSERT_TRUE(Good(r));
    EXPECT_EQ(r.block.sptd.DataTransferLength, 96u);
    // The top bit of byte 1 says that the medium is removable.
    EXPECT_EQ(data[1], 0x80);
    EXPECT_EQ(data[96], 0xEE);

    // READ BUFFER returns what the CDB asks for, whatever room the buffer has beyond it.
    std::vector<uint8_t> block(300, 0xEE);
    // Room beyond the CDB's 256 bytes is allowed and left alone. The reverse, a buffer of 255
    // bytes for 256 asked, is refused in the protocol test, unlike INQUIRY, which cuts its answer
    // short.
    r = Send(handle, ReadBufferCdb(FW_INFO_OFFSET, 256), kScsiDataIn, block.data(), 300);
    ASSERT_TRUE(Good(r));
    EXPECT_EQ(r.block.sptd.DataTransferLength, 256u);
    EXPECT_EQ(std::memcmp(block.data(), &sim::FirmwareMemory('D')[FW_INFO_OFFSET], 256), 0);
    EXPECT_EQ(block[256], 0xEE);
}

// Requests with a wrong form must be turned down before the drive sees them: the call fails with
// an error code, the block is not written to and no command is recorded. The second half checks
// wrong handles, control codes and access rights in the same way.
TEST_F(SimDrive, MalformedRequestsFailLikeTheSystem) {
    uint8_t data[16];
    struct Case {
        const char* name;
        // Spoils one aspect of a valid request. The two lengths are passed by reference because
        // they are arguments of the control call and not fields of the block.
        void (*change)(PassThroughBlock&, uint32_t& inLength, uint32_t& outLength, void* data);
    };
    const Case cases[] = {
        {"length zero",
         [](PassThroughBlock& b, uint32_t&, uint32_t&, void*) { b.sptd.Length = 0; }},
        {"length too big",
         [](PassThroughBlock& b, uint32_t&, uint32_t&, void*) { b.sptd.Length += 4; }},
        {"input shorter than the record",
         [](PassThroughBlock&, uint32_t& in, uint32_t&, void*) { in = kPassThroughLength - 1; }},
        {"output shorter than the record",
         [](PassThroughBlock&, uint32_t&, uint32_t& out, void*) { out = kPassThroughLength - 1; }},
        {"sense area past the block",
         [](PassThroughBlock& b, uint32_t&, uint32_t&, void*) {
             // Leaves 8 bytes up to the end of the block while the request declares 24 bytes of
             // sense, so the area would run past it.
             b.sptd.SenseInfoOffset = kPassThroughBlockSize - 8;
         }},
        {"sense area past the output",
         [](PassThroughBlock&, uint32_t&, uint32_t& out, void*) { out = kSenseInfoOffset + 8; }},
        {"sense area inside the record",
         [](PassThroughBlock& b, uint32_t&, uint32_t&, void*) { b.sptd.SenseInfoOffset = 4; }},
        {"cdb length 16",
         [](PassThroughBlock& b, uint32_t&, uint32_t&, void*) { b.sptd.CdbLength = 16; }},
        {"cdb length 0",
         [](PassThroughBlock& b, uint32_t&, uint32_t&, void*) { b.sptd.CdbLength = 0; }},
        {"direction unspecified",
         [](PassThroughBlock& b, uint32_t&, uint32_t&, void*) { b.sptd.DataIn = 2; }},
        {"data length without buffer",
         [](PassThroughBlock& b, uint32_t&, uint32_t&, void*) {
             b.sptd.DataTransferLength = 16;
             b.sptd.DataBuffer = nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a change made by one case does not carry over into the
        // next.
        PassThroughBlock block = MakeBlock(InquiryCdb(16), kScsiDataIn, data, sizeof data);
        // A marker that the call must leave in place; a zero here could not be told from a GOOD
        // status written by mistake.
        block.sptd.ScsiStatus = 0xEE;
        uint32_t in = sizeof block, out = sizeof block;
        c.change(block, in, out, data);
        EXPECT_FALSE(DeviceControl(handle, kIoctlScsiPassThroughDirect, &block, in, &block, out));
        EXPECT_EQ(DeviceLastError(), SYS_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(block.sptd.ScsiStatus, 0xEE);  // untouched
    }
    // The fixture opens the drive but sends nothing, so an empty list proves that none of the
    // requests above got through.
    EXPECT_TRUE(sim::Commands().empty());  // nothing reached the drive
    EXPECT_FALSE(DeviceControl(handle, kIoctlScsiPassThroughDirect, nullptr, 0, nullptr, 0));
    EXPECT_EQ(DeviceLastError(), SYS_ERROR_INVALID_PARAMETER);

    // Handles and control codes.
    PassThroughBlock tur = MakeBlock(TurCdb(), kScsiDataIn, nullptr, 0);
    EXPECT_FALSE(DeviceControl(handle, 0x2D1400, &tur, sizeof tur, &tur, sizeof tur));
    EXPECT_EQ(DeviceLastError(), SYS_ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(Submit(nullptr, tur).ok);
    EXPECT_EQ(DeviceLastError(), SYS_ERROR_INVALID_HANDLE);
    DeviceHandle attributes = DeviceOpenAttributes("\\\\.\\D:");
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(Submit(attributes, tur).error,
              SYS_ERROR_ACCESS_DENIED);  // pass-through needs read/write access
    // The notification call takes a single byte; the same call with one byte succeeds in other
    // tests.
    uint8_t two[2] = {1, 1};
    EXPECT_FALSE(DeviceControl(attributes, kIoctlStorageMcnControl, two, 2, nullptr, 0));
    EXPECT_EQ(DeviceLastError(), SYS_ERROR_INVALID_PARAMETER);
    // The closed handle value is used once more on purpose: it must be recognised as invalid and
    // not reach the drive.
    DeviceClose(handle);
    EXPECT_EQ(Submit(handle, tur).error, SYS_ERROR_INVALID_HANDLE);  // closed
}

// SenseInfoLength works in both directions: going in it is the room for sense, coming back it is
// the number of bytes written. Fixed sense here is 18 bytes, 8 up to and including the length byte
// and 10 more. The area is filled with 0xEE so that anything written beyond the allowed room is
// seen.
TEST_F(SimDrive, SenseIsFixedFormatAndStaysInsideTheSenseArea) {
    PassThroughBlock block = MakeBlock(TurCdb(), kScsiDataIn, nullptr, 0);
    std::memset(block.SenseBuffer, 0xEE, sizeof block.SenseBuffer);
    Reply r = Submit(handle, block);
    ASSERT_TRUE(Sense(r, SENSE_CODE(TRAY_CLOSED)));
    // Response code, key, additional length 10, ASC and ASCQ; nothing else.
    // clang-format off
    const uint8_t expected[18] = {SENSE_RESPONSE_FIXED, 0, SENSE_TRAY_CLOSED_KEY, 0, 0, 0, 0, 10,
                                  0, 0, 0, 0, SENSE_TRAY_CLOSED_ASC, SENSE_TRAY_CLOSED_ASCQ,
                                  0, 0, 0, 0};
    // clang-format on
    EXPECT_EQ(std::memcmp(r.block.SenseBuffer, expected, 18), 0);
    for (size_t i = 18; i < sizeof block.SenseBuffer; ++i) EXPECT_EQ(r.block.SenseBuffer[i], 0xEE);
    EXPECT_EQ(r.block.sptd.SenseInfoLength, 18);

    // With room for 8 bytes the sense is cut off, not refused: the key in byte 2 still arrives,
    // while ASC and ASCQ in bytes 12 and 13 do not. The block can be reused because Submit()
    // worked on a copy.
    block.sptd.SenseInfoLength = 8;
    r = Submit(handle, block);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.block.sptd.ScsiStatus, SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(std::memcmp(r.block.SenseBuffer, expected, 8), 0);
    for (size_t i = 8; i < sizeof block.SenseBuffer; ++i) EXPECT_EQ(r.block.SenseBuffer[i], 0xEE);

    // GOOD status leaves the sense area alone.
    ASSERT_TRUE(Good(Send(handle, StartStopCdb(kTrayOpen))));
    // This drive answers TEST UNIT READY with GOOD while its tray is open, which gives the same
    // request as before a reply without sense.
    sim::Load(Named("no-tray-report"));
    handle = DeviceOpenPassThrough("\\\\.\\D:");
    ASSERT_TRUE(Good(Send(handle, StartStopCdb(kTrayOpen))));
    // Restores the room that was cut to 8 above, so that the whole area would be open to a write.
    block.sptd.SenseInfoLength = kSenseLength;
    r = Submit(handle, block);
    ASSERT_TRUE(Good(r));
    for (uint8_t byte : r.block.SenseBuffer) EXPECT_EQ(byte, 0xEE);
}

// Compares one mixed series of events in three places: the trace in memory, the list of commands
// and the trace file. A change to the format of a line has to be made in the expected lines here
// as well.
TEST_F(SimDrive, TraceLinesRecordEveryEventAndGoToTheTraceFile) {
    char path[] = "/tmp/sim_trace_XXXXXX";
    // Creates the file under a unique name. The descriptor is closed at once, since the simulator
    // is given the name and not the descriptor.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    sim::SetTraceFile(path);

    // Loading starts a new trace, so the open of drive D by the fixture is not in it. The trace
    // file is set before this, so the file sees the same events from the first line on.
    sim::Load(Named("default"));
    UseTestClock();
    handle = DeviceOpenPassThrough("\\\\.\\E:");
    uint8_t name[200] = {};
    ASSERT_TRUE(Good(Submit(
        handle, MakeBlock(InquiryCdb(INQUIRY_NAMING_LENGTH), kScsiDataIn, name, 192, 6, 2))));
    uint8_t chunk[FW_CHUNK_SIZE] = {};
    // The offset is that of the last chunk, 127 * 16384, so that the trace shows a CDB with
    // several bytes set. The drive was not prepared and answers with a sequence error.
    ASSERT_TRUE(Sense(Send(handle, ChunkCdb(0x1FC000), kScsiDataOut, chunk, sizeof chunk),
                      SENSE_CODE(SEQUENCE_ERROR)));
    PassThroughBlock tur = MakeBlock(TurCdb(), kScsiDataIn, nullptr, 0, 12, 5);
    ASSERT_TRUE(Sense(Submit(handle, tur), SENSE_CODE(TRAY_CLOSED)));
    EXPECT_EQ(DeviceOpenPassThrough("\\\\.\\F:"), nullptr);
    DeviceHandle attributes = DeviceOpenAttributes("\\\\.\\E:");
    uint8_t off = 1;
    ASSERT_TRUE(DeviceControl(attributes, kIoctlStorageMcnControl, &off, 1, nullptr, 0));
    DeviceClose(attributes);
    DeviceClose(handle);

    // The CDB in full (12 bytes), the sense as key/ASC/ASCQ.
    const std::string naming = CdbHex({SCSI_OP_INQUIRY, 0, 0, 0, INQUIRY_NAMING_LENGTH}, 12);
    // Eight bytes are listed and the rest is padded to 12 with zeros. The last one listed, 0x40,
    // is the middle byte of the length 0x004000.
    const std::string lastChunk =
        CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_DATA, 0x00, 0x1F, 0xC0, 0x00, 0x00, 0x40}, 12);
    const std::string poll = CdbHex({SCSI_OP_TEST_UNIT_READY}, 12);
    const std::vector<std::string> expected = {
        "open E passthrough",
        "cmd t=0 E cdb=" + naming + " dir=in len=192 timeout=2 status=00",
        "cmd t=2 E cdb=" + lastChunk +
            " dir=out len=16384 timeout=60 status=02 sense=" + SenseHex(SENSE_CODE(SEQUENCE_ERROR)),
        "cmd t=4 E cdb=" + poll +
            " dir=in len=0 timeout=5 status=02 sense=" + SenseHex(SENSE_CODE(TRAY_CLOSED)),
        "open F passthrough error=2",
        "open E attributes",
        "mcn E 1",
        "close E",
        "close E",
    };
    EXPECT_EQ(sim::Trace(), expected);
    EXPECT_EQ(sim::State('E').mcnBytes, std::vector<uint8_t>{1});

    // Three, because opens, closes and the notification call appear in the trace but not among the
    // commands.
    ASSERT_EQ(sim::Commands().size(), 3u);
    const sim::Command& c = sim::Commands()[1];
    EXPECT_EQ(c.letter, 'E');
    EXPECT_EQ(c.cdb[0], SCSI_OP_WRITE_BUFFER);
    EXPECT_EQ(c.cdb[3], 0x1F);
    EXPECT_FALSE(c.dataIn);
    EXPECT_EQ(c.length, FW_CHUNK_SIZE);
    EXPECT_EQ(c.timeout, 60u);
    // The command before it started at 0 and each command takes 2 ms here, which also gives the
    // third one its t=4.
    EXPECT_EQ(c.timeMs, 2u);
    EXPECT_EQ(c.status, SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(c.senseKey, SENSE_SEQUENCE_ERROR_KEY);
    EXPECT_EQ(c.asc, SENSE_SEQUENCE_ERROR_ASC);
    EXPECT_EQ(c.error, 0u);

    sim::SetTraceFile("");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::string joined;
    // The file holds the trace lines in order, each ended by a newline, and nothing more.
    for (const std::string& line : expected) joined += line + "\n";
    EXPECT_EQ(text.str(), joined);
    std::remove(path);
}

// Covers what happens around the commands: which letters count as optical, how handles are
// counted, and what becomes of a handle when its drive goes away.
TEST_F(SimDrive, LettersOpensAndHandlesBehaveLikeTheSystem) {
    LoadAndOpen("default", 'E');
    // The query takes a root path with its final backslash, and the letter in either case. Without
    // the backslash, as in the last check of this group, the answer is no.
    EXPECT_TRUE(DeviceIsOptical("D:\\"));
    EXPECT_TRUE(DeviceIsOptical("e:\\"));
    EXPECT_FALSE(DeviceIsOptical("C:\\"));  // the system disk
    EXPECT_FALSE(DeviceIsOptical("F:\\"));
    EXPECT_FALSE(DeviceIsOptical("E:"));

    EXPECT_EQ(DeviceOpenPassThrough("\\\\.\\F:"), nullptr);
    EXPECT_EQ(DeviceLastError(), SYS_ERROR_FILE_NOT_FOUND);
    DeviceHandle second = DeviceOpenPassThrough("\\\\.\\E:");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, handle);
    // Counted per drive and over all drives. The fixture's first handle on D is gone with the old
    // world, so both counts are 2 here.
    EXPECT_EQ(sim::State('E').openPassThrough, 2);
    EXPECT_EQ(sim::OpenHandles(), 2);
    DeviceClose(second);
    EXPECT_EQ(sim::State('E').openPassThrough, 1);
    EXPECT_EQ(sim::OpenHandles(), 1);

    // A fixed disk opens, but only optical drives answer SCSI here.
    DeviceHandle disk = DeviceOpenPassThrough("\\\\.\\C:");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(Send(disk, TurCdb()).error, SYS_ERROR_NOT_SUPPORTED);

    // A drive that vanishes: its handle is dead for good; back again, a new open works
    // and the drive kept its state.
    ASSERT_TRUE(Good(Send(handle, StartStopCdb(kTrayOpen))));
    sim::SetPresent('E', false);
    EXPECT_FALSE(DeviceIsOptical("E:\\"));
    EXPECT_EQ(Send(handle, TurCdb()).error, SYS_ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(DeviceOpenPassThrough("\\\\.\\E:"), nullptr);
    EXPECT_EQ(DeviceLastError(), SYS_ERROR_FILE_NOT_FOUND);
    sim::SetPresent('E', true);
    // Bringing the drive back does not revive the old handle; code that polls through a reset has
    // to open the drive again.
    EXPECT_EQ(Send(handle, TurCdb()).error, SYS_ERROR_DEVICE_NOT_CONNECTED);
    DeviceHandle again = DeviceOpenPassThrough("\\\\.\\E:");
    // This sense is the one for an open tray, which shows that the tray opened before the drive
    // vanished is still open.
    EXPECT_TRUE(Sense(Send(again, TurCdb()), SENSE_CODE(READY_TO_FLASH)));

    // A letter that turns into another kind of drive cuts off open handles just as removal does.
    sim::SetLetterType('E', sim::LetterType::Removable);
    EXPECT_FALSE(DeviceIsOptical("E:\\"));
    EXPECT_EQ(Send(again, TurCdb()).error, SYS_ERROR_DEVICE_NOT_CONNECTED);

    // A drive that refuses opens refuses both kinds, every time.
    sim::Load(Named("open-denied"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(DeviceOpenPassThrough("\\\\.\\D:"), nullptr);
        EXPECT_EQ(DeviceLastError(), SYS_ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(DeviceOpenAttributes("\\\\.\\D:"), nullptr);
    EXPECT_EQ(DeviceLastError(), SYS_ERROR_ACCESS_DENIED);
    // Refused opens leave no handle behind, and loading the scenario has dropped those of the
    // previous world.
    EXPECT_EQ(sim::OpenHandles(), 0);
    // The type of a letter can be asked without opening the drive, so a drive that refuses opens
    // still counts as optical.
    EXPECT_TRUE(DeviceIsOptical("D:\\"));
}

// Uses faults in two ways: built into a named scenario, and added to a loaded drive with
// AddFault(). It checks both that a fault hits its command and that the commands around it are
// unaffected.
TEST_F(SimDrive, InjectedFaultsHitTheCommandsTheyName) {
    const std::vector<uint8_t> image = MakeImage();
    std::vector<uint8_t> chunk(FW_CHUNK_SIZE);

    // The 17th transfer fails and changes nothing; sent again, it is taken.
    LoadAndOpen("chunk17-fails", 'D');
    PrepareAndSend(16, image);
    // The first 16 chunks fill offsets 0 to 262,143, so the 17th starts at 262,144.
    uint32_t offset = 16 * FW_CHUNK_SIZE;
    std::memcpy(chunk.data(), &image[offset], FW_CHUNK_SIZE);
    Reply r = Send(handle, ChunkCdb(offset), kScsiDataOut, chunk.data(), FW_CHUNK_SIZE);
    EXPECT_EQ(r.status(), SCSI_STATUS_CHECK_CONDITION);
    EXPECT_NE(r.key(), SENSE_KEY_NO_SENSE);
    // The count must stay at 16: had the failed transfer been counted, the same offset sent again
    // would be refused as repeated.
    EXPECT_EQ(sim::State('D').chunksReceived, 16u);
    EXPECT_TRUE(Good(Send(handle, ChunkCdb(offset), kScsiDataOut, chunk.data(), FW_CHUNK_SIZE)));

    // The drive is gone from the first TEST UNIT READY after commit on, for every call.
    LoadAndOpen("unreachable-after-commit", 'D');
    // The drive still answers before the commit, which shows that the fault waits for it.
    EXPECT_TRUE(Sense(Send(handle, TurCdb()), SENSE_CODE(TRAY_CLOSED)));
    PrepareAndSend(128, image);
    ASSERT_TRUE(Good(Send(handle, CommitCdb(), kScsiDataOut)));
    for (int i = 0; i < 3; ++i) {
        uint64_t before = clockMs;
        EXPECT_EQ(Send(handle, TurCdb()).error, SYS_ERROR_DEVICE_NOT_CONNECTED);
        // If a failed call took no time, a loop that polls until a deadline on this clock could
        // not reach it.
        EXPECT_GT(clockMs, before);  // polling a dead drive still takes time
    }
    uint8_t data[96];
    EXPECT_EQ(Send(handle, InquiryCdb(96), kScsiDataIn, data, 96).error,
              SYS_ERROR_DEVICE_NOT_CONNECTED);
    DeviceHandle attributes = DeviceOpenAttributes("\\\\.\\D:");
    uint8_t on = 0;
    EXPECT_FALSE(DeviceControl(attributes, kIoctlStorageMcnControl, &on, 1, nullptr, 0));
    // Notification calls are not listed among the commands, so the last entry is still the INQUIRY
    // above. Its status is 0xFF because the drive returned none.
    EXPECT_EQ(sim::Commands().back().error, SYS_ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(sim::Commands().back().status, 0xFF);

    // Control failure on the 2nd INQUIRY only; garbage sense with an information field;
    // a slow TEST UNIT READY.
    LoadAndOpen("target-only", 'D');
    sim::Fault fails;
    fails.opcode = SCSI_OP_INQUIRY;
    // Matches the second INQUIRY alone: of the three sent below, the first and the third succeed.
    fails.nth = 2;
    fails.action = sim::FaultAction::ControlFails;
    sim::AddFault('D', fails);
    sim::Fault garbage;
    garbage.opcode = SCSI_OP_READ_BUFFER;
    // The filemark flag shares the byte with the key. It must come back unchanged, so that tests
    // of the product can see how it treats sense with extra flags.
    garbage.senseKey = SENSE_FLASH_IN_PROGRESS_KEY | SENSE_FLAG_FILEMARK;
    garbage.asc = SENSE_FLASH_IN_PROGRESS_ASC;
    garbage.ascq = SENSE_FLASH_IN_PROGRESS_ASCQ;
    garbage.information = 1048576;
    sim::AddFault('D', garbage);
    sim::Fault slow;
    slow.opcode = SCSI_OP_TEST_UNIT_READY;
    slow.action = sim::FaultAction::Slow;
    slow.extraMs = 3000;
    sim::AddFault('D', slow);

    EXPECT_TRUE(Good(Send(handle, InquiryCdb(96), kScsiDataIn, data, 96)));
    EXPECT_EQ(Send(handle, InquiryCdb(96), kScsiDataIn, data, 96).error, SYS_ERROR_GEN_FAILURE);
    EXPECT_TRUE(Good(Send(handle, InquiryCdb(96), kScsiDataIn, data, 96)));
    uint8_t block[256];
    r = Send(handle, ReadBufferCdb(FW_INFO_OFFSET, 256), kScsiDataIn, block, 256);
    EXPECT_TRUE(Sense(r, garbage.senseKey, garbage.asc, garbage.ascq));
    EXPECT_EQ(r.info(), 1048576u);
    uint64_t before = clockMs;
    EXPECT_TRUE(Sense(Send(handle, TurCdb()), SENSE_CODE(TRAY_CLOSED)));
    // The 3,000 ms added by the fault come on top of the usual 2 ms of a command; the answer
    // itself is the normal one.
    EXPECT_EQ(clockMs - before, 3002u);
}

// In these cases the control call succeeds and the trouble is in the SCSI status. Each one hits
// the first prepare, which must leave the drive unprepared; the second prepare then goes through,
// as the fault applied to the first alone.
TEST_F(SimDrive, StatusFaultsAnswerWithTheirStatusAndSenseFormatAndChangeNothing) {
    struct Case {
        sim::FaultAction action;
        uint8_t status;
        std::vector<uint8_t> sense;  // what comes back in the sense area
        std::string traceEnd;
    } cases[] = {
        {sim::FaultAction::Busy, SCSI_STATUS_BUSY, {}, "status=08"},
        {sim::FaultAction::TaskSetFull, SCSI_STATUS_TASK_SET_FULL, {}, "status=28"},
        {sim::FaultAction::ReservationConflict, SCSI_STATUS_RESERVATION_CONFLICT, {}, "status=18"},
        {sim::FaultAction::CheckConditionNoSense,
         SCSI_STATUS_CHECK_CONDITION,
         {},
         "status=02 sense=none"},
        {sim::FaultAction::DescriptorSense,
         SCSI_STATUS_CHECK_CONDITION,
         {SENSE_RESPONSE_DESCRIPTOR, SENSE_CODE(INTERNAL_FAILURE), 0, 0, 0, 0},
         "status=02 sense=desc:" + SenseHex(SENSE_CODE(INTERNAL_FAILURE))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traceEnd);
        LoadAndOpen("target-only", 'D');
        sim::Fault fault;
        fault.opcode = SCSI_OP_WRITE_BUFFER;
        fault.mode = BUFFER_MODE_PREPARE;
        fault.nth = 1;
        fault.action = c.action;
        // Set for every case, though just the descriptor case returns it; the others must come
        // back without any sense at all.
        fault.senseKey = SENSE_INTERNAL_FAILURE_KEY;
        fault.asc = SENSE_INTERNAL_FAILURE_ASC;
        fault.ascq = SENSE_INTERNAL_FAILURE_ASCQ;
        sim::AddFault('D', fault);
        PassThroughBlock block = MakeBlock(PrepareCdb(), kScsiDataOut, nullptr, 0);
        std::memset(block.SenseBuffer, 0xEE, sizeof block.SenseBuffer);
        Reply r = Submit(handle, block);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status(), c.status);
        // Zero when the drive gave no sense, even for CHECK CONDITION, so the length tells missing
        // sense from sense that is all zeros.
        EXPECT_EQ(r.block.sptd.SenseInfoLength, c.sense.size());
        EXPECT_EQ(std::vector<uint8_t>(r.block.SenseBuffer, r.block.SenseBuffer + c.sense.size()),
                  c.sense);
        for (size_t i = c.sense.size(); i < sizeof block.SenseBuffer; ++i)
            EXPECT_EQ(r.block.SenseBuffer[i], 0xEE) << i;
        const std::string& line = sim::Trace().back();
        EXPECT_EQ(line.substr(line.size() - c.traceEnd.size()), c.traceEnd);
        EXPECT_EQ(sim::Commands().back().status, c.status);
        // The first byte of the sense, or 0 if there was none.
        EXPECT_EQ(sim::Commands().back().senseCode,
                  c.sense.empty() ? 0 : SENSE_RESPONSE_DESCRIPTOR);
        EXPECT_FALSE(sim::State('D').inDownload);  // the drive did not run the command
        EXPECT_TRUE(Good(Send(handle, PrepareCdb(), kScsiDataOut)));  // asked again, it does
        EXPECT_TRUE(sim::State('D').inDownload);
    }

    // Descriptor sense carries the information field in an information descriptor.
    LoadAndOpen("target-only", 'D');
    sim::Fault report = sim::ProgressReport(0x00123456, 0);
    // Nothing is committed in this part, so the fault must not wait for a commit.
    report.afterCommit = false;
    report.action = sim::FaultAction::DescriptorSense;
    sim::AddFault('D', report);
    Reply r = Send(handle, TurCdb());
    // Response code, key, ASC, ASCQ, additional length 12, then the information
    // descriptor: type 00h, 10 bytes, VALID, the field in its last four bytes.
    // clang-format off
    const uint8_t expected[20] = {SENSE_RESPONSE_DESCRIPTOR, SENSE_CODE(FLASH_IN_PROGRESS),
                                  0, 0, 0, 12, 0, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56};
    // clang-format on
    EXPECT_EQ(r.block.sptd.SenseInfoLength, 20);
    EXPECT_EQ(std::memcmp(r.block.SenseBuffer, expected, 20), 0);
    // The product reads the first 24 bytes as fixed format: no condition it follows.
    SenseRecord seen;
    // Descriptor sense has its key in byte 1 and ASC in byte 2, where fixed format keeps the key.
    // Read as fixed format, the bytes therefore do not show a flash in progress, although the
    // descriptor says so.
    std::memcpy(seen.bytes, r.block.SenseBuffer, kSenseLength);
    EXPECT_FALSE(SenseIsFlashInProgress(seen));
    // A notification call carries no status: these kinds never match it.
    sim::Fault onNotification;
    onNotification.notification = true;
    onNotification.action = sim::FaultAction::Busy;
    sim::AddFault('D', onNotification);
    DeviceHandle attributes = DeviceOpenAttributes("\\\\.\\D:");
    uint8_t off = 1;
    // Succeeds in spite of the BUSY fault aimed at notification calls.
    EXPECT_TRUE(DeviceControl(attributes, kIoctlStorageMcnControl, &off, 1, nullptr, 0));
    DeviceClose(attributes);
}

// The drive takes the whole image and then stays in the writing state. Its memory and revision
// remain the old ones, because the new firmware takes effect with the reset and not with the
// commit.
TEST_F(SimDrive, DriveThatNeverResetsReportsAFullWriteForever) {
    LoadAndOpen("never-resets", 'D');
    const std::vector<uint8_t> original = sim::FirmwareMemory('D');
    PrepareAndSend(128, MakeImage());
    ASSERT_TRUE(Good(Send(handle, CommitCdb(), kScsiDataOut)));
    // Five times the 12 seconds a write takes, so a reset that was merely late would have happened
    // by now.
    clockMs += 60000;
    for (int i = 0; i < 3; ++i) {
        Reply r = Send(handle, TurCdb());
        EXPECT_TRUE(Sense(r, SENSE_CODE(FLASH_IN_PROGRESS)));
        // The report stops at the full image size and does not grow with the time that passes.
        EXPECT_EQ(r.info(), FW_IMAGE_SIZE);
        clockMs += 500;
    }
    sim::DriveState state = sim::State('D');
    EXPECT_TRUE(state.writing);
    EXPECT_EQ(state.flashCount, 0u);
    EXPECT_EQ(state.revision, "D110");
    EXPECT_TRUE(sim::FirmwareMemory('D') == original);
}

// On the first drive the tray moves without being reported, on the second it does not move at all.
// The state is checked beside the replies, since the replies alone would not tell these apart.
TEST_F(SimDrive, TrayReportFollowsTheScenario) {
    LoadAndOpen("no-tray-report", 'D');
    EXPECT_TRUE(Good(Send(handle, StartStopCdb(kTrayOpen))));
    EXPECT_TRUE(Good(Send(handle, TurCdb())));  // open, but it says nothing about it
    uint64_t before = clockMs;
    EXPECT_TRUE(Good(Send(handle, StartStopCdb(kTrayClose))));
    EXPECT_EQ(clockMs - before, 800u);
    EXPECT_FALSE(sim::State('D').trayOpen);
    EXPECT_TRUE(Sense(Send(handle, TurCdb()), SENSE_CODE(TRAY_CLOSED)));

    LoadAndOpen("tray-fails", 'D');
    EXPECT_EQ(Send(handle, StartStopCdb(kTrayOpen)).status(), SCSI_STATUS_CHECK_CONDITION);
    EXPECT_FALSE(sim::State('D').trayOpen);
}

// Other tests rely on the scenarios by name, letter and firmware. This one fails first when a
// scenario is changed, before the tests built on it give results that are harder to read.
TEST_F(SimDrive, ScenariosPutTheDrivesWhereTheTestsExpectThem) {
    struct Case {
        const char* name;
        char letter;
        const char* revision;
        const char* family;
    };
    // The letter is that of the drive the scenario is about: in "default" and
    // "not-target-selected" it is E, in the other rows D. Revision and family are checked
    // separately, as each of the two can mark a drive as up to date.
    const Case targets[] = {
        {"default", 'E', "D110", "RT6"},           {"not-target-selected", 'E', "D110", "RT6"},
        {"target-only", 'D', "D110", "RT6"},       {"up-to-date-revision", 'D', "E105", "RT6"},
        {"up-to-date-family", 'D', "D110", "RT5"}, {"other-family", 'D', "D110", "RT4"},
        {"never-resets", 'D', "D110", "RT6"},
    };
    for (const Case& c : targets) {
        SCOPED_TRACE(c.name);
        LoadAndOpen(c.name, c.letter);
        EXPECT_EQ(Revision(), c.revision);
        EXPECT_EQ(Family(), c.family);
    }
    const std::vector<std::string> names = sim::ScenarioNames();
    for (const char* needed :
         {"default", "no-drives", "not-target-selected", "target-only", "up-to-date-revision",
          "up-to-date-family", "other-family", "read-buffer-fails", "tray-fails", "no-tray-report",
          "prepare-fails", "chunk17-fails", "commit-fails", "never-resets",
          "unreachable-after-commit", "open-denied"})
        EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
    // Covers every scenario the simulator lists, not just those named above, so a new one is held
    // to the same rules: its name matches, and the fixed disk C comes first.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        sim::Scenario scenario = Named(name);
        EXPECT_EQ(scenario.name, name);
        // Fatal, because the next lines read the first drive.
        ASSERT_FALSE(scenario.drives.empty());
        EXPECT_EQ(scenario.drives[0].letter, 'C');
        EXPECT_EQ(scenario.drives[0].type, sim::LetterType::Fixed);
        for (const sim::DriveSpec& d : scenario.drives) {
            if (!d.ordinary) {
                // The timing checks of the whole download count on this write time; ordinary
                // drives have no download and are left out.
                EXPECT_EQ(d.writeMs, 12000u);
            }
        }
    }
    EXPECT_EQ(Named("no-drives").drives.size(), 1u);
    // An unknown name is reported by the return value, and no scenario is written, so a null
    // pointer will do here.
    EXPECT_FALSE(sim::FindScenario("no-such-scenario", nullptr));
}

}  // namespace

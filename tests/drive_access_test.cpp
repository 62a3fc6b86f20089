// Command execution, the command set, enumeration, naming and notification
// control against the simulated drives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/support/test_support.h"

namespace {

// Picks the trace lines that begin with the prefix, in the order they happened. A line shorter
// than the prefix compares unequal, so it is left out and needs no length check.
std::vector<std::string> TraceLinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : sim::Trace()) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    }
    return out;
}

// Reduces the trace to handle openings and closings in their order, so a test can compare the
// whole life of the handles and not only count them. The blank after each word is part of the
// match.
std::vector<std::string> OpenCloseEvents() {
    std::vector<std::string> out;
    for (const auto& line : sim::Trace()) {
        if (line.rfind("open ", 0) == 0 || line.rfind("close ", 0) == 0)
            out.push_back(line);
    }
    return out;
}

// Reads the global LastSense, which the latest command leaves behind. All zero means that command
// brought no sense data, whether it succeeded or never reached the drive.
bool SenseAllZero() {
    for (uint8_t b : LastSense.bytes) {
        if (b != 0)
            return false;
    }
    return true;
}

// Every test starts with a fixed disk C, a target drive D and an ordinary optical drive F. Only
// the optical ones enter the drive table, so SelectedDrive 0 means D and 1 means F.
class DriveAccess : public ::testing::Test {
   protected:
    void SetUp() override {
        LoadWorld(World({Disk('C'), Target('D'), Ordinary('F')}));
        // The indexes used by the tests depend on this count. When the framework runs SetUp, a
        // failure here keeps the test body from running; when a test calls SetUp itself, it only
        // leaves SetUp.
        ASSERT_EQ(EnumOpticalDrives(), 2);
    }
};

// The second command to D reuses the handle of the first. Selecting F closes D's handle before F's
// is opened, so three commands give two openings and one closing. The commands' results don't
// matter here.
TEST_F(DriveAccess, HandleIsOpenedOnceAndReplacedWhenAnotherDriveIsNamed) {
    SelectedDrive = 0;
    TestUnitReady();
    TestUnitReady();
    SelectedDrive = 1;
    TestUnitReady();
    EXPECT_EQ(OpenCloseEvents(),
              (std::vector<std::string>{"open D passthrough", "close D", "open F passthrough"}));
    EXPECT_EQ(sim::Commands().size(), 3u);
    EXPECT_EQ(sim::Commands()[2].letter, 'F');
}

// The letter changes its type after the table was built, so D is still entry 0. The refusal
// therefore comes from a look at the letter's type when the command is sent, not from enumeration.
TEST_F(DriveAccess, LetterThatIsNoOpticalDriveGivesFalseAndOneDebugLine) {
    sim::SetLetterType('D', sim::LetterType::Fixed);
    SelectedDrive = 0;
    EXPECT_FALSE(TestUnitReady());
    EXPECT_EQ(headless::Shell().debugLines,
              (std::vector<std::string>{
                  "\n ExecATAPICommand: This Drive is not Optical Device Drive\n"}));
    EXPECT_TRUE(headless::Shell().boxes.empty());
    EXPECT_EQ(sim::OpenHandles(), 0);
    EXPECT_TRUE(sim::Commands().empty());
    EXPECT_TRUE(SenseAllZero());
}

// Two ways to name no drive: 7 is the last of the eight entries but holds no letter, 200 lies past
// the table. Each attempt fails with one debug line and opens nothing.
TEST_F(DriveAccess, IndexOutsideTheTableReachesNoDevice) {
    SelectedDrive = 7;  // table entry 7 is empty
    EXPECT_FALSE(TestUnitReady());
    SelectedDrive = 200;
    EXPECT_FALSE(TestUnitReady());
    EXPECT_EQ(headless::Shell().debugLines.size(), 2u);
    EXPECT_EQ(sim::OpenHandles(), 0);
}

TEST_F(DriveAccess, DeviceThatCannotBeOpenedShowsErrorBoxAndIsRetried) {
    sim::DriveSpec denied = Target('D');
    denied.openFails = true;
    denied.openError = 5;
    LoadWorld(World({denied}));
    // Enumeration still counts the drive although it refuses to be opened; the refusal shows only
    // when a command needs the handle.
    ASSERT_EQ(EnumOpticalDrives(), 1);
    SelectedDrive = 0;
    EXPECT_FALSE(TestUnitReady());
    EXPECT_FALSE(TestUnitReady());
    // One box for each attempt: a failed opening is not remembered, so the second command tries to
    // open the device again.
    ASSERT_EQ(headless::Shell().boxes.size(), 2u);
    const headless::Box& box = headless::Shell().boxes[0];
    EXPECT_EQ(box.text, "Error occur during getting the handle of Device\nError Code 5");
    EXPECT_EQ(box.caption, "ERROR");
    EXPECT_EQ(box.kind, kBoxPlain);
    EXPECT_EQ(sim::OpenHandles(), 0);
    EXPECT_TRUE(SenseAllZero());
}

TEST_F(DriveAccess, FailedControlCallShowsBoxKeepsHandleAndLeavesSenseZero) {
    sim::Fault fault;
    fault.opcode = SCSI_OP_TEST_UNIT_READY;
    // The fault waits for the second TEST UNIT READY. The first runs normally, which opens the
    // handle and fills LastSense before the failure comes.
    fault.nth = 2;
    fault.action = sim::FaultAction::ControlFails;
    fault.error = SYS_ERROR_GEN_FAILURE;
    sim::AddFault('D', fault);
    SelectedDrive = 0;
    EXPECT_FALSE(TestUnitReady());  // tray closed, no disc: CHECK CONDITION
    // Sense must be present here, or the all-zero check after the failed control call would prove
    // nothing.
    EXPECT_FALSE(SenseAllZero());
    EXPECT_FALSE(TestUnitReady());  // the control call fails
    EXPECT_TRUE(SenseAllZero());
    ASSERT_EQ(headless::Shell().boxes.size(), 1u);
    EXPECT_EQ(headless::Shell().boxes[0].text,
              "DeviceIoControl Error: Error Code 31\nI can't issue Command through SPTI");
    EXPECT_EQ(headless::Shell().boxes[0].caption, "ERROR");
    // A third command, sent only to show that the handle outlived the failure: the trace must
    // still hold a single opening.
    TestUnitReady();
    EXPECT_EQ(TraceLinesStartingWith("open ").size(), 1u);
}

TEST_F(DriveAccess, CheckConditionLeavesSenseAndNextGoodCommandClearsIt) {
    SelectedDrive = 0;
    // With the tray open the empty drive answers 02/3A/02, the condition SenseIsReadyToFlash looks
    // for; with the tray closed it would be 02/3A/01.
    ASSERT_TRUE(StartStopUnit(kTrayOpen));
    EXPECT_FALSE(TestUnitReady());
    EXPECT_TRUE(SenseIsReadyToFlash(LastSense));
    EXPECT_EQ(LastSense.bytes[0], SENSE_RESPONSE_FIXED);
    // Fixed sense as the drive sends it fills bytes 0 to 17. The rest of the record must stay zero
    // rather than keep bytes from elsewhere.
    for (int i = 18; i < 24; ++i) EXPECT_EQ(LastSense.bytes[i], 0) << "byte " << i;
    EXPECT_TRUE(StartStopUnit(kTrayClose));
    EXPECT_TRUE(SenseAllZero());
}

// A false result alone does not tell a drive that refused from one that was never asked. Each case
// checks the two apart: a status and perhaps sense when the command arrived, and reached false,
// status 0 and no sense when it did not.
TEST_F(DriveAccess, EachCommandSaysWhetherItReachedTheDriveAndWithWhichStatus) {
    struct Case {
        const char* name;
        std::function<void()> arrange;  // before one TEST UNIT READY of the closed, empty drive
        bool reached;
        uint8_t status;
        uint8_t senseCode;  // LastSense byte 0: copied whatever the format (0: all zero)
    };
    // Builds the arrange step for a fault without setting the fault yet. The inner function runs
    // later, after SetUp has loaded a new world, and holds its own copy of the action because the
    // outer parameter is gone by then.
    auto fault = [](sim::FaultAction action) {
        return [action] {
            sim::Fault f;
            f.action = action;
            // The fault is added after the GOOD command, so the first match is the TEST UNIT READY
            // under test.
            f.nth = 1;
            sim::AddFault('D', f);
        };
    };
    const Case cases[] = {
        {"no disc", [] {}, true, SCSI_STATUS_CHECK_CONDITION, SENSE_RESPONSE_FIXED},
        {"BUSY", fault(sim::FaultAction::Busy), true, SCSI_STATUS_BUSY, 0},
        {"TASK SET FULL", fault(sim::FaultAction::TaskSetFull), true, SCSI_STATUS_TASK_SET_FULL, 0},
        {"RESERVATION CONFLICT", fault(sim::FaultAction::ReservationConflict), true,
         SCSI_STATUS_RESERVATION_CONFLICT, 0},
        {"no sense data", fault(sim::FaultAction::CheckConditionNoSense), true,
         SCSI_STATUS_CHECK_CONDITION, 0},
        {"descriptor sense", fault(sim::FaultAction::DescriptorSense), true,
         SCSI_STATUS_CHECK_CONDITION, SENSE_RESPONSE_DESCRIPTOR},
        {"control call fails", fault(sim::FaultAction::ControlFails), false, 0, 0},
        {"cannot be opened",
         [] {
             // The GOOD command before left D's handle open. Without releasing it the next command
             // would reuse it and never meet the refused opening.
             ReleaseDriveHandles();
             sim::SetOpenRefused('D', SYS_ERROR_ACCESS_DENIED);
         },
         false, 0, 0},
        {"no longer optical", [] { sim::SetLetterType('D', sim::LetterType::Fixed); }, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loads a new world for each case, so a fault, a refused opening or a changed letter type
        // does not reach the next one.
        SetUp();
        SelectedDrive = 0;
        // A command that succeeds first sets reached to true and the status to 0. The cases that
        // never reach the drive must then turn reached back to false, so a value left over from
        // this command would be noticed.
        ASSERT_TRUE(StartStopUnit(kTrayClose));  // GOOD
        EXPECT_TRUE(LastCommandReachedDrive());
        EXPECT_EQ(LastScsiStatus(), 0);
        c.arrange();
        EXPECT_FALSE(TestUnitReady());
        EXPECT_EQ(LastCommandReachedDrive(), c.reached);
        EXPECT_EQ(LastScsiStatus(), c.status);
        EXPECT_EQ(LastSense.bytes[0], c.senseCode);
        // Byte 0 being zero does not show that the other bytes are, so the whole record is checked
        // where no sense is expected.
        if (c.senseCode == 0) {
            EXPECT_TRUE(SenseAllZero());
        }
    }
}

// The drive answers with 36 bytes to a request for 96. Bytes 36 to 95 must come back as zero
// instead of the caller's 0xAA, so a short answer cannot be mistaken for a long one; byte 96 is
// outside the transfer and keeps its 0xAA.
TEST_F(DriveAccess, DataInBufferIsHandedOverZeroed) {
    sim::DriveSpec shortAnswer = Target('D');
    shortAnswer.inquiryLength = 36;
    LoadWorld(World({shortAnswer}));
    ASSERT_EQ(EnumOpticalDrives(), 1);
    SelectedDrive = 0;
    uint8_t buffer[256];
    memset(buffer, 0xAA, sizeof(buffer));
    EXPECT_TRUE(InquiryDrive(buffer));
    EXPECT_EQ(std::string((char*)buffer + 8, 8), "VORN    ");
    for (int i = 36; i < 96; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
    EXPECT_EQ(buffer[96], 0xAA);  // beyond the transfer length nothing is touched
}

// One command routine and what it must hand to the device. The routine is a plain function
// pointer, so its lambda captures nothing and works on g_data. Commands without data have length
// 0, but their direction still counts: prepare and commit go out as writes, the tray commands and
// TEST UNIT READY as reads.
struct CdbCase {
    const char* name;
    bool (*send)();
    std::vector<uint8_t> cdb;
    bool dataIn;
    uint32_t length;
    uint32_t timeout;
};

// Shared by the command table and the download test, and as large as the biggest transfer, one
// chunk of 16384 bytes. Its content is overwritten from use to use, so no test may rely on what an
// earlier one left.
uint8_t g_data[16384];

// clang-format off
const CdbCase kCdbCases[] = {
    {"inquiry", [] { return InquiryDrive(g_data); },
     {SCSI_OP_INQUIRY, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0}, true, 96, 5},
    {"identification block",
     [] { return ReadDriveBuffer(BUFFER_MODE_DATA, 0, FW_INFO_OFFSET, 256, g_data); },
     {SCSI_OP_READ_BUFFER, BUFFER_MODE_DATA, 0, 0x1E, 0xC0, 0, 0, 0x01, 0, 0, 0, 0}, true, 256, 60},
    {"last chunk",
     [] { return WriteDriveBuffer(BUFFER_MODE_DATA, 0, 0x1FC000, FW_CHUNK_SIZE, g_data); },
     {SCSI_OP_WRITE_BUFFER, BUFFER_MODE_DATA, 0, 0x1F, 0xC0, 0, 0, 0x40, 0, 0, 0, 0}, false, 16384,
     60},
    {"tray open", [] { return StartStopUnit(kTrayOpen); },
     {SCSI_OP_START_STOP_UNIT, 0, 0, 0, kTrayOpen, 0, 0, 0, 0, 0, 0, 0}, true, 0, 60},
    {"tray close", [] { return StartStopUnit(kTrayClose); },
     {SCSI_OP_START_STOP_UNIT, 0, 0, 0, kTrayClose, 0, 0, 0, 0, 0, 0, 0}, true, 0, 60},
    {"test unit ready", [] { return TestUnitReady(); },
     {SCSI_OP_TEST_UNIT_READY, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 0, 5},
    {"prepare", [] { return PrepareDownload(); },
     {SCSI_OP_WRITE_BUFFER, BUFFER_MODE_PREPARE, 0, 0, 0, 0, 0, 0, 0, kPrepareDownloadValue, 0, 0},
     false, 0, 60},
    {"commit", [] { return CommitDownload(); },
     {SCSI_OP_WRITE_BUFFER, BUFFER_MODE_COMMIT, 0, 0, 0, 0, 0, 0, 0, 0,
      (uint8_t)(kCommitDownloadValue >> 8), (uint8_t)kCommitDownloadValue},
     false, 0, 60},
};
// clang-format on

TEST_F(DriveAccess, CommandRoutinesBuildTheirBlocks) {
    // Offsets and lengths go into the block as three bytes, highest first. For the last chunk,
    // offset 0x1FC000 becomes 1F C0 00 in bytes 3 to 5 and length 16384, or 0x4000, becomes 00 40
    // 00 in bytes 6 to 8.
    SelectedDrive = 0;
    for (const CdbCase& c : kCdbCases) {
        size_t before = sim::Commands().size();
        // The result is ignored: the block is recorded whether or not the drive accepts it in its
        // present state.
        c.send();
        // Exactly one more command than before: a routine neither retries nor sends a second
        // command of its own.
        ASSERT_EQ(sim::Commands().size(), before + 1) << c.name;
        const sim::Command& cmd = sim::Commands().back();
        EXPECT_EQ(std::vector<uint8_t>(cmd.cdb, cmd.cdb + 12), c.cdb) << c.name;
        EXPECT_EQ(cmd.dataIn, c.dataIn) << c.name;
        EXPECT_EQ(cmd.length, c.length) << c.name;
        EXPECT_EQ(cmd.timeout, c.timeout) << c.name;
        EXPECT_EQ(cmd.letter, 'D') << c.name;
    }
}

// Builds a fixed-format record. SENSE_CODE(...) expands to key, code and qualifier, so it fills
// the first three parameters; info goes to the information field, where ProgressPosition finds the
// bytes written.
SenseRecord Sense(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t info = 0) {
    SenseRecord s = {};
    PutFixedSense(s.bytes, key, asc, ascq, info);
    return s;
}

// The same condition with a flag bit set beside the key.
SenseRecord Flagged(uint8_t key, uint8_t asc, uint8_t ascq) {
    // The flag shares a byte with the key. The matching functions compare that byte whole, so a
    // flagged record must fit none of them.
    return Sense(key | SENSE_FLAG_FILEMARK, asc, ascq);
}

TEST(SenseConditions, MatchOnExactKeyCodeAndQualifier) {
    struct Case {
        SenseRecord sense;
        bool ready, progress, reset;
    } cases[] = {
        {Sense(SENSE_CODE(READY_TO_FLASH)), true, false, false},
        {Sense(SENSE_CODE(FLASH_IN_PROGRESS)), false, true, false},
        {Sense(SENSE_CODE(DRIVE_RESET)), false, false, true},
        {Flagged(SENSE_CODE(READY_TO_FLASH)), false, false, false},
        {Flagged(SENSE_CODE(FLASH_IN_PROGRESS)), false, false, false},
        {Sense(SENSE_CODE(TRAY_CLOSED)), false, false, false},
        {Sense(SENSE_CODE(POWER_ON)), false, false, false},
        {Sense(SENSE_CODE(NONE)), false, false, false},
    };
    // Every record is put to all three functions, so a condition that is taken for another one
    // fails as well as one that is not recognized.
    for (const Case& c : cases) {
        EXPECT_EQ(SenseIsReadyToFlash(c.sense), c.ready);
        EXPECT_EQ(SenseIsFlashInProgress(c.sense), c.progress);
        EXPECT_EQ(SenseIsDriveReset(c.sense), c.reset);
    }
}

// Sense in words: every code of the drive's from its one table, both formats, and
// what the table does not know by its numbers.
TEST(SenseConditions, AreDescribedInWords) {
    struct Case {
        uint8_t response, key, asc, ascq;
        const char* text;
    } cases[] = {
        {SENSE_RESPONSE_FIXED, SENSE_CODE(INVALID_FIELD),
         "Illegal Request: invalid field in CDB (05/24/00)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(INVALID_OPCODE),
         "Illegal Request: invalid command operation code (05/20/00)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(SEQUENCE_ERROR),
         "Illegal Request: command sequence error (05/2C/00)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(REMOVAL_PREVENTED),
         "Illegal Request: medium removal prevented (05/53/02)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(INTERNAL_FAILURE),
         "Hardware Error: internal target failure (04/44/00)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(READY_TO_FLASH),
         "Not Ready: medium not present, tray open (02/3A/02)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(TRAY_CLOSED),
         "Not Ready: medium not present, tray closed (02/3A/01)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(FLASH_IN_PROGRESS),
         "Not Ready: long write in progress (02/04/08)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(BECOMING_READY), "Not Ready: becoming ready (02/04/01)"},
        {SENSE_RESPONSE_FIXED, SENSE_CODE(DRIVE_RESET),
         "Unit Attention: power on or reset occurred (06/29/00)"},
        // Not the drive's: the key's name and the numbers.
        {SENSE_RESPONSE_FIXED, 0x03, 0x11, 0x00, "Medium Error (03/11/00)"},
        // A flag bit beside the key: the key is named, the byte shown whole.
        {SENSE_RESPONSE_FIXED, 0x82, 0x3A, 0x02,
         "Not Ready: medium not present, tray open (82/3A/02)"},
        {SENSE_RESPONSE_DESCRIPTOR, SENSE_CODE(INVALID_FIELD),
         "Illegal Request: invalid field in CDB (05/24/00)"},
    };
    for (const Case& c : cases) {
        uint8_t sense[kSenseLength] = {};
        // The two formats keep the key and codes in different places. Descriptor sense has them in
        // bytes 1 to 3 and is laid out by hand here; PutFixedSense places them for the fixed
        // format.
        if (c.response == SENSE_RESPONSE_DESCRIPTOR) {
            sense[0] = c.response;
            sense[1] = c.key;
            sense[2] = c.asc;
            sense[3] = c.ascq;
        } else {
            // The information field gets a value that is not zero, to show that it leaves the
            // description unchanged.
            PutFixedSense(sense, c.key, c.asc, c.ascq, 0x12345678);
        }
        char text[96];
        DescribeSense(sense, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
}

// The position is the share of 2097152 bytes in whole percent, rounded down and held at 100. 20971
// bytes are just under 1 % and give 0, 20972 give 1; 2097151 still give 99, and more than the full
// size stays at 100.
TEST(SenseConditions, ProgressPositionFromInformationField) {
    struct Case {
        uint32_t written;
        int position;
    } cases[] = {
        {0, 0},         {20971, 0},     {20972, 1},         {524288, 25},
        {1048576, 50},  {2076180, 98},  {2097151, 99},      {2097152, 100},
        {2097153, 100}, {5242880, 100}, {0xFFFFFFFFu, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressPosition(Sense(SENSE_CODE(FLASH_IN_PROGRESS), c.written)), c.position)
            << c.written;
    }
}

TEST(Enumeration, ListsOpticalLettersInOrder) {
    LoadWorld(World({Disk('C'), Target('F'), Disk('E', sim::LetterType::Removable), Ordinary('D'),
                     Disk('Z', sim::LetterType::Network)}));
    EXPECT_EQ(EnumOpticalDrives(), 2);
    // The world names F before D, but the table is in letter order. It is compared over its full
    // eight bytes with an explicit length, because the unused entries are zero and would otherwise
    // end the string early.
    EXPECT_EQ(std::string(DriveTable, 8), std::string("DF\0\0\0\0\0\0", 8));

    LoadWorld(World({Disk('C')}));
    // A stale entry is planted where no drive belongs. Enumeration has to clear the whole table
    // even when it finds nothing, or an old index would still lead to a letter.
    DriveTable[3] = 'Q';
    EXPECT_EQ(EnumOpticalDrives(), 0);
    EXPECT_EQ(std::string(DriveTable, 8), std::string(8, '\0'));
}

// With 26 optical letters the first eight fill the table completely, so no zero byte follows them
// and the table must not be read as a terminated string. The 18 letters left out cause one debug
// line together, not one each.
TEST(Enumeration, StopsAtEightDrives) {
    std::vector<sim::DriveSpec> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) drives.push_back(Ordinary(letter));
    LoadWorld(World(drives));
    EXPECT_EQ(EnumOpticalDrives(), 8);
    EXPECT_EQ(std::string(DriveTable, 8), "ABCDEFGH");
    EXPECT_EQ(headless::Shell().debugLines.size(), 1u);
}

TEST(Naming, NameIsTheTwentyEightIdentityCharactersWithBlanksKept) {
    LoadWorld(World({Target('D')}));
    ASSERT_EQ(EnumOpticalDrives(), 1);
    char name[128];
    // Filled with a visible character so that the end of the name must come from GetDeviceName and
    // not from zeros that were there before.
    memset(name, 'x', sizeof(name));
    GetDeviceName(0, name);
    EXPECT_EQ(std::string(name), "VORN    KR-52T7Q-X      D110");
    // 8 characters of vendor, 16 of product and 4 of revision, with the blanks that pad them:
    // "VORN" and "KR-52T7Q-X" are not trimmed.
    EXPECT_EQ(strlen(name), 28u);
    ASSERT_FALSE(sim::Commands().empty());
    const sim::Command& cmd = sim::Commands().back();
    // Naming sends an INQUIRY of its own: 0xC0, or 192 bytes, with timeout 2, where InquiryDrive
    // asks for 96 bytes with timeout 5.
    EXPECT_EQ(std::vector<uint8_t>(cmd.cdb, cmd.cdb + 6),
              (std::vector<uint8_t>{SCSI_OP_INQUIRY, 0, 0, 0, 0xC0, 0}));
    EXPECT_EQ(cmd.length, 192u);
    EXPECT_EQ(cmd.timeout, 2u);
    EXPECT_TRUE(cmd.dataIn);
}

TEST(Naming, FailuresLeaveTheNameEmpty) {
    sim::DriveSpec rejecting = Target('D');
    sim::Fault fault;
    fault.opcode = SCSI_OP_INQUIRY;
    // The fault is part of the drive's description, so it is in place as soon as the world is
    // loaded. It concerns only INQUIRY, the command naming depends on.
    rejecting.faults.push_back(fault);
    sim::DriveSpec denied = Target('E');
    denied.openFails = true;
    LoadWorld(World({rejecting, denied}));
    ASSERT_EQ(EnumOpticalDrives(), 2);

    char name[128];
    memset(name, 'x', sizeof(name));
    GetDeviceName(0, name);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(headless::Shell().debugLines,
              (std::vector<std::string>{"\n GetDeviceName: Command complete with error\n"}));
    // A drive that rejects the command leaves only a debug line. Checking for no box here also
    // makes sure that the single box counted below belongs to the second drive, which cannot be
    // opened.
    EXPECT_TRUE(headless::Shell().boxes.empty());

    // Filled again, since the first call left an empty name that would hide a second call that
    // wrote nothing.
    memset(name, 'x', sizeof(name));
    GetDeviceName(1, name);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(headless::Shell().boxes.size(), 1u);  // the executor's "ERROR" box
}

TEST(Naming, ShortInquiryDataEndsTheName) {
    sim::DriveSpec shortAnswer = Target('D');
    shortAnswer.inquiryLength = 20;
    LoadWorld(World({shortAnswer}));
    ASSERT_EQ(EnumOpticalDrives(), 1);
    char name[128];
    GetDeviceName(0, name);
    // The identity starts at byte 8 of the answer, so 20 bytes hold 12 of its characters: the 8 of
    // the vendor and "KR-5". The name ends there, with nothing made up for the missing part.
    EXPECT_EQ(std::string(name), "VORN    KR-5");
}

TEST(MediaNotification, OffThenOnUsesOneHandleAndSendsOneThenZero) {
    LoadWorld(World({Target('D')}));
    ASSERT_EQ(EnumOpticalDrives(), 1);
    EXPECT_TRUE(ControlMediaNotification(0, kMediaNotificationOff));
    EXPECT_TRUE(ControlMediaNotification(0, kMediaNotificationOn));
    EXPECT_EQ(TraceLinesStartingWith("open "), (std::vector<std::string>{"open D attributes"}));
    // The byte sent says whether notification is disabled, so off sends 1 and on sends 0. Both go
    // through one handle opened for attributes, which is still open afterwards.
    EXPECT_EQ(sim::State('D').mcnBytes, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(sim::State('D').openAttributes, 1);
    EXPECT_TRUE(headless::Shell().boxes.empty());
}

// Unlike a command through the pass-through handle, a failed opening here shows no box: the same
// text goes to the debug output. Two lines for two calls show that the opening is tried again each
// time.
TEST(MediaNotification, FailedOpenIsSilentAndRetried) {
    sim::DriveSpec denied = Target('D');
    denied.openFails = true;
    LoadWorld(World({denied}));
    ASSERT_EQ(EnumOpticalDrives(), 1);
    EXPECT_FALSE(ControlMediaNotification(0, kMediaNotificationOff));
    EXPECT_FALSE(ControlMediaNotification(0, kMediaNotificationOn));
    EXPECT_TRUE(headless::Shell().boxes.empty());
    ASSERT_EQ(headless::Shell().debugLines.size(), 2u);
    EXPECT_EQ(headless::Shell().debugLines[0],
              "Error occur during getting the handle of Device\nError Code 5");
    EXPECT_EQ(sim::OpenHandles(), 0);
}

TEST(MediaNotification, FailedControlCallKeepsTheHandle) {
    sim::DriveSpec refusing = Target('D');
    refusing.mcnFails = true;
    LoadWorld(World({refusing}));
    ASSERT_EQ(EnumOpticalDrives(), 1);
    EXPECT_FALSE(ControlMediaNotification(0, kMediaNotificationOff));
    EXPECT_FALSE(ControlMediaNotification(0, kMediaNotificationOn));
    // Both calls failed, yet there is one opening: a refused control call does not cost the
    // handle.
    EXPECT_EQ(TraceLinesStartingWith("open ").size(), 1u);
    ASSERT_EQ(headless::Shell().debugLines.size(), 2u);
    EXPECT_EQ(headless::Shell().debugLines[0].rfind("DeviceIoControl Error: Error Code ", 0), 0u);
    EXPECT_NE(
        headless::Shell().debugLines[0].find("\n I can't stop(or do) issuing GESN from Window"),
        std::string::npos);
}

// Takes the path of an update with the command routines alone: prepare, all chunks in ascending
// order, commit, then polling until the drive reports its reset.
TEST(Download, CommandRoutinesCarryAWholeImageToTheDrive) {
    LoadWorld(World({Target('D')}));
    ASSERT_EQ(EnumOpticalDrives(), 1);
    SelectedDrive = 0;
    const std::vector<uint8_t>& image = TestImage();
    ASSERT_TRUE(PrepareDownload());
    for (uint32_t offset = 0; offset < FW_IMAGE_SIZE; offset += FW_CHUNK_SIZE) {
        // Each step copies a full chunk, so the image size has to be a multiple of the chunk size
        // or the last copy would read past the image.
        memcpy(g_data, image.data() + offset, FW_CHUNK_SIZE);
        ASSERT_TRUE(WriteDriveBuffer(6, 0, offset, FW_CHUNK_SIZE, g_data)) << offset;
    }
    ASSERT_TRUE(CommitDownload());
    int reports = 0, lastPosition = -1;
    bool reset = false;
    // The limit on polls ends the loop if the reset never comes; the check after it then fails
    // instead of the test hanging.
    for (int polls = 0; polls < 1000 && !reset; ++polls) {
        // The result is not needed: while the drive writes and when it has reset, the news is in
        // LastSense.
        TestUnitReady();
        if (SenseIsFlashInProgress(LastSense)) {
            int position = ProgressPosition(LastSense);
            // Equal positions are allowed, because two polls can fall within the same percent;
            // going back is not. Starting from -1 lets a first report of 0 pass.
            EXPECT_GE(position, lastPosition);
            lastPosition = position;
            ++reports;
            // Moves the simulated time on between two polls, so the test needs no real waiting.
            headless::Advance(500);
        } else {
            reset = SenseIsDriveReset(LastSense);
        }
    }
    EXPECT_TRUE(reset);
    // Asks for several reports, so that the check for rising positions has had something to
    // compare.
    EXPECT_GT(reports, 5);
    EXPECT_TRUE(sim::ReceivedImage('D') == image);
    // Either the drive is ready, or it gives some other sense than the reset. LastSense is looked
    // at only when the command failed, after it was filled anew by that command.
    EXPECT_TRUE(TestUnitReady() || !SenseIsDriveReset(LastSense));  // reported once only
}

}  // namespace

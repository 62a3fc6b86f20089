// What keeps a drive safe beyond the update road itself: a program built with the
// test image never flashes, a computer on a low battery is refused, and success is
// reported only when the drive comes back running the new firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/e2e/standin_identity.h"
#include "tests/support/test_support.h"
#include "update/update.h"

namespace {

const char* const kTestImageText = MessageText(kMessageTestImage);
const char* const kPowerText = MessageText(kMessageLowPower);
const char* const kSuccess = MessageText(kMessageUpdated);

// Every world here has one target drive, so OpenAndStartOnFirstTarget() starts on the
// only entry that names a target: the first and the last.

std::vector<std::string> TraceSince(size_t from) {
    return std::vector<std::string>(sim::Trace().begin() + from, sim::Trace().end());
}

// The trace with command lines shortened to "cmd <opcode>" and times left out.
std::vector<std::string> Events(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.rfind("cmd ", 0) == 0) {
            size_t cdb = l.find("cdb=");
            out.push_back("cmd " + l.substr(cdb + 4, 2));
        } else {
            out.push_back(l);
        }
    }
    return out;
}

// Command lines as Events shows them.
std::string Cmd(uint8_t opcode) {
    return "cmd " + CdbHex({opcode});
}

// The attempt's one box, and the drive, qualified, then sent only the common end's
// notification switch-on: no switch-off, no tray, no prepare, no chunk.
void ExpectRefusedAfterQualification(size_t start, const char* text, BoxKind kind) {
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, text);
    EXPECT_EQ(Shell().boxes[0].caption, "Error");
    EXPECT_EQ(Shell().boxes[0].kind, kind);
    EXPECT_EQ(Events(TraceSince(start)),
              (std::vector<std::string>{Cmd(SCSI_OP_INQUIRY), Cmd(SCSI_OP_READ_BUFFER),
                                        "open D attributes", "mcn D 0"}));
    EXPECT_EQ(sim::State('D').flashCount, 0u);
    EXPECT_EQ(OnlyAttemptNotOver(/*succeeded=*/false), "");
}

// --- the test image ---

TEST(TestImageGuard, ProgramWithTheTestImageQualifiesTheDriveThenSendsItNothing) {
    LoadWorld("target-only");
    Shell().firmwareIsTestImage = true;
    size_t start = OpenAndStartOnFirstTarget();

    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, kTestImageText);
    EXPECT_EQ(Shell().boxes[0].caption, "Error");
    EXPECT_EQ(Shell().boxes[0].kind, kBoxError);
    EXPECT_TRUE(Shell().boxes[0].owned);
    // Qualification as always (INQUIRY, identification block), then only the
    // notification switch-on of the common end; nothing was switched off before it.
    EXPECT_EQ(Events(TraceSince(start)),
              (std::vector<std::string>{Cmd(SCSI_OP_INQUIRY), Cmd(SCSI_OP_READ_BUFFER),
                                        "open D attributes", "mcn D 0"}));
    sim::DriveState drive = sim::State('D');
    EXPECT_FALSE(drive.trayOpen);
    EXPECT_FALSE(drive.inDownload);
    EXPECT_EQ(drive.flashCount, 0u);
    EXPECT_TRUE(Shell().keepAwakeHistory.empty());
    EXPECT_EQ(OnlyAttemptNotOver(/*succeeded=*/false), "");
}

TEST(TestImageGuard, RefusalOnlyWhereTheFlashWouldBegin) {
    // Refusals and failures that come first keep their own texts.
    struct Case {
        const char* scenario;
        const char* text;
    } cases[] = {
        {"up-to-date-revision", MessageText(kMessageUpToDate)},
        {"other-family", MessageText(kMessageNoChangeNeeded)},
        {"read-buffer-fails", MessageText(kMessageFailureIdentify)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        LoadWorld(c.scenario);
        Shell().firmwareIsTestImage = true;
        OpenAndStartOnFirstTarget();
        ASSERT_EQ(Shell().boxes.size(), 1u);
        EXPECT_EQ(Shell().boxes[0].text, c.text);
    }
    // A wrong image size is found before the guard is asked.
    LoadWorld("target-only");
    Shell().firmwareIsTestImage = true;
    Shell().firmwareSize = FW_IMAGE_SIZE - 1;
    OpenAndStartOnFirstTarget();
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageWrongImageSize));
}

// --- the image checked against the digest the build recorded ---

// One byte changed where a damaged download or disk would change it: the first, one in
// the middle, the last. The image is refused before anything changes the drive.
TEST(ImageDigest, AChangedByteAnywhereStopsTheAttemptBeforeTheDriveIsTouched) {
    for (uint32_t offset : {0u, FW_IMAGE_SIZE / 2 + 7, FW_IMAGE_SIZE - 1}) {
        SCOPED_TRACE(offset);
        LoadWorld("target-only");
        std::vector<uint8_t> image = TestImage();
        image[offset] ^= 0x80;
        Shell().firmware = image.data();
        size_t start = OpenAndStartOnFirstTarget();
        ExpectRefusedAfterQualification(start, MessageText(kMessageImageNotLoaded), kBoxWarning);
        EXPECT_TRUE(Shell().keepAwakeHistory.empty());
        // Hashed where it lies, whole, once; the debug line names both digests.
        ASSERT_EQ(Shell().digestedImages.size(), 1u);
        EXPECT_EQ(Shell().digestedImages[0].first, image.data());
        EXPECT_EQ(Shell().digestedImages[0].second, FW_IMAGE_SIZE);
        ASSERT_EQ(Shell().debugLines.size(), 2u);
        EXPECT_NE(Shell().debugLines[0].find("damaged: SHA-256 expected "), std::string::npos);
        EXPECT_NE(Shell().debugLines[1].find("damaged: SHA-256 found "), std::string::npos);
    }
}

TEST(ImageDigest, RefusesAProgramThatCarriesNoDigestAndComesBeforeTheTestImageGuard) {
    LoadWorld("target-only");
    Shell().firmwareDigest.clear();
    OpenAndStartOnFirstTarget();
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageImageNotLoaded));
    EXPECT_FALSE(sim::State('D').trayOpen);

    // A damaged program says so even when it carries a test image: the download is
    // what the user must fetch again.
    LoadWorld("target-only");
    Shell().firmwareIsTestImage = true;
    Shell().firmwareDigest[31] ^= 1;
    OpenAndStartOnFirstTarget();
    ASSERT_EQ(Shell().boxes.size(), 1u);
    EXPECT_EQ(Shell().boxes[0].text, MessageText(kMessageImageNotLoaded));
    EXPECT_TRUE(Shell().flashInquiries.empty());
}

TEST(TestImageGuard, AskedWithTheQualifiedDrivesInquiryAnswer) {
    // The question that may let the tests' flasher reach their stand-in drive sees the
    // drive's own INQUIRY answer; what a short answer leaves out reads as zero.
    for (uint32_t returned : {uint32_t(INQUIRY_LENGTH), 40u}) {
        SCOPED_TRACE(returned);
        sim::DriveSpec target = Target('D');
        target.inquiryLength = returned;
        LoadWorld(World({Disk('C'), target}));
        OpenAndStartOnFirstTarget();
        ASSERT_EQ(Shell().flashInquiries.size(), 1u);
        const std::vector<uint8_t>& inquiry = Shell().flashInquiries[0];
        ASSERT_EQ(inquiry.size(), (size_t)INQUIRY_LENGTH);
        EXPECT_EQ(std::string(inquiry.begin() + INQUIRY_VENDOR_OFFSET,
                              inquiry.begin() + INQUIRY_REVISION_OFFSET + 4),
                  "VORN    KR-52T7Q-X      D110");
        EXPECT_EQ(std::vector<uint8_t>(inquiry.begin() + returned, inquiry.end()),
                  std::vector<uint8_t>(INQUIRY_LENGTH - returned, 0));
    }
    // Refusals before the flash never ask.
    LoadWorld("up-to-date-revision");
    OpenAndStartOnFirstTarget();
    EXPECT_TRUE(Shell().flashInquiries.empty());
}

TEST(TestImageGuard, StandInIdentityIsTheExactBytesAtTheirPlace) {
    auto with = [](size_t offset, const char* text, size_t length) {
        std::vector<uint8_t> inquiry(INQUIRY_LENGTH, 0);
        std::memcpy(inquiry.data() + offset, text, length);
        return inquiry;
    };
    std::vector<uint8_t> standIn =
        with(STANDIN_IDENTITY_OFFSET, STANDIN_IDENTITY, STANDIN_IDENTITY_LENGTH);
    std::vector<uint8_t> lastByte = standIn;
    lastByte[STANDIN_IDENTITY_OFFSET + STANDIN_IDENTITY_LENGTH - 1] ^= 0x20;
    struct Case {
        const char* name;
        std::vector<uint8_t> inquiry;
        bool standIn;
    } cases[] = {
        {"the stand-in", standIn, true},
        {"nothing there", std::vector<uint8_t>(INQUIRY_LENGTH, 0), false},
        {"spaces there", std::vector<uint8_t>(INQUIRY_LENGTH, ' '), false},
        {"last byte differs", lastByte, false},
        {"one byte later", with(STANDIN_IDENTITY_OFFSET + 1, STANDIN_IDENTITY, 19), false},
        {"upper case", with(STANDIN_IDENTITY_OFFSET, "UPDATER E2E STAND-IN", 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InquiryIsStandIn(c.inquiry.data()) != 0, c.standIn);
    }
}

// --- power ---

TEST(PowerCheck, OnlyALowKnownBatteryWithoutMainsIsRefused) {
    struct Case {
        const char* name;
        PowerStatus power;
        bool queryFails;
        bool refused;
    } cases[] = {
        {"mains, charging battery", {kAcLineOnline, 8, 40}, false, false},
        {"mains, battery nearly empty", {kAcLineOnline, 2, 5}, false, false},
        {"battery at 80 %", {kAcLineOffline, 1, 80}, false, false},
        {"battery at 25 %", {kAcLineOffline, 2, 25}, false, false},
        {"battery at 24 %", {kAcLineOffline, 2, 24}, false, true},
        {"battery at 0 %", {kAcLineOffline, 4, 0}, false, true},
        {"battery, charge unknown", {kAcLineOffline, 1, kPowerUnknown}, false, false},
        {"everything unknown", {kPowerUnknown, kPowerUnknown, kPowerUnknown}, false, false},
        {"AC unknown, battery at 10 %", {kPowerUnknown, 2, 10}, false, false},
        {"no system battery",
         {kAcLineOnline, kBatteryFlagNoSystemBattery, kPowerUnknown},
         false,
         false},
        {"no battery, AC reported offline",
         {kAcLineOffline, kBatteryFlagNoSystemBattery, 0},
         false,
         false},
        {"the query fails", {kAcLineOffline, 2, 3}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadWorld("target-only");
        Shell().power = c.power;
        Shell().powerQueryFails = c.queryFails;
        size_t start = OpenAndStartOnFirstTarget();
        ASSERT_FALSE(Shell().boxes.empty());
        if (c.refused) {
            ExpectRefusedAfterQualification(start, kPowerText, kBoxWarning);
        } else {
            EXPECT_EQ(Shell().boxes.back().text, kSuccess);
            EXPECT_EQ(sim::State('D').flashCount, 1u);
        }
        bool debugLine = false;
        for (const auto& line : Shell().debugLines) {
            if (line.find("power status") != std::string::npos)
                debugLine = true;
        }
        EXPECT_EQ(debugLine, c.queryFails);
    }
}

// --- confirmation of the new firmware ---

std::vector<std::string> CommandsAfterTrayClose() {
    std::vector<std::string> out;
    bool closed = false;
    for (const auto& c : sim::Commands()) {
        if (closed)
            out.push_back(c.cdb[0] == SCSI_OP_INQUIRY       ? "inquiry"
                          : c.cdb[0] == SCSI_OP_READ_BUFFER ? "read"
                                                            : "other");
        if (c.cdb[0] == SCSI_OP_START_STOP_UNIT && c.cdb[4] == kTrayClose)
            closed = true;
    }
    return out;
}

// Pauses after the tray close (the confirmation's own).
std::vector<uint32_t> PausesAfterTrayClose() {
    uint64_t closedAt = 0;
    for (const auto& c : sim::Commands()) {
        if (c.cdb[0] == SCSI_OP_START_STOP_UNIT && c.cdb[4] == kTrayClose)
            closedAt = c.timeMs;
    }
    std::vector<uint32_t> out;
    for (const auto& p : Shell().pauses) {
        if (p.atMs >= closedAt)
            out.push_back(p.ms);
    }
    return out;
}

TEST(ConfirmFirmware, SuccessOnlyWhenTheDriveRunsTheNewFirmware) {
    struct Case {
        const char* scenario;
        const char* text;
        size_t reads;   // identification block reads after the INQUIRY
        size_t pauses;  // 500 ms each
    } cases[] = {
        // The revision says so at once.
        {"target-only", kSuccess, 0, 0},
        // Three NOT READY answers while the drive starts, then family RT5.
        {"slow-to-start", kSuccess, 4, 3},
        // Back on its old firmware: revision D110, family RT6.
        {"keeps-old-firmware", MessageText(kMessageFailureConfirm), 1, 0},
        // Never readable again: ten seconds of asking.
        {"never-starts", MessageText(kMessageFailureConfirm), 21, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        LoadWorld(c.scenario);
        OpenAndStartOnFirstTarget();
        std::vector<std::string> after = CommandsAfterTrayClose();
        std::vector<std::string> expected{"inquiry"};
        expected.insert(expected.end(), c.reads, "read");
        EXPECT_EQ(after, expected);
        EXPECT_EQ(PausesAfterTrayClose(), std::vector<uint32_t>(c.pauses, 500));
        ASSERT_EQ(Shell().boxes.size(), 1u);
        EXPECT_EQ(Shell().boxes[0].text, c.text);
        bool success = std::string(c.text) == kSuccess;
        EXPECT_EQ(Shell().boxes[0].caption, success ? "OK" : "Error");
        EXPECT_EQ(Shell().boxes[0].kind, success ? kBoxPlain : kBoxError);
        EXPECT_EQ(Shell().closeRequests, success ? 1 : 0);
        // The tray was closed either way; notification is back on.
        EXPECT_FALSE(sim::State('D').trayOpen);
        EXPECT_EQ(sim::State('D').mcnBytes, (std::vector<uint8_t>{1, 0}));
        if (!success) {
            EXPECT_EQ(OnlyAttemptNotOver(/*succeeded=*/false), "");
        }
    }
}

TEST(ConfirmFirmware, NotReadyIsWaitedForTenSecondsAndNoLonger) {
    // Commands cost no time here, so the bound shows exactly: reads at 0, 500, ...,
    // 10,000 ms after the first. A drive readable by the last of them is confirmed;
    // one answer later is too late.
    for (int notReady : {20, 21}) {
        SCOPED_TRACE(notReady);
        sim::DriveSpec target = Target('D');
        target.instant = true;
        target.startupReads = notReady;
        LoadWorld(World({Disk('C'), target}));
        OpenAndStartOnFirstTarget();
        std::vector<uint64_t> reads;
        bool closed = false;
        for (const auto& c : sim::Commands()) {
            if (closed && c.cdb[0] == SCSI_OP_READ_BUFFER)
                reads.push_back(c.timeMs);
            if (c.cdb[0] == SCSI_OP_START_STOP_UNIT && c.cdb[4] == kTrayClose)
                closed = true;
        }
        ASSERT_EQ(reads.size(), 21u);
        EXPECT_EQ(reads.back() - reads.front(), 10000u);
        ASSERT_EQ(Shell().boxes.size(), 1u);
        EXPECT_EQ(Shell().boxes[0].text,
                  notReady == 20 ? kSuccess : MessageText(kMessageFailureConfirm));
    }
}

TEST(ConfirmFirmware, AnAnswerThatIsNotNotReadyEndsTheWaitAtOnce) {
    // The drive is gone after its reset: the confirmation cannot read anything and
    // says so after the executor's boxes, without waiting.
    sim::DriveSpec target = Target('D');
    sim::Fault gone;
    gone.opcode = SCSI_OP_INQUIRY;
    gone.afterCommit = true;
    gone.action = sim::FaultAction::Unreachable;
    target.faults.push_back(gone);
    LoadWorld(World({Disk('C'), target}));
    OpenAndStartOnFirstTarget();
    std::vector<std::string> texts;
    for (const auto& b : Shell().boxes) texts.push_back(b.caption + ":" + b.text.substr(0, 15));
    EXPECT_EQ(texts, (std::vector<std::string>{"ERROR:DeviceIoControl", "ERROR:DeviceIoControl",
                                               "Error:Updating Failur"}));
    EXPECT_EQ(Shell().boxes.back().text, MessageText(kMessageFailureConfirm));
    EXPECT_TRUE(PausesAfterTrayClose().empty());
    EXPECT_EQ(CommandsAfterTrayClose(), (std::vector<std::string>{"inquiry", "read"}));
}

}  // namespace

namespace {

TEST(ConfirmFirmware, BusyDriveIsAskedAgainWithinTheSameBound) {
    // BUSY and TASK SET FULL ask to be asked later, like NOT READY: twice is waited
    // for, for ever ends at the bound. The INQUIRY gets no "E" (boot code revision).
    struct Case {
        sim::FaultAction action;
        int times;  // 0: every read
        const char* text;
        size_t reads;
    } cases[] = {
        {sim::FaultAction::Busy, 2, kSuccess, 3},
        {sim::FaultAction::TaskSetFull, 2, kSuccess, 3},
        {sim::FaultAction::Busy, 0, MessageText(kMessageFailureConfirm), 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.times);
        sim::DriveSpec target = Target('D');
        target.instant = true;
        target.startupReads = 0;
        target.bootRevision = "B100";
        for (int n = 1; n <= (c.times == 0 ? 1 : c.times); ++n) {
            sim::Fault busy;
            busy.opcode = SCSI_OP_READ_BUFFER;
            busy.afterCommit = true;
            busy.nth = c.times == 0 ? 0 : n;
            busy.action = c.action;
            target.faults.push_back(busy);
        }
        // The confirmation INQUIRY answers without "E".
        sim::Fault inquiry =
            sim::CheckConditionOn(SCSI_OP_INQUIRY, -1, 0, SENSE_CODE(BECOMING_READY));
        inquiry.afterCommit = true;
        target.faults.push_back(inquiry);
        LoadWorld(World({Disk('C'), target}));
        OpenAndStartOnFirstTarget();
        std::vector<std::string> expected{"inquiry"};
        expected.insert(expected.end(), c.reads, "read");
        EXPECT_EQ(CommandsAfterTrayClose(), expected);
        EXPECT_EQ(PausesAfterTrayClose(), std::vector<uint32_t>(c.reads - 1, 500));
        ASSERT_EQ(Shell().boxes.size(), 1u);
        EXPECT_EQ(Shell().boxes[0].text, c.text);
    }
}

}  // namespace

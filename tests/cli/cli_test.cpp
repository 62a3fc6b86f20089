// The command line over the simulated drives: every exit code, the messages and
// where they go, the question before an update, the progress and the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/attempt_record.h"
#include "drive/protocol.h"
#include "cli/console/exit_codes.h"
#include "tests/cli/cli_support.h"
#include "update/update.h"

namespace {

using Words = std::vector<std::string>;

// Counts of the simulated device events: opens, and commands by opcode.
struct Sent {
    int opens = 0;
    int commands = 0;
    int inquiries = 0;
    int trayOpens = 0;
    int writeBuffers = 0;
};

Sent SentSoFar() {
    Sent sent;
    for (const sim::Command& c : sim::Commands()) {
        ++sent.commands;
        sent.inquiries += c.cdb[0] == SCSI_OP_INQUIRY;
        sent.trayOpens += c.cdb[0] == SCSI_OP_START_STOP_UNIT && c.cdb[4] == kTrayOpen;
        sent.writeBuffers += c.cdb[0] == SCSI_OP_WRITE_BUFFER;
    }
    for (const std::string& line : sim::Trace()) sent.opens += line.rfind("open ", 0) == 0;
    return sent;
}

sim::Scenario Drives(std::vector<sim::DriveSpec> drives) {
    sim::Scenario s;
    s.name = "test";
    s.drives = std::move(drives);
    return s;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A message of the update as the command line writes it to standard error.
std::string ErrorLine(MessageId id) {
    return std::string(MessageOf(id).caption) + ": " + MessageText(id);
}

std::vector<std::string> Lines(const std::string& text);
std::string TempPath(const char* name);
std::string ReadAll(const std::string& path);

// --- every exit code ---

struct CodeCase {
    const char* name;
    const char* scenario;
    Words words;
    int code;
    const char* out;  // a part of standard output ("" for none to look for)
    std::string err;  // a part of standard error
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExitCodes, EndAsTheAttemptEnded) {
    const CodeCase& c = GetParam();
    LoadCliWorld(c.scenario);
    CliRun run = RunCli(c.words);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.out)) << run.out;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    if (c.code != 0 && c.code != 3 && c.code != 4) {
        EXPECT_FALSE(Contains(run.out, MessageText(kMessageUpdated))) << run.out;
    }
}

const CodeCase kCodes[] = {
    // The default world: an ordinary DVD writer at D:, the target at E:.
    {"ListAll", "default", {"list"}, 0, "E:  1 : VORN    KR-52T7Q-X      D110  target", ""},
    {"ListNamedOrdinary",
     "default",
     {"list", "D:"},
     2,
     "D:  0 : ASTRAL  DVD-RW DR8S     1.02  not a target",
     ""},
    {"ListNoDrives", "no-drives", {"list"}, 2, "No optical drive found.", ""},
    {"ListNotOptical", "default", {"list", "C:"}, 2, "", "Error: C: is not an optical drive."},
    {"ListCannotOpen",
     "open-denied",
     {"list", "D:"},
     77,
     "D:  0 :",
     "ERROR: Error occur during getting the handle of Device\n       Error Code 5"},
    {"CheckNeedsUpdate", "default", {"check"}, 3, "This drive needs the firmware update.", ""},
    {"CheckNamedTarget",
     "default",
     {"check", "e:"},
     3,
     "This drive needs the firmware update.",
     ""},
    {"CheckNotTarget", "default", {"check", "D:"}, 2, "", ErrorLine(kMessageNotTargetDrive)},
    {"CheckNotOptical", "default", {"check", "C:"}, 2, "", "Error: C: is not an optical drive."},
    {"CheckNoTarget", "no-drives", {"check"}, 2, "", ErrorLine(kMessageNoTargetDrive)},
    {"CheckCurrentRevision",
     "up-to-date-revision",
     {"check"},
     0,
     MessageText(kMessageUpToDate),
     ""},
    {"CheckCurrentFamily", "up-to-date-family", {"check"}, 0, MessageText(kMessageUpToDate), ""},
    {"CheckOtherFamily", "other-family", {"check"}, 4, MessageText(kMessageNoChangeNeeded), ""},
    {"CheckReadBufferFails",
     "read-buffer-fails",
     {"check"},
     11,
     "",
     ErrorLine(kMessageFailureIdentify)},
    {"CheckCannotOpen", "open-denied", {"check", "D:"}, 77, "", "Error: D: could not be reached."},
    {"UpdateFlashes", "default", {"update", "--yes"}, 0, MessageText(kMessageUpdated), ""},
    {"UpdateCurrent",
     "up-to-date-family",
     {"update", "--yes"},
     0,
     MessageText(kMessageUpToDate),
     ""},
    {"UpdateOtherFamily",
     "other-family",
     {"update", "-y"},
     4,
     MessageText(kMessageNoChangeNeeded),
     ""},
    {"UpdateNotTarget",
     "default",
     {"update", "D:", "--yes"},
     2,
     "",
     ErrorLine(kMessageNotTargetDrive)},
    {"UpdateNoTarget", "no-drives", {"update", "--yes"}, 2, "", ErrorLine(kMessageNoTargetDrive)},
    {"UpdateCannotOpen",
     "open-denied",
     {"update", "--yes"},
     77,
     "",
     ErrorLine(kMessageNoTargetDrive)},
    {"ListCannotOpenAny",
     "open-denied",
     {"list"},
     77,
     "D:  0 :",
     "ERROR: Error occur during getting the handle of Device"},
    {"Failure1",
     "read-buffer-fails",
     {"update", "--yes"},
     11,
     "",
     ErrorLine(kMessageFailureIdentify)},
    {"Failure2", "tray-fails", {"update", "--yes"}, 12, "", ErrorLine(kMessageFailureTrayOpen)},
    {"Failure3", "prepare-fails", {"update", "--yes"}, 13, "", ErrorLine(kMessageFailurePrepare)},
    {"Failure4", "chunk17-fails", {"update", "--yes"}, 14, "", ErrorLine(kMessageFailureChunk)},
    {"Failure5", "commit-fails", {"update", "--yes"}, 15, "", ErrorLine(kMessageFailureCommit)},
    {"Failure6", "never-resets", {"update", "--yes"}, 16, "", ErrorLine(kMessageFailureFollow)},
    {"Failure7",
     "keeps-old-firmware",
     {"update", "--yes"},
     17,
     "",
     ErrorLine(kMessageFailureConfirm)},
    {"Version", "default", {"--version"}, 0, "kr52t7q-fw 2.01", ""},
    {"Help", "default", {"check", "--help"}, 0, "Usage: kr52t7q-fw list [DEVICE...]", ""},
    {"NoCommand", "default", {}, 1, "", "kr52t7q-fw: no command given"},
    {"UnknownCommand", "default", {"flash"}, 1, "", "unknown command 'flash'"},
    {"UnknownOption", "default", {"check", "--force"}, 1, "", "unknown option '--force'"},
    {"YesOnlyForUpdate", "default", {"check", "--yes"}, 1, "", "--yes is an option of update only"},
    {"TwoDevices", "default", {"check", "D:", "E:"}, 1, "", "one DEVICE at most: 'E:'"},
    {"LogWithoutFile", "default", {"update", "--log"}, 1, "", "--log needs a file name"},
    {"NotADriveName",
     "default",
     {"check", "/dev/sr0"},
     1,
     "",
     "Error: /dev/sr0 is not a drive letter such as E:"},
    {"HelpShort", "default", {"-h"}, 0, "Usage: kr52t7q-fw list [DEVICE...]", ""},
    {"VersionWithMore", "default", {"--version", "E:"}, 1, "", "--version takes no other argument"},
    {"CommandWithVersion",
     "default",
     {"check", "--version"},
     1,
     "",
     "kr52t7q-fw: --version takes no other argument\nTry 'kr52t7q-fw --help'."},
    {"LogTwice",
     "default",
     {"check", "--log", "a.log", "--log", "b.log"},
     1,
     "",
     "--log is given twice"},
    {"LogTwiceMixed",
     "default",
     {"update", "--log=a.log", "--yes", "--log", "b.log"},
     1,
     "",
     "--log is given twice"},
    {"LogEqualsEmpty", "default", {"check", "--log="}, 1, "", "--log needs a file name"},
    // The word after --log is its value, never an option: an option there is refused.
    {"LogValueIsAnOption",
     "default",
     {"check", "--log", "--json"},
     1,
     "",
     "kr52t7q-fw: --log takes a file name, not '--json'"},
    {"LogValueIsHelp", "default", {"check", "--log", "--help"}, 1, "", "not '--help'"},
    {"LogValueIsVersion", "default", {"--log", "--version"}, 1, "", "unknown command '--log'"},
    {"LogEqualsAnOption", "default", {"check", "--log=--json"}, 1, "", "not '--json'"},
};

INSTANTIATE_TEST_SUITE_P(Cli, ExitCodes, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             return std::string(info.param.name);
                         });

// --- what reaches the drive ---

// Each message the update ends an attempt with, by id: what the command line
// answers. A message that ends nothing (a device call's box) has no code of its own.
TEST(ExitCodes, FollowTheMessageIdsNotTheirTexts) {
    struct Case {
        MessageId id;
        int code;
    } cases[] = {
        {kMessageNone, -1},
        {kMessageUpdated, kExitDone},
        {kMessageUpToDate, kExitDone},
        {kMessageNoChangeNeeded, kExitNoChange},
        {kMessageNoTargetDrive, kExitNoTarget},
        {kMessageNotTargetDrive, kExitNoTarget},
        {kMessageImageNotFound, kExitRefused},
        {kMessageImageNotLoaded, kExitRefused},
        {kMessageWrongImageSize, kExitRefused},
        {kMessageTestImage, kExitRefused},
        {kMessageLowPower, kExitTryLater},
        {kMessageNotStarted, kExitTryLater},
        {kMessageAnotherCopy, kExitTryLater},
        {kMessageFailureIdentify, 11},
        {kMessageFailureTrayOpen, 12},
        {kMessageFailurePrepare, 13},
        {kMessageFailureChunk, 14},
        {kMessageFailureCommit, 15},
        {kMessageFailureFollow, 16},
        {kMessageFailureConfirm, 17},
        // Not an id of the table: a refusal, never success.
        {kMessageCount, kExitRefused},
    };
    for (const Case& c : cases) EXPECT_EQ(ExitCodeForMessage(c.id), c.code) << int(c.id);
}

// What a drive that could not be opened ends a command with: the system's error
// says whether to grant a right (77), try again later (75) or look at the drive (6).
TEST(ExitCodes, ADriveThatCannotBeOpenedEndsAsTheSystemsErrorSays) {
    struct Case {
        uint32_t error;
        int code;
    } cases[] = {
        {SYS_ERROR_ACCESS_DENIED, kExitNoPermission},
        {SYS_ERROR_SHARING_VIOLATION, kExitTryLater},
        {SYS_ERROR_GEN_FAILURE, kExitUnreachable},
    };
    for (const Case& c : cases) {
        for (const Words& words : {Words{"check", "D:"}, Words{"update", "--yes"}, Words{"list"}}) {
            SCOPED_TRACE(std::to_string(c.error) + " " + words[0]);
            sim::DriveSpec target = sim::TargetDrive('D');
            target.openFails = true;
            target.openError = c.error;
            LoadCliWorld(Drives({target}));
            CliRun run = RunCli(words);
            EXPECT_EQ(run.code, c.code) << run.err;
            EXPECT_TRUE(Contains(run.err, "Error Code " + std::to_string(c.error))) << run.err;
            EXPECT_EQ(SentSoFar().commands, 0);
        }
    }
}

// --help names every form of every option, and prints the table of exit codes.
TEST(Help, NamesEveryOptionFormAndTheExitCodes) {
    LoadCliWorld("default");
    CliRun run = RunCli({"--help"});
    ASSERT_EQ(run.code, 0);
    for (const char* form : {"  -y, --yes  ", "  --log FILE, --log=FILE\n", "  -h, --help  ",
                             "  --version  ", "\n  --  "}) {
        EXPECT_TRUE(Contains(run.out, form)) << form;
    }
    const char kTable[] =
        "   0      updated and confirmed, or already current (--json tells which)\n"
        "   1      bad command line, an update not confirmed by the user, or more than\n"
        "          one target drive (name one)\n"
        "   2      no target drive: nothing to do here\n"
        "   3      check: the drive needs the update\n"
        "   4      another firmware family: needs no change\n"
        "   5      refused for good: a test-image build, a damaged program\n"
        "   6      the drive could not be opened or reached before anything changed\n"
        "  11-17   \"Updating Failure #1.\" ... \"#7.\"\n"
        "  73      the log cannot be created or written\n"
        "  75      try again later: another copy runs, on battery, the drive is busy\n"
        "  77      no right to open the drive or to send firmware commands\n"
        " 129      SIGHUP before the tray opened: the drive was not changed\n"
        " 130      Ctrl+C (SIGINT) before the tray opened: the drive was not changed\n"
        " 131      SIGQUIT before the tray opened: the drive was not changed\n"
        " 143      SIGTERM before the tray opened: the drive was not changed\n";
    EXPECT_STREQ(ExitCodeTable(), kTable);
    EXPECT_TRUE(Contains(run.out, std::string("Exit codes:\n") + kTable)) << run.out;
    // Every code the program can end with has its line, in order, and no line is
    // wider than an 80-column terminal.
    std::vector<std::string> codes;
    std::istringstream table(ExitCodeTable());
    for (std::string line; std::getline(table, line);) {
        EXPECT_LT(line.size(), 80u) << line;
        std::istringstream words(line);
        std::string first;
        if (line.rfind("          ", 0) != 0 && words >> first)
            codes.push_back(first);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "11-17", "73",
                                               "75", "77", "129", "130", "131", "143"}));
}

// --help beside --json: the help alone on standard output, for a person, and no
// JSON document.
TEST(Help, BesideJsonIsTheHelpAlone) {
    LoadCliWorld("default");
    CliRun run = RunCli({"check", "--json", "--help"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.rfind("Usage: kr52t7q-fw list [DEVICE...] [--log FILE] [--json]\n", 0), 0u)
        << run.out;
    EXPECT_FALSE(Contains(run.out, "{")) << run.out;
    EXPECT_EQ(run.err, "");
}

// Each code's meaning in one line, as the JSON document's exit_meaning gives it:
// --help's words with its broken line joined, a failure's code its message's words,
// nothing for a code the program never ends with.
TEST(Help, ExitCodeMeaningsInOneLine) {
    const std::pair<int, const char*> cases[] = {
        {0, "updated and confirmed, or already current (--json tells which)"},
        {1,
         "bad command line, an update not confirmed by the user, or more than one target "
         "drive (name one)"},
        {2, "no target drive: nothing to do here"},
        {3, "check: the drive needs the update"},
        {4, "another firmware family: needs no change"},
        {5, "refused for good: a test-image build, a damaged program"},
        {6, "the drive could not be opened or reached before anything changed"},
        {7, ""},
        {10, ""},
        {11, "Updating Failure #1."},
        {14, "Updating Failure #4."},
        {17, "Updating Failure #7."},
        {18, ""},
        {73, "the log cannot be created or written"},
        {74, ""},
        {75, "try again later: another copy runs, on battery, the drive is busy"},
        {77, "no right to open the drive or to send firmware commands"},
        {128, ""},
        {130, "Ctrl+C (SIGINT) before the tray opened: the drive was not changed"},
        {143, "SIGTERM before the tray opened: the drive was not changed"},
        {-1, ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(ExitCodeMeaning(c.first), c.second) << c.first;
}

// A drive that needs nothing: update answers as check does, with no question, no
// --yes, no terminal and no right to send firmware commands, and sends nothing
// but what reads the drive.
TEST(Update, ADriveThatNeedsNothingIsAnsweredAsCheckAnswersWithoutAskingOrRights) {
    struct Case {
        const char* scenario;
        int code;
        MessageId message;
    } cases[] = {
        {"up-to-date-revision", kExitDone, kMessageUpToDate},
        {"up-to-date-family", kExitDone, kMessageUpToDate},
        {"other-family", kExitNoChange, kMessageNoChangeNeeded},
    };
    for (const Case& c : cases) {
        for (bool terminal : {false, true}) {
            SCOPED_TRACE(std::string(c.scenario) + (terminal ? " on a terminal" : ""));
            LoadCliWorld(c.scenario);
            fake::Sys().mayWriteFirmware = false;
            fake::Sys().inputTerminal = terminal;
            fake::Sys().typed = {"n"};
            CliRun run = RunCli({"update"});
            EXPECT_EQ(run.code, c.code) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(Contains(run.out, MessageText(c.message))) << run.out;
            EXPECT_EQ(fake::Sys().typed.size(), 1u);  // nothing was asked
            Sent sent = SentSoFar();
            EXPECT_EQ(sent.trayOpens, 0);
            EXPECT_EQ(sent.writeBuffers, 0);
            for (const sim::Command& command : sim::Commands()) {
                EXPECT_TRUE(command.cdb[0] == SCSI_OP_INQUIRY ||
                            command.cdb[0] == SCSI_OP_READ_BUFFER)
                    << int(command.cdb[0]);
            }
            EXPECT_EQ(RunCli({"check"}).code, c.code);
        }
    }
}

// The drive is read before the question; after the answer the update reads it once
// more itself, so that its own reading, not one from before a long question,
// decides the flash.
TEST(Update, ReadsTheDriveBeforeAskingAndAgainBeforeTheFlash) {
    LoadCliWorld("target-only");
    fake::Sys().inputTerminal = true;
    fake::Sys().typed = {"y"};
    ASSERT_EQ(RunCli({"update"}).code, 0);
    std::vector<uint8_t> opcodes;
    for (const sim::Command& c : sim::Commands()) {
        if (opcodes.size() < 5)
            opcodes.push_back(c.cdb[0]);
    }
    // Naming, the reading, the update's own qualification.
    EXPECT_EQ(opcodes, (std::vector<uint8_t>{SCSI_OP_INQUIRY, SCSI_OP_INQUIRY, SCSI_OP_READ_BUFFER,
                                             SCSI_OP_INQUIRY, SCSI_OP_READ_BUFFER}));
    EXPECT_EQ(sim::State('D').flashCount, 1u);
}

// After a confirmed update: the revision read before and the one read after, on
// standard output after the success message, in the log, and for the JSON document.
TEST(Update, SaysWhichFirmwareTheDriveRanBeforeAndRunsNow) {
    std::string path = ::testing::TempDir() + "cli-revisions.log";
    std::remove(path.c_str());
    LoadCliWorld("default");
    CliRun run = RunCli({"update", "--yes", "--log", path});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Contains(
        run.out, std::string(MessageText(kMessageUpdated)) + "\nE: firmware D110 \u2192 E201\n"))
        << run.out;
    char before[8], after[8];
    ASSERT_TRUE(FirmwareRevisions(kDriveTextShown, before, after, sizeof(before)));
    EXPECT_STREQ(before, "D110");
    EXPECT_STREQ(after, "E201");
    std::ifstream in(path);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_TRUE(Contains(log.str(), "Z E: firmware D110 \u2192 E201\n")) << log.str();

    // The drive's one report of its reset lost on its way: the update asks the drive
    // all the same, and its answer is the one after.
    sim::DriveSpec target = sim::TargetDrive('D');
    target.wholeImageMs = 1000;  // the whole image reported written before the reset
    sim::Fault lostReset;
    lostReset.opcode = SCSI_OP_TEST_UNIT_READY;
    lostReset.afterCommit = true;
    lostReset.nth = 1;
    lostReset.action = sim::FaultAction::AnswerLost;
    lostReset.resetReportOnly = true;
    target.faults.push_back(lostReset);
    LoadCliWorld(Drives({target}));
    CliRun unheard = RunCli({"update", "--yes"});
    ASSERT_EQ(unheard.code, 0) << unheard.err;
    EXPECT_TRUE(Contains(unheard.out, "\nD: firmware D110 \u2192 E201\n")) << unheard.out;

    // A check and an update of a current drive read no firmware after a flash.
    for (const Words& words : {Words{"check"}, Words{"update", "-y"}}) {
        SCOPED_TRACE(words[0]);
        LoadCliWorld(words[0] == "check" ? "default" : "up-to-date-family");
        CliRun other = RunCli(words);
        EXPECT_FALSE(Contains(other.out, ": firmware ")) << other.out;
        EXPECT_FALSE(FirmwareRevisions(kDriveTextShown, before, after, sizeof(before)));
        EXPECT_STREQ(before, "");
    }
    // A drive that came back on its old firmware: what it answered, but no change said.
    LoadCliWorld("keeps-old-firmware");
    CliRun failed = RunCli({"update", "--yes"});
    EXPECT_EQ(failed.code, 17);
    EXPECT_FALSE(Contains(failed.out, "firmware D110")) << failed.out;
    ASSERT_TRUE(FirmwareRevisions(kDriveTextShown, before, after, sizeof(before)));
    EXPECT_STREQ(before, "D110");
    EXPECT_STREQ(after, "D110");
}

// An INQUIRY answer that ends before the revision names no revision: what the buffer
// held past its end is never shown as one. The identification block's revision
// stands in, before the flash and after it.
TEST(Update, AnInquiryAnswerThatEndsBeforeTheRevisionNamesNone) {
    sim::DriveSpec target = sim::TargetDrive('D');
    target.inquiryLength = INQUIRY_REVISION_OFFSET;
    LoadCliWorld(Drives({target}));
    CliRun run = RunCli({"update", "--yes"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "\nD: firmware D110 \u2192 E201\n")) << run.out;
    char before[8], after[8];
    ASSERT_TRUE(FirmwareRevisions(kDriveTextShown, before, after, sizeof(before)));
    EXPECT_STREQ(before, "D110");
    EXPECT_STREQ(after, "E201");
}

TEST(Update, SendsTheEmbeddedImageToTheOneTargetAndNothingToTheOtherDrive) {
    LoadCliWorld("default");
    CliRun run = RunCli({"update", "--yes"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(sim::ReceivedImage('E'), CliTestImage());
    EXPECT_EQ(sim::State('E').flashCount, 1u);
    EXPECT_FALSE(sim::State('E').trayOpen);
    for (const sim::Command& c : sim::Commands()) {
        if (c.letter == 'D') {
            EXPECT_EQ(c.cdb[0], SCSI_OP_INQUIRY);  // D: is only named
        }
    }
    // Afterwards the drive is current.
    EXPECT_EQ(RunCli({"check"}).code, 0);
}

// The embedded image with one byte changed in its middle, as a damaged download has it.
const std::vector<uint8_t>& DamagedImage() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes = CliTestImage();
        bytes[FW_IMAGE_SIZE / 2] ^= 0x01;
        return bytes;
    }();
    return image;
}

// Refusals before anything could change the drive: each sends nothing at all, or
// only what names and qualifies the drive, and never opens the tray.
struct RefusalCase {
    const char* name;
    void (*arrange)();
    Words words;
    std::string err;
    int code;
    int mostInquiries;  // 0: the program opened nothing
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SendNothingThatChangesTheDrive) {
    const RefusalCase& c = GetParam();
    LoadCliWorld("target-only");
    c.arrange();
    CliRun run = RunCli(c.words);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    Sent sent = SentSoFar();
    EXPECT_EQ(sent.trayOpens, 0);
    EXPECT_EQ(sent.writeBuffers, 0);
    EXPECT_LE(sent.inquiries, c.mostInquiries);
    if (c.mostInquiries == 0) {
        EXPECT_EQ(sent.opens, 0);
    }
    EXPECT_TRUE(fake::Sys().holds.empty());
}

const RefusalCase kRefusals[] = {
    {"NoTerminalNoYes", [] {}, {"update"}, "No terminal to ask: run it with --yes", 1, 2},
    {"NotConfirmed",
     [] {
         fake::Sys().inputTerminal = true;
         fake::Sys().typed = {"n"};
     },
     {"update"},
     "Error: The update was not confirmed.",
     1,
     2},
    {"NoAnswer",
     [] { fake::Sys().inputTerminal = true; },
     {"update"},
     "The update was not confirmed.",
     1,
     2},
    {"AnotherCopy",
     [] { fake::Sys().lockTaken = true; },
     {"update", "--yes"},
     MessageText(kMessageAnotherCopy),
     75,
     0},
    {"NoFirmwareRight",
     [] { fake::Sys().mayWriteFirmware = false; },
     {"update", "--yes"},
     "Error: Firmware commands need root (CAP_SYS_RAWIO): run it with sudo.",
     77,
     2},
    {"TestImage",
     [] { fake::Sys().testImage = true; },
     {"update", "--yes"},
     ErrorLine(kMessageTestImage),
     5,
     3},
    {"LowBattery",
     [] {
         fake::Sys().power = PowerStatus{kAcLineOffline, 0, 24};
     },
     {"update", "--yes"},
     ErrorLine(kMessageLowPower),
     75,
     3},
    {"DamagedProgram",
     [] { fake::Sys().firmware = DamagedImage().data(); },
     {"update", "--yes"},
     ErrorLine(kMessageImageNotLoaded),
     5,
     3},
    {"LogNotWritable",
     [] {},
     {"update", "--yes", "--log", "/nonexistent-folder/update.log"},
     "Error: The log file /nonexistent-folder/update.log cannot be written",
     73,
     0},
};

INSTANTIATE_TEST_SUITE_P(Cli, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Update, AsksOnceOnATerminalAndFlashesOnYes) {
    LoadCliWorld("default");
    fake::Sys().inputTerminal = true;
    fake::Sys().typed = {"y", "y"};
    CliRun run = RunCli({"update", "E:"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Contains(run.err,
                         "Update the firmware of E: (VORN KR-52T7Q-X D110)? Do not switch off the "
                         "computer while it works. [y/N] "))
        << run.err;
    EXPECT_EQ(fake::Sys().typed.size(), 1u);  // asked once
    EXPECT_EQ(sim::State('E').flashCount, 1u);
}

TEST(Update, WithoutDeviceAndTwoTargetsNamesTheCandidatesAndSendsNothingMore) {
    LoadCliWorld(Drives({sim::TargetDrive('D'), sim::OrdinaryDrive('E'), sim::TargetDrive('F')}));
    CliRun run = RunCli({"update", "--yes"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Contains(run.err, "There is more than one target drive")) << run.err;
    EXPECT_TRUE(Contains(run.out, "D:  0 : VORN")) << run.out;
    EXPECT_TRUE(Contains(run.out, "F:  2 : VORN")) << run.out;
    EXPECT_FALSE(Contains(run.out, "E:")) << run.out;
    EXPECT_EQ(SentSoFar().inquiries, 3);  // the names alone
}

// A failed device call: where the system names its errors (Linux), in its own words
// with the program and the device first; elsewhere (Windows) in the dialog's words.
TEST(DeviceFailures, AreToldInTheSystemsOwnWordsWhereItHasThem) {
    struct Case {
        const char* scenario;
        Words words;
        bool describe;
        int code;
        std::string err;
        std::string absent;  // a part standard error must not hold
    } cases[] = {
        {"open-denied",
         {"update", "D:", "--yes"},
         true,
         77,
         "kr52t7q-fw: D:: cannot open: meaning of 5 (E5)\nError: D: could not be reached.",
         "Error occur"},
        {"open-denied",
         {"list", "D:"},
         true,
         77,
         "kr52t7q-fw: D:: cannot open: meaning of 5 (E5)\n",
         "ERROR"},
        {"unreachable-after-commit",
         {"update", "--yes"},
         true,
         16,
         "kr52t7q-fw: D:: cannot send the command to the drive: meaning of 1167 (E1167)\n",
         "SPTI"},
        {"open-denied",
         {"update", "D:", "--yes"},
         false,
         77,
         "ERROR: Error occur during getting the handle of Device\n       Error Code 5",
         "E5"},
        {"unreachable-after-commit",
         {"update", "--yes"},
         false,
         16,
         "ERROR: DeviceIoControl Error: Error Code 1167\n       I can't issue Command through SPTI",
         "cannot send"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario + std::string(c.describe ? " described" : " as numbers"));
        LoadCliWorld(c.scenario);
        fake::Sys().describeErrors = c.describe;
        CliRun run = RunCli(c.words);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
        EXPECT_FALSE(Contains(run.err, c.absent)) << run.err;
    }
}

// A failure whose command the drive refused with sense data shows that sense in
// words under the failure; a failure without such a refusal shows none.
TEST(Failures, ShowTheSenseOfTheCommandTheDriveRefused) {
    struct Case {
        const char* scenario;
        int code;
        const char* refused;  // "" for no such line
    } cases[] = {
        {"read-buffer-fails", 11,
         "READ BUFFER (identification block): Hardware Error: internal target failure "
         "(04/44/00)"},
        {"tray-fails", 12,
         "START STOP UNIT (open the tray): Illegal Request: medium removal prevented (05/53/02)"},
        {"prepare-fails", 13,
         "WRITE BUFFER (prepare): Illegal Request: invalid field in CDB (05/24/00)"},
        {"chunk17-fails", 14,
         "WRITE BUFFER (firmware chunk): Hardware Error: internal target failure (04/44/00)"},
        // The commit's own answer, not that of the poll after it.
        {"commit-fails", 15,
         "WRITE BUFFER (commit): Hardware Error: internal target failure (04/44/00)"},
        {"never-resets", 16, ""},
        {"keeps-old-firmware", 17, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::string path = TempPath("cli-sense.log");
        std::remove(path.c_str());
        LoadCliWorld(c.scenario);
        CliRun run = RunCli({"update", "--yes", "--log", path});
        EXPECT_EQ(run.code, c.code);
        std::vector<std::string> lines = Lines(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("Error: Updating Failure #", 0), 0u) << run.err;
        std::ifstream in(path);
        std::stringstream log;
        log << in.rdbuf();
        if (c.refused[0] == '\0') {
            EXPECT_FALSE(Contains(run.err, "refused")) << run.err;
            continue;
        }
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[1], std::string("       The drive refused ") + c.refused);
        EXPECT_TRUE(Contains(log.str(), std::string("refused: ") + c.refused)) << log.str();
    }
    // A check that fails reading the identification block tells it too.
    LoadCliWorld("read-buffer-fails");
    EXPECT_TRUE(Contains(RunCli({"check"}).err, "The drive refused READ BUFFER"));
}

// --- close requests ---

size_t TrayOpenIndex() {
    for (size_t i = 0; i < sim::Trace().size(); ++i) {
        if (Contains(sim::Trace()[i], "cdb=1B0000000200"))
            return i;
    }
    return sim::Trace().size();
}

TEST(CloseRequests, AreHeldOffFromBeforeTheTrayOpensUntilTheProgramEnds) {
    for (const char* scenario : {"default", "chunk17-fails", "never-resets"}) {
        SCOPED_TRACE(scenario);
        LoadCliWorld(scenario);
        RunCli({"update", "--yes"});
        // Held once, and never given back: the program's end ends the hold.
        const std::vector<fake::Hold>& holds = fake::Sys().holds;
        ASSERT_EQ(holds.size(), 1u);
        EXPECT_TRUE(holds[0].held);
        EXPECT_LE(holds[0].traceLength, TrayOpenIndex());
        EXPECT_EQ(fake::Sys().notice,
                  "The firmware update cannot be stopped now; wait until it ends.\n");
        EXPECT_EQ(fake::Sys().keepAwake, (std::vector<bool>{true, false}));
    }
}

// A close request after the drive has changed, while the JSON document waits for its
// reader: answered with the notice; the document, the log and the system log's
// result are all written, and the exit code is the attempt's.
TEST(CloseRequests, AfterTheDriveChangedLeaveTheRunToTellItsEnd) {
    for (int signalNumber : {1, 2, 3, 15}) {
        SCOPED_TRACE(signalNumber);
        std::string path = TempPath("cli-after-the-change.log");
        std::remove(path.c_str());
        LoadCliWorld("default");
        fake::Sys().closeRequestAtDocument = signalNumber;
        CliRun run = RunCli({"update", "--yes", "--json", "--log", path});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(fake::Sys().closeRequestAtDocument, 0);  // it came
        EXPECT_TRUE(Contains(run.err,
                             "\nThe firmware update cannot be stopped now; wait until it ends.\n"));
        EXPECT_TRUE(Contains(run.out, "\"exit_code\":0,")) << run.out;
        EXPECT_EQ(run.out.back(), '\n');
        std::vector<std::string> lines = Lines(ReadAll(path));
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Contains(lines.back(), " exit code 0")) << lines.back();
        ASSERT_FALSE(fake::Sys().journal.empty());
        EXPECT_EQ(fake::Sys().journal.back().text,
                  "E: exit code 0: " + std::string(MessageText(kMessageUpdated)));
    }
}

// A close request once a run that changed nothing has ended, while its JSON document
// waits for its reader: it only gets a notice; the outcome, the document, the log and
// the system log's result stay the run's, each ending told once.
TEST(CloseRequests, AfterTheRunEndedLeaveItsOutcome) {
    for (int signalNumber : {2, 15}) {
        SCOPED_TRACE(signalNumber);
        std::string path = TempPath("cli-after-the-end.log");
        std::remove(path.c_str());
        LoadCliWorld("default");
        fake::Sys().closeRequestAtDocument = signalNumber;
        CliRun run = RunCli({"check", "--json", "--log", path});
        EXPECT_EQ(run.code, 3) << run.err;
        EXPECT_EQ(fake::Sys().closeRequestAtDocument, 0);  // it came
        EXPECT_TRUE(
            Contains(run.err, "The program has finished; it ends once its result is written.\n"))
            << run.err;
        EXPECT_FALSE(Contains(run.err, "interrupted")) << run.err;
        EXPECT_TRUE(Contains(run.out, "\"exit_code\":3,")) << run.out;
        std::string log = ReadAll(path);
        EXPECT_FALSE(Contains(log, "interrupted")) << log;
        std::vector<std::string> lines = Lines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Contains(lines.back(), " exit code 3")) << lines.back();
        int results = 0;
        for (const auto& entry : fake::Sys().journal) results += entry.result;
        EXPECT_EQ(results, 1);
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Ctrl+C (SIGINT), SIGTERM, SIGHUP or SIGQUIT before the drive is changed, here while
// the program asks:
// the program ends with 128 and the signal's number, and says so in its log and the
// system log. Nothing that changes the drive was sent.
TEST(CloseRequests, BeforeTheDriveChangesEndTheProgramLogged) {
    for (int signalNumber : {1, 2, 3, 15}) {
        SCOPED_TRACE(signalNumber);
        std::string path = TempPath("cli-interrupted.log");
        std::remove(path.c_str());
        LoadCliWorld("default");
        fake::Sys().inputTerminal = fake::Sys().stderrTerminal = true;
        fake::Sys().closeRequestAtQuestion = signalNumber;
        CliRun run = RunCli({"update", "--log", path});
        EXPECT_EQ(run.code, 128 + signalNumber);
        EXPECT_TRUE(Contains(run.err, "[y/N] \nkr52t7q-fw: interrupted, nothing was sent\n"))
            << run.err;
        Sent sent = SentSoFar();
        EXPECT_EQ(sent.trayOpens, 0);
        EXPECT_EQ(sent.writeBuffers, 0);
        std::vector<std::string> lines = Lines(ReadAll(path));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(Contains(lines[lines.size() - 2], " interrupted, nothing was sent"));
        EXPECT_TRUE(Contains(lines.back(), " exit code " + std::to_string(128 + signalNumber)));
        const std::vector<fake::JournalLine>& journal = fake::Sys().journal;
        ASSERT_GE(journal.size(), 2u);
        EXPECT_EQ(journal[journal.size() - 2].text, "E: interrupted, nothing was sent");
        EXPECT_EQ(journal.back().level, kJournalWarning);
        EXPECT_TRUE(journal.back().result);
        // The update never holds close requests after it.
        EXPECT_TRUE(fake::Sys().holds.empty());
    }
}

// A close request taken on its own thread just before the update would change the
// drive: that thread ends the program (143, logged), and the worker, which comes to
// hold close requests after it, waits for the end instead of going on to the drive.
TEST(CloseRequests, ThatComeFirstKeepTheWorkerFromTheDrive) {
    std::string path = TempPath("cli-terminated.log");
    std::remove(path.c_str());
    LoadCliWorld("default");
    fake::Sys().closeRequestBeforeTheDriveChanges = 15;
    CliRun run = RunCli({"update", "--yes", "--log", path});
    EXPECT_EQ(fake::Sys().endedOnCloseThread, 143);
    EXPECT_EQ(run.code, -1);  // the worker waited for the end (SystemAwaitEnd)
    Sent sent = SentSoFar();
    EXPECT_EQ(sent.trayOpens, 0);
    EXPECT_EQ(sent.writeBuffers, 0);
    EXPECT_TRUE(fake::Sys().holds.empty());
    EXPECT_TRUE(fake::Sys().keepAwake.empty());
    std::vector<std::string> lines = Lines(ReadAll(path));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(Contains(lines.back(), " exit code 143"));
}

// Once the drive is about to change, a close request is answered with the notice and
// the update goes on to its end.
TEST(CloseRequests, WhileTheDriveChangesAreAnsweredAndTheUpdateGoesOn) {
    for (int signalNumber : {2, 15}) {
        SCOPED_TRACE(signalNumber);
        LoadCliWorld("default");
        fake::Sys().closeRequestWhenHeld = signalNumber;
        CliRun run = RunCli({"update", "--yes"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "The firmware update cannot be stopped now; wait until it ends.\n");
        EXPECT_EQ(sim::ReceivedImage('E'), CliTestImage());
    }
}

TEST(CloseRequests, AreNeverHeldForACheck) {
    LoadCliWorld("default");
    EXPECT_EQ(RunCli({"check"}).code, 3);
    EXPECT_TRUE(fake::Sys().holds.empty());
    EXPECT_EQ(SentSoFar().trayOpens, 0);
}

// --- a copy that only reads drives ---

// A user's list or check that began before root's update took its lock: the update
// looks every 100 ms whether it still runs, sends nothing meanwhile, and goes on
// once it has ended, or after 5 s whatever it does.
TEST(ReadingCopy, TheUpdateWaitsABoundedTimeForItBeforeTheDriveChanges) {
    struct Case {
        uint64_t runsMs;
        size_t looks;
    };
    for (Case c : {Case{0, 1}, Case{1250, 14}, Case{UINT64_MAX, 51}}) {
        SCOPED_TRACE(c.runsMs);
        LoadCliWorld("default");
        fake::Sys().readingCopyRunsMs = c.runsMs;
        CliRun run = RunCli({"update", "--yes"});
        EXPECT_EQ(run.code, 0) << run.err;
        const std::vector<uint64_t>& looks = fake::Sys().readingCopyLooks;
        ASSERT_EQ(looks.size(), c.looks);
        for (size_t i = 0; i < looks.size(); ++i) EXPECT_EQ(looks[i] - looks[0], 100 * i);
        // Nothing reached the drive while it waited; the update's commands all after.
        size_t before = 0, tray = 0;
        for (const sim::Command& command : sim::Commands()) {
            before += command.timeMs > looks.front() && command.timeMs < looks.back();
            if (command.cdb[0] == SCSI_OP_START_STOP_UNIT && command.cdb[4] == kTrayOpen &&
                tray == 0)
                tray = (size_t)command.timeMs;
        }
        EXPECT_EQ(before, 0u);
        EXPECT_GE(tray, looks.back());
    }
}

TEST(ReadingCopy, ListAndCheckNeverWaitForOne) {
    for (const Words& words : {Words{"list"}, Words{"check"}}) {
        LoadCliWorld("default");
        fake::Sys().readingCopyRunsMs = UINT64_MAX;
        RunCli(words);
        EXPECT_TRUE(fake::Sys().readingCopyLooks.empty()) << words[0];
    }
}

// --- progress ---

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Progress, WithoutATerminalALinePerStageAndPerTenth) {
    LoadCliWorld("target-only");
    CliRun run = RunCli({"update", "--yes"});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> stages, chunks, percents;
    for (const std::string& line : lines) {
        if (line.rfind("Sending the firmware: ", 0) == 0) {
            chunks.push_back(line.substr(22));
        } else if (line.rfind("The drive writes the firmware: ", 0) == 0) {
            percents.push_back(line.substr(31));
        } else {
            stages.push_back(line);
        }
    }
    EXPECT_EQ(stages, (std::vector<std::string>{
                          "Checking D: (VORN KR-52T7Q-X D110)", "Opening the tray",
                          "Preparing the drive for the download",
                          "The drive writes the new firmware; do not switch off the computer",
                          "The drive has reset", "Closing the tray",
                          "Asking the drive which firmware it runs", MessageText(kMessageUpdated),
                          "D: firmware D110 \u2192 E201"}));
    EXPECT_EQ(chunks, (std::vector<std::string>{"13/128 chunks", "26/128 chunks", "39/128 chunks",
                                                "52/128 chunks", "64/128 chunks", "77/128 chunks",
                                                "90/128 chunks", "103/128 chunks", "116/128 chunks",
                                                "128/128 chunks"}));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), "0 %");
    EXPECT_EQ(percents.back(), "100 %");
    EXPECT_LE(percents.size(), 11u);
    EXPECT_EQ(run.err, "");
}

TEST(Progress, OnATerminalOneLineChangesInPlaceAndMessagesStartOnALineOfTheirOwn) {
    LoadCliWorld("commit-fails");
    fake::Sys().stdoutTerminal = fake::Sys().stderrTerminal = true;
    CliRun run = RunCli({"update", "--yes"});
    EXPECT_EQ(run.code, 15);
    EXPECT_TRUE(Contains(run.out, "\rSending the firmware: 1/128 chunks")) << run.out;
    EXPECT_TRUE(Contains(run.out, "\rSending the firmware: 128/128 chunks\n")) << run.out;
    // 128 updates of the one line, no line of its own for any of them.
    EXPECT_EQ(Lines(run.out).size(), 4u) << run.out;
    EXPECT_EQ(run.err, ErrorLine(kMessageFailureCommit) +
                           "\n       The drive refused WRITE BUFFER (commit): Hardware Error: "
                           "internal target failure (04/44/00)\n");
}

// The worker never writes to the console itself: a terminal paused with Ctrl+S, or a
// pipe nobody reads, would stop it between two drive commands. What it shows reaches
// the streams all the same, from the thread that waits for it.
TEST(Progress, TheWorkerLeavesWhatItShowsToTheWaitingThread) {
    for (bool terminal : {false, true}) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(terminal ? "terminal" : "") + (json ? " json" : ""));
            LoadCliWorld("target-only");
            fake::Sys().stdoutTerminal = fake::Sys().stderrTerminal = terminal;
            Words words{"update", "--yes"};
            if (json)
                words.push_back("--json");
            CliRun run = RunCli(words);
            ASSERT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(fake::Sys().writesOnWorker, 0);
            const std::string& shown = json ? run.err : run.out;
            EXPECT_TRUE(Contains(shown, "Sending the firmware: 128/128 chunks")) << shown;
            EXPECT_TRUE(Contains(shown, MessageText(kMessageUpdated))) << shown;
        }
    }
}

TEST(Progress, OnATerminalTheWholeDownloadAndWriteIsOneLine) {
    LoadCliWorld("target-only");
    fake::Sys().stdoutTerminal = true;
    CliRun run = RunCli({"update", "--yes"});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 9u) << run.out;
    EXPECT_EQ(lines[2], "Preparing the drive for the download");
    // The line as the terminal shows it in the end, and what it showed on the way.
    std::string progress = lines[3];
    std::string last = progress.substr(progress.rfind('\r') + 1);
    EXPECT_EQ(last, "Firmware sent; the drive writes it: 100 % (do not switch off the computer)");
    EXPECT_TRUE(Contains(progress, "\rSending the firmware: 64/128 chunks"));
    EXPECT_TRUE(Contains(progress, "\rFirmware sent; the drive writes it: 0 %"));
    EXPECT_LT(last.size(), 80u);  // never wraps on a terminal
    EXPECT_EQ(lines[4], "The drive has reset");
    EXPECT_EQ(lines[7], MessageText(kMessageUpdated));
    EXPECT_EQ(lines[8], "D: firmware D110 \u2192 E201");
}

// --- the log ---

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Control bytes in the administrator's own arguments reach neither the log nor the
// system log as they are: ESC and a C1 control (CSI, U+009B, in UTF-8) are written
// as a drive's bytes are, "\xNN"; other UTF-8 stays as it is.
TEST(Log, WritesControlBytesOfTheArgumentsAsEscapes) {
    std::string path = TempPath("cli-controls.log");
    std::remove(path.c_str());
    LoadCliWorld("default");
    const std::string device = "E\x1b[2J\xc2\x9b\xd0\xb6:";
    CliRun run = RunCli({"check", device, "--log", path});
    EXPECT_NE(run.code, 0);
    std::string log;
    for (const std::string& line : ReadLines(path)) log += line + "\n";
    EXPECT_TRUE(Contains(log, "check E\\x1B[2J\\xC2\\x9B\xd0\xb6: --log")) << log;
    EXPECT_FALSE(Contains(log, "\x1b")) << log;
    EXPECT_FALSE(Contains(log, "\xc2\x9b")) << log;
    ASSERT_FALSE(fake::Sys().journal.empty());
    for (const auto& entry : fake::Sys().journal) {
        EXPECT_FALSE(Contains(entry.text, "\x1b")) << entry.text;
        EXPECT_FALSE(Contains(entry.text, "\xc2\x9b")) << entry.text;
    }
}

// list takes --log as check and update do.
TEST(Log, ListWritesOneAsCheckAndUpdateDo) {
    std::string path = TempPath("cli-list.log");
    std::remove(path.c_str());
    LoadCliWorld("default");
    CliRun run = RunCli({"list", "--log", path});
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Contains(lines.front(), "list --log " + path)) << lines.front();
    EXPECT_TRUE(Contains(lines.back(), "exit code 0")) << lines.back();
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

std::string TempPath(const char* name) {
    return ::testing::TempDir() + name;
}

TEST(Log, AppendsTimedLinesOfTheWholeUpdateAndTheExitCode) {
    std::string path = TempPath("cli-update.log");
    std::remove(path.c_str());
    {
        std::ofstream earlier(path);
        earlier << "an earlier line\n";
    }
    LoadCliWorld("default");
    CliRun run = RunCli({"update", "--yes", "--log", path});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "an earlier line");
    std::regex timed(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)$)");
    std::vector<std::string> texts;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, timed)) << lines[i];
        texts.push_back(m[1]);
    }
    auto has = [&](const std::string& prefix) {
        for (const std::string& t : texts) {
            if (t.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(has("kr52t7q-fw 2.01 ("));
    EXPECT_TRUE(has("drive E: (VORN    KR-52T7Q-X      D110)"));
    EXPECT_TRUE(has("qualification: INQUIRY: revision D110"));
    EXPECT_TRUE(has("qualification: identification block: family RT6"));
    EXPECT_TRUE(has("Opening the tray"));
    EXPECT_TRUE(has("tray: TEST UNIT READY: status 02h, sense 02/3A/02"));
    EXPECT_TRUE(has("Preparing the drive for the download"));
    EXPECT_TRUE(has("Sending the firmware: 128/128 chunks"));
    EXPECT_TRUE(has("commit: the drive is told to write the firmware"));
    EXPECT_TRUE(has("progress: 0 of 2097152 bytes written (0 %)"));
    EXPECT_TRUE(has("The drive has reset"));
    EXPECT_TRUE(has("Closing the tray"));
    EXPECT_TRUE(has("confirmation: INQUIRY: revision E201"));
    EXPECT_TRUE(has(std::string("message: OK: ") + MessageText(kMessageUpdated)));
    EXPECT_EQ(texts.back(), "exit code 0");
    // Each progress report has its line; the image has none.
    int reports = 0;
    for (const std::string& t : texts) reports += t.rfind("progress: ", 0) == 0;
    EXPECT_GT(reports, 10);
    std::ifstream whole(path, std::ios::ate);
    EXPECT_LT(whole.tellg(), 64 * 1024);
}

// The commit carried out but its answer lost: the update finds the drive writing and
// follows it. The command line tells the write, the progress and the reset as after
// a commit answered, because the update itself tells it so.
TEST(Log, ACommitWhoseAnswerWasLostIsFollowedLikeAnAnsweredOne) {
    std::string path = TempPath("cli-commit-lost.log");
    std::remove(path.c_str());
    sim::DriveSpec target = sim::TargetDrive('D');
    sim::Fault lost;
    lost.action = sim::FaultAction::AnswerLost;
    lost.opcode = SCSI_OP_WRITE_BUFFER;
    lost.mode = BUFFER_MODE_COMMIT;
    lost.nth = 1;
    lost.error = SYS_ERROR_SEM_TIMEOUT;
    target.faults.push_back(lost);
    LoadCliWorld(Drives({target}));
    CliRun run = RunCli({"update", "--yes", "--log", path});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "The drive writes the new firmware")) << run.out;
    EXPECT_TRUE(Contains(run.out, "The drive has reset")) << run.out;
    std::ifstream in(path);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_TRUE(Contains(log.str(), "progress: ")) << log.str();
    EXPECT_TRUE(Contains(log.str(), "confirmation: INQUIRY: revision E201")) << log.str();
}

// A command the system ended without the drive's answer: the log says whether it can
// have reached the drive. One that timed out or was lost may have (a stalled drive
// has often taken it), and the failure says so and that the program waits while the
// system recovers the drive, then when that wait ended; one the system refused did
// not reach the drive, nor did one that found the drive gone, and nothing is waited
// for.
TEST(Log, SaysWhetherACommandWithoutAnAnswerCanHaveReachedTheDrive) {
    struct Case {
        uint32_t error;
        const char* line;  // in the log
        bool waits;
    } cases[] = {
        {SYS_ERROR_SEM_TIMEOUT,
         "command 3B0600000000004000000000: no answer: meaning of 121 (E121); the drive may have "
         "received it",
         true},
        {SYS_ERROR_ACCESS_DENIED,
         "command 3B0600000000004000000000: not sent, the system refused it: meaning of 5 (E5)",
         false},
        {SYS_ERROR_DEVICE_NOT_CONNECTED,
         "command 3B0600000000004000000000: not sent, the drive is gone: meaning of 1167 (E1167)",
         false},
    };
    const std::string failure = std::string("Error: ") + MessageText(kMessageFailureChunk) +
                                "\n       The drive did not answer WRITE BUFFER (firmware chunk): "
                                "meaning of 121 (E121). It may have received the command.\n"
                                "Waiting for the system to finish with the drive before the "
                                "program ends";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::string path = TempPath("cli-no-answer.log");
        std::remove(path.c_str());
        sim::DriveSpec target = sim::TargetDrive('D');
        sim::Fault fault;
        fault.action = sim::FaultAction::ControlFails;
        fault.opcode = SCSI_OP_WRITE_BUFFER;
        fault.mode = BUFFER_MODE_DATA;
        fault.nth = 1;
        fault.error = c.error;
        target.faults.push_back(fault);
        LoadCliWorld(Drives({target}));
        fake::Sys().describeErrors = true;
        CliRun run = RunCli({"update", "--yes", "--log", path});
        EXPECT_EQ(run.code, 14) << run.err;
        std::string log;
        for (const std::string& line : ReadLines(path)) log += line + "\n";
        EXPECT_TRUE(Contains(log, c.line)) << log;
        EXPECT_FALSE(Contains(log, "not delivered")) << log;
        EXPECT_EQ(Contains(run.err, failure), c.waits) << run.err;
        // The end of the wait, before the program ends: on the virtual clock at once.
        EXPECT_EQ(Contains(run.err, "The system has finished with the drive after 0 s.\n"), c.waits)
            << run.err;
        EXPECT_EQ(Contains(log, "The system has finished with the drive after 0 s.\n"), c.waits)
            << log;
    }
}

TEST(Log, NamesTheRecordedAndTheFoundDigestOfADamagedImage) {
    std::string path = TempPath("cli-damaged.log");
    std::remove(path.c_str());
    LoadCliWorld("default");
    fake::Sys().firmware = DamagedImage().data();
    CliRun run = RunCli({"update", "--yes", "--log", path});
    EXPECT_EQ(run.code, 5) << run.err;
    std::string log;
    for (const std::string& line : ReadLines(path)) log += line + "\n";
    // SHA-256 of the test image, and of the same image with its middle byte changed.
    std::string expected = Hex(CliTestImageDigest());
    std::vector<uint8_t> found(kImageDigestSize);
    ASSERT_TRUE(ShellImageDigest(DamagedImage().data(), FW_IMAGE_SIZE, found.data()));
    ASSERT_NE(expected, Hex(found));
    EXPECT_TRUE(Contains(log,
                         "debug: FlashSelectedDrive: The firmware image is damaged: SHA-256 "
                         "expected " +
                             expected + "\n"))
        << log;
    EXPECT_TRUE(Contains(log,
                         "debug: FlashSelectedDrive: The firmware image is damaged: SHA-256 "
                         "found " +
                             Hex(found) + "\n"))
        << log;
    EXPECT_TRUE(Contains(log, "message: " + ErrorLine(kMessageImageNotLoaded))) << log;
    EXPECT_TRUE(Contains(log, "exit code 5")) << log;
}

// The program's SHA-256 is the standard one (FIPS 180-2's examples), also over the
// whole image in one call.
TEST(ImageDigest, GivesThePublishedSha256) {
    std::vector<uint8_t> digest(kImageDigestSize);
    const uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_TRUE(ShellImageDigest(abc, sizeof(abc), digest.data()));
    EXPECT_EQ(Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::vector<uint8_t> million(1000000, 'a');
    ASSERT_TRUE(ShellImageDigest(million.data(), (uint32_t)million.size(), digest.data()));
    EXPECT_EQ(Hex(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The system log: the stages and the result of each run, each line with its device,
// at the level the outcome deserves; the result line last.
TEST(SystemLog, TellsTheStagesAndTheResultWithTheDevice) {
    struct Case {
        const char* scenario;
        Words words;
        JournalLevel level;
        std::string result;
    } cases[] = {
        {"default",
         {"update", "--yes"},
         kJournalInfo,
         std::string("E: exit code 0: ") + MessageText(kMessageUpdated)},
        {"prepare-fails",
         {"update", "--yes"},
         kJournalError,
         "D: exit code 13: Updating Failure #3."},
        {"default",
         {"check"},
         kJournalInfo,
         "E: exit code 3: This drive needs the firmware update."},
        {"other-family",
         {"check"},
         kJournalInfo,
         "D: exit code 4: This drive does not need any FW changes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        LoadCliWorld(c.scenario);
        RunCli(c.words);
        const std::vector<fake::JournalLine>& journal = fake::Sys().journal;
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back().text, c.result);
        EXPECT_EQ(journal.back().level, c.level);
        std::string device = c.result.substr(0, 3);
        int results = 0;
        for (const fake::JournalLine& line : journal) {
            EXPECT_EQ(line.text.rfind(device, 0), 0u) << line.text;
            results += line.result;
        }
        EXPECT_EQ(results, 1);
    }
    // A failed device call names the program and the device once, as every line does;
    // a log that cannot be written still ends the system log with the exit code.
    LoadCliWorld("open-denied");
    fake::Sys().describeErrors = true;
    RunCli({"update", "D:", "--yes"});
    ASSERT_FALSE(fake::Sys().journal.empty());
    bool told = false;
    for (const fake::JournalLine& line : fake::Sys().journal) {
        EXPECT_EQ(line.text.find("kr52t7q-fw"), std::string::npos) << line.text;
        told = told || line.text == "D:: cannot open: meaning of 5 (E5)";
    }
    EXPECT_TRUE(told);
    LoadCliWorld("default");
    RunCli({"check", "--log", "/nonexistent-folder/x.log"});
    ASSERT_FALSE(fake::Sys().journal.empty());
    EXPECT_TRUE(fake::Sys().journal.back().result);
    EXPECT_EQ(fake::Sys().journal.back().text.rfind("exit code 73: ", 0), 0u)
        << fake::Sys().journal.back().text;
    // A whole update tells its stages, and a failure is an error, the drive's answer too.
    LoadCliWorld("prepare-fails");
    RunCli({"update", "--yes"});
    std::vector<std::string> infos, errors;
    for (const fake::JournalLine& line : fake::Sys().journal)
        (line.level == kJournalError ? errors : infos).push_back(line.text);
    EXPECT_EQ(infos, (std::vector<std::string>{"D: Checking D: (VORN KR-52T7Q-X D110)",
                                               "D: Opening the tray",
                                               "D: Preparing the drive for the download"}));
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "D: Updating Failure #3.",
                          "D: WRITE BUFFER (prepare): Illegal Request: invalid field in CDB "
                          "(05/24/00)",
                          "D: exit code 13: Updating Failure #3."}));
    // Refusals are warnings.
    LoadCliWorld("target-only");
    fake::Sys().testImage = true;
    RunCli({"update", "--yes"});
    EXPECT_EQ(fake::Sys().journal.back().level, kJournalWarning);
    EXPECT_EQ(fake::Sys().journal.back().text,
              std::string("D: exit code 5: ") + MessageText(kMessageTestImage));
}

TEST(Log, KeepsTheExecutorsMessagesAndTheFailureOnOneLineEach) {
    std::string path = TempPath("cli-failure.log");
    std::remove(path.c_str());
    LoadCliWorld("unreachable-after-commit");
    CliRun run = RunCli({"update", "--yes", "--log=" + path});
    EXPECT_EQ(run.code, 16) << run.err;
    std::vector<std::string> lines = ReadLines(path);
    int executor = 0;
    for (const std::string& line : lines) {
        executor += Contains(line,
                             "message: ERROR: DeviceIoControl Error: Error Code 1167 / I can't "
                             "issue Command through SPTI");
    }
    EXPECT_EQ(executor, 3);
    int failure = 0;
    for (const std::string& line : lines)
        failure += Contains(line, "message: " + ErrorLine(kMessageFailureFollow));
    EXPECT_EQ(failure, 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Contains(lines.back(), "exit code 16"));
}

}  // namespace

// --- what a drive says is shown as text ---

// A drive whose name and revision carry terminal escape sequences (set the window
// title, clear the screen), a bell and bytes of 80h and above, yet still reads as
// the target: no control byte reaches the console or the log, whatever the command.
TEST(DriveText, ControlBytesFromTheDriveNeverReachTheConsoleOrTheLog) {
    sim::DriveSpec hostile = sim::TargetDrive('E');
    hostile.product = std::string("KR-52T7Q-X   ") + "\x1b]0";
    hostile.revision = "\x07\x1b[\x9b";
    auto controlByte = [](const std::string& text) {
        for (unsigned char c : text) {
            if ((c < 0x20 && c != '\n') || c == 0x7F || c >= 0x80)
                return true;
        }
        return false;
    };
    std::string path = TempPath("cli-drive-text.log");
    std::remove(path.c_str());
    const Words commands[] = {{"list"}, {"check", "--log", path}, {"update", "--log", path}};
    for (const Words& words : commands) {
        LoadCliWorld(Drives({hostile}));
        fake::Sys().inputTerminal = true;
        fake::Sys().typed = {"n"};
        CliRun run = RunCli(words);
        EXPECT_FALSE(controlByte(run.out)) << words[0] << ": " << run.out;
        EXPECT_FALSE(controlByte(run.err)) << words[0] << ": " << run.err;
        if (words[0] == "list") {
            EXPECT_TRUE(Contains(run.out, "0 : VORN    KR-52T7Q-X   ?]0??[?  target")) << run.out;
        }
        if (words[0] == "update") {
            EXPECT_TRUE(Contains(run.err, "Update the firmware of E: (VORN KR-52T7Q-X ?]0??[?)?"))
                << run.err;
        }
    }
    std::ifstream log(path, std::ios::binary);
    std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(controlByte(logged)) << logged;
    ASSERT_FALSE(fake::Sys().journal.empty());
    for (const fake::JournalLine& line : fake::Sys().journal)
        EXPECT_FALSE(controlByte(line.text)) << line.text;
    // The log keeps the bytes themselves, written out.
    EXPECT_TRUE(Contains(logged, "drive E: (VORN    KR-52T7Q-X   \\x1B]0\\x07\\x1B[\\x9B)"))
        << logged;
    EXPECT_TRUE(Contains(logged, "qualification: INQUIRY: revision \\x07\\x1B[\\x9B")) << logged;
}

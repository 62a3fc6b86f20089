// Every fault kind the simulated drive can inject, at every point of an attempt
// where a drive or the system can fail, with the outcome the user and the drive
// are left with.
//
// The world: C: a fixed disk, D: an ordinary DVD drive, E: the target drive (it
// answers every tray try with GOOD, so all five tries are made), F: another ordinary
// DVD drive. The user picks the target's entry and presses START. A fault-free run
// gives the order of events; each cell of the matrix then repeats the run and injects
// its fault right after the event before its site, so the run is the same up to there.
//
// Each cell that applies is a case of its own, named after its site and kind
// (EveryKindAtEverySite/FaultMatrix.EndsAsTheSequenceLeavesIt/TransferSeventeen_Busy), so
// that a failure names both and one cell runs alone with --gtest_filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "platform/headless/headless.h"
#include "tests/support/test_support.h"
#include "update/update.h"

namespace {

constexpr char kTarget = 'E';
const char kDriveLetters[] = {'C', 'D', 'E', 'F'};

sim::Scenario MatrixWorld() {
    sim::DriveSpec target = Target(kTarget);
    target.reportsTrayOpen = false;
    // After its reset it answers one identification block read with NOT READY, so the
    // confirmation of the new firmware takes its longest road.
    target.startupReads = 1;
    return World({Disk('C'), Ordinary('D'), target, Ordinary('F')});
}

enum Kind {
    kCheckCondition,
    kRefused,
    kCannotOpen,
    kGone,
    kSlow,
    kBusy,
    kTaskSetFull,
    kReservationConflict,
    kNoSense,
    kDescriptorSense,
    kAnswerLost,
    kKindCount
};
const char* const kKindNames[kKindCount] = {"CHECK CONDITION",
                                            "control call refused",
                                            "cannot be opened",
                                            "drive gone",
                                            "very slow",
                                            "BUSY",
                                            "TASK SET FULL",
                                            "RESERVATION CONFLICT",
                                            "CHECK CONDITION, no sense",
                                            "CHECK CONDITION, descriptor sense",
                                            "carried out, answer lost"};
// The same, as they appear in the names of the cases.
const char* const kKindIds[kKindCount] = {
    "CheckCondition", "Refused",     "CannotOpen",          "Gone",    "Slow",
    "Busy",           "TaskSetFull", "ReservationConflict", "NoSense", "DescriptorSense",
    "AnswerLost"};

// --- finding the sites in the fault-free run ---

bool IsCommand(const std::string& line) {
    return line.rfind("cmd ", 0) == 0;
}
bool IsNotification(const std::string& line) {
    return line.rfind("mcn ", 0) == 0;
}

bool CommandTo(const std::string& line, char letter, const std::string& cdbPrefix) {
    std::string head = std::string(" ") + letter + " cdb=" + cdbPrefix;
    return IsCommand(line) && line.find(head) != std::string::npos;
}

const std::string kTur = CdbHex({SCSI_OP_TEST_UNIT_READY}, 12);
const std::string kNamingInquiry = CdbHex({SCSI_OP_INQUIRY, 0, 0, 0, INQUIRY_NAMING_LENGTH});
const std::string kInquiry = CdbHex({SCSI_OP_INQUIRY, 0, 0, 0, INQUIRY_LENGTH});
const std::string kReadBuffer = CdbHex({SCSI_OP_READ_BUFFER});
const std::string kTrayOpenCdb = CdbHex({SCSI_OP_START_STOP_UNIT, 0, 0, 0, kTrayOpen});
const std::string kTrayCloseCdb = CdbHex({SCSI_OP_START_STOP_UNIT, 0, 0, 0, kTrayClose});
const std::string kPrepare = CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_PREPARE});
const std::string kChunk = CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_DATA});
const std::string kCommit = CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_COMMIT});

using Trace = std::vector<std::string>;
using Locator = std::function<size_t(const Trace&)>;

// Index of the n-th line (from 1) at or after `from` that `match` accepts.
size_t Nth(const Trace& t, const std::function<bool(const std::string&)>& match, int n,
           size_t from = 0) {
    for (size_t i = from; i < t.size(); ++i) {
        if (match(t[i]) && --n == 0)
            return i;
    }
    throw std::runtime_error("site not found in the fault-free run");
}

Locator Command(char letter, std::string cdbPrefix, int n = 1) {
    return [=](const Trace& t) {
        return Nth(
            t, [&](const std::string& l) { return CommandTo(l, letter, cdbPrefix); }, n);
    };
}

// The n-th TEST UNIT READY after the first line that `anchor` accepts.
Locator PollAfter(std::function<bool(const std::string&)> anchor, int n) {
    return [=](const Trace& t) {
        size_t start = Nth(t, anchor, 1) + 1;
        return Nth(
            t, [](const std::string& l) { return CommandTo(l, kTarget, kTur); }, n, start);
    };
}

Locator Notification(int value) {
    std::string line = std::string("mcn ") + kTarget + " " + std::to_string(value);
    return [=](const Trace& t) {
        return Nth(
            t, [&](const std::string& l) { return l == line; }, 1);
    };
}

struct Site {
    const char* name;
    const char* id;  // in the names of the cases
    char letter;
    Locator locate;
    bool notification = false;  // a notification switch rather than a SCSI command
};

std::vector<Site> MakeSites() {
    auto trayOpen = [](const std::string& l) { return CommandTo(l, kTarget, kTrayOpenCdb); };
    auto commit = [](const std::string& l) { return CommandTo(l, kTarget, kCommit); };
    const std::string resetSense = "sense=" + SenseHex(SENSE_CODE(DRIVE_RESET));
    auto reset = [resetSense](const std::string& l) {
        return CommandTo(l, kTarget, kTur) && l.find(resetSense) != std::string::npos;
    };
    std::vector<Site> sites = {
        {"list: naming inquiry of the target", "NamingTarget", kTarget,
         Command(kTarget, kNamingInquiry)},
        {"list: naming inquiry of the next drive", "NamingNextDrive", 'F',
         Command('F', kNamingInquiry)},
        {"qualification inquiry", "QualificationInquiry", kTarget, Command(kTarget, kInquiry)},
        {"identification block read", "IdentificationBlockRead", kTarget,
         Command(kTarget, kReadBuffer)},
        {"notification off", "NotificationOff", kTarget, Notification(1), true},
        {"tray open", "TrayOpen", kTarget, Command(kTarget, kTrayOpenCdb)},
    };
    static const char* const kTries[] = {"tray try 1", "tray try 2", "tray try 3", "tray try 4",
                                         "tray try 5"};
    static const char* const kTryIds[] = {"TrayTryOne", "TrayTryTwo", "TrayTryThree", "TrayTryFour",
                                          "TrayTryFive"};
    for (int k = 1; k <= 5; ++k)
        sites.push_back({kTries[k - 1], kTryIds[k - 1], kTarget, PollAfter(trayOpen, k)});
    std::vector<Site> rest = {
        {"prepare", "Prepare", kTarget, Command(kTarget, kPrepare)},
        {"transfer 1", "TransferOne", kTarget, Command(kTarget, kChunk, 1)},
        {"transfer 17", "TransferSeventeen", kTarget, Command(kTarget, kChunk, 17)},
        {"transfer 128", "TransferOneHundredTwentyEight", kTarget, Command(kTarget, kChunk, 128)},
        {"commit", "Commit", kTarget, Command(kTarget, kCommit)},
        {"progress poll", "ProgressPoll", kTarget, PollAfter(commit, 2)},
        {"poll 1 after reset", "PollOneAfterReset", kTarget, PollAfter(reset, 1)},
        {"poll 2 after reset", "PollTwoAfterReset", kTarget, PollAfter(reset, 2)},
        {"tray close", "TrayClose", kTarget, Command(kTarget, kTrayCloseCdb)},
        {"confirmation inquiry", "ConfirmationInquiry", kTarget, Command(kTarget, kInquiry, 2)},
        {"confirmation read, not ready", "ConfirmationReadNotReady", kTarget,
         Command(kTarget, kReadBuffer, 2)},
        {"confirmation read", "ConfirmationRead", kTarget, Command(kTarget, kReadBuffer, 3)},
        {"notification on", "NotificationOn", kTarget, Notification(0), true},
    };
    sites.insert(sites.end(), rest.begin(), rest.end());
    return sites;
}

const std::vector<Site>& Sites() {
    static const std::vector<Site> sites = MakeSites();
    return sites;
}

// --- expected outcomes ---
//
// Each cell is a few words: the outcome first, then what else is expected.
//   ok          "FW Updating Completed Sucessfully"; the dialog closes itself; the drive
//               has flashed the image and its tray is closed unless "open" follows
//   no-target   "There is no target drive."
//   #N          "Updating Failure #N." (#7: the drive did not confirm its new firmware)
//   n/a         the kind does not apply to the site (no cell is run; a notification
//               switch carries no SCSI command whose answer could be lost)
//   eN          N executor "ERROR" boxes (none when absent)
//   open        the tray is left open
//   dlN         the drive is left in download state with N chunks
//   sent        the image was handed over and committed (the drive writes it on its own)
//   quiet       notification was never switched off (the system refused it)
//   left-off    the switch-on was sent but the system refused it (drive gone or refusing)
// Stops before the notification switch-off (no-target, #1) are quiet by nature.
struct Row {
    const char* cells[kKindCount];
};

// clang-format off
const Row kMatrix[] = {
    //  CHECK CONDITION        control call refused        cannot be opened   drive gone                          very slow  BUSY             TASK SET FULL    RES. CONFLICT    CC, no sense     CC, descriptor  answer lost
    {{"no-target",             "no-target e1",             "no-target e1",    "no-target",                        "ok",      "no-target",     "no-target",     "no-target",     "no-target",     "no-target", "no-target e1"}},  // naming, target
    {{"ok",                    "ok e1",                    "ok e1",           "ok",                               "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // naming, next drive
    {{"ok",                    "ok e1",                    "#1 e2",           "#1",                               "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // qualification inquiry
    {{"#1",                    "#1 e1",                    "ok quiet",        "#1 e1",                            "ok",      "#1",            "#1",            "#1",            "#1",            "#1", "#1 e1"}},  // identification block
    {{"n/a",                   "ok quiet",                 "ok quiet",        "#2 e1 quiet",                      "ok",      "n/a",           "n/a",           "n/a",           "n/a",           "n/a", "n/a"}},  // notification off
    {{"#2",                    "#2 e1",                    "ok",              "#2 e1 left-off",                   "ok",      "#2",            "#2",            "#2",            "#2",            "#2", "#2 e1 open"}},  // tray open
    {{"ok",                    "ok e1",                    "ok",              "#3 e2 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // tray try 1
    {{"ok",                    "ok e1",                    "ok",              "#3 e2 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // tray try 2
    {{"ok",                    "ok e1",                    "ok",              "#3 e2 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // tray try 3
    {{"ok",                    "ok e1",                    "ok",              "#3 e2 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // tray try 4
    {{"ok",                    "ok e1",                    "ok",              "#3 e2 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // tray try 5
    {{"#3 open",               "#3 e1 open",               "ok",              "#3 e1 open left-off",              "ok",      "#3 open",       "#3 open",       "#3 open",       "#3 open",       "#3 open", "#3 e1 open dl0"}},  // prepare
    {{"#4 open dl0",           "#4 e1 open dl0",           "ok",              "#4 e1 open dl0 left-off",          "ok",      "#4 open dl0",   "#4 open dl0",   "#4 open dl0",   "#4 open dl0",   "#4 open dl0", "#4 e1 open dl1"}},  // transfer 1
    {{"#4 open dl16",          "#4 e1 open dl16",          "ok",              "#4 e1 open dl16 left-off",         "ok",      "#4 open dl16",  "#4 open dl16",  "#4 open dl16",  "#4 open dl16",  "#4 open dl16", "#4 e1 open dl17"}},  // transfer 17
    {{"#4 open dl127",         "#4 e1 open dl127",         "ok",              "#4 e1 open dl127 left-off",        "ok",      "#4 open dl127", "#4 open dl127", "#4 open dl127", "#4 open dl127", "#4 open dl127", "#4 e1 open dl128"}},  // transfer 128
    {{"#5 open dl128",         "#5 e1 open dl128",         "ok",              "#5 e2 open dl128 left-off",        "ok",      "#5 open dl128", "#5 open dl128", "#5 open dl128", "#5 open dl128", "#5 open dl128", "ok e1"}},  // commit
    {{"ok",                    "ok e1",                    "ok",              "#6 e3 open sent left-off",         "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // progress poll
    {{"ok",                    "ok e1",                    "ok",              "#7 e5 open sent left-off",         "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // poll 1 after reset
    {{"ok",                    "ok e1",                    "ok",              "#7 e4 open sent left-off",         "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // poll 2 after reset
    {{"ok open",               "ok e1 open",               "ok",              "#7 e3 open sent left-off",         "ok",      "ok open",       "ok open",       "ok open",       "ok open",       "ok open", "ok e1"}},  // tray close
    {{"ok",                    "ok e1",                    "ok",              "#7 e2 sent left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // confirmation inquiry
    {{"#7 sent",               "#7 e1 sent",               "ok",              "#7 e1 sent left-off",              "ok",      "ok",            "ok",            "#7 sent",       "#7 sent",       "#7 sent", "#7 e1 sent"}},  // confirmation read, not ready
    {{"#7 sent",               "#7 e1 sent",               "ok",              "#7 e1 sent left-off",              "ok",      "ok",            "ok",            "#7 sent",       "#7 sent",       "#7 sent", "#7 e1 sent"}},  // confirmation read
    {{"n/a",                   "ok left-off",              "ok",              "ok left-off",                      "ok",      "n/a",           "n/a",           "n/a",           "n/a",           "n/a", "n/a"}},  // notification on
};
// clang-format on

struct Expect {
    bool applies = true;
    std::string text;
    int errorBoxes = 0;
    bool success = false;
    bool trayOpen = false;
    int chunks = -1;  // -1: not in download
    bool sent = false;
    bool switchedOff = true;
    bool switchOnRefused = false;
};

Expect Parse(const std::string& cell) {
    Expect e;
    std::istringstream words(cell);
    std::string word;
    words >> word;
    if (word == "n/a") {
        e.applies = false;
        return e;
    }
    if (word == "ok") {
        e.success = true;
        e.text = "FW Updating Completed Sucessfully";
    } else if (word == "no-target") {
        e.text = "There is no target drive.";
        e.switchedOff = false;
    } else if (word.size() == 2 && word[0] == '#') {
        e.text = "Updating Failure " + word + ".";
        if (word == "#1")
            e.switchedOff = false;
    } else {
        throw std::runtime_error("bad cell: " + cell);
    }
    while (words >> word) {
        if (word[0] == 'e') {
            e.errorBoxes = std::stoi(word.substr(1));
        } else if (word == "open") {
            e.trayOpen = true;
        } else if (word.rfind("dl", 0) == 0) {
            e.chunks = std::stoi(word.substr(2));
        } else if (word == "sent") {
            e.sent = true;
        } else if (word == "quiet") {
            e.switchedOff = false;
        } else if (word == "left-off") {
            e.switchOnRefused = true;
        } else {
            throw std::runtime_error("bad cell: " + cell);
        }
    }
    return e;
}

// --- running one cell ---

void Inject(Kind kind, const Site& site, uint32_t timeoutSeconds) {
    sim::Fault fault;
    fault.nth = 1;  // the next matching call: the site's own
    fault.notification = site.notification;
    switch (kind) {
        case kCheckCondition:
            fault.action = sim::FaultAction::CheckCondition;
            fault.senseKey = SENSE_INTERNAL_FAILURE_KEY;
            fault.asc = SENSE_INTERNAL_FAILURE_ASC;
            fault.ascq = SENSE_INTERNAL_FAILURE_ASCQ;
            sim::AddFault(site.letter, fault);
            break;
        case kRefused:
        case kAnswerLost:
            fault.action = kind == kRefused ? sim::FaultAction::ControlFails
                                            : sim::FaultAction::AnswerLost;
            fault.error = SYS_ERROR_GEN_FAILURE;
            sim::AddFault(site.letter, fault);
            break;
        case kCannotOpen:
            sim::SetOpenRefused(site.letter, SYS_ERROR_ACCESS_DENIED);
            break;
        case kGone:
            sim::SetPresent(site.letter, false);
            break;
        case kBusy:
        case kTaskSetFull:
        case kReservationConflict:
        case kNoSense:
        case kDescriptorSense: {
            // The drive answers the site's command without running it.
            static const sim::FaultAction kActions[] = {
                sim::FaultAction::Busy, sim::FaultAction::TaskSetFull,
                sim::FaultAction::ReservationConflict, sim::FaultAction::CheckConditionNoSense,
                sim::FaultAction::DescriptorSense};
            fault.action = kActions[kind - kBusy];
            fault.senseKey = SENSE_INTERNAL_FAILURE_KEY;  // for descriptor sense: as above
            fault.asc = SENSE_INTERNAL_FAILURE_ASC;
            fault.ascq = SENSE_INTERNAL_FAILURE_ASCQ;
            sim::AddFault(site.letter, fault);
            break;
        }
        case kSlow:
            // As slow as the command may be without running out of its time-out;
            // the notification call has none of its own.
            fault.action = sim::FaultAction::Slow;
            fault.extraMs = site.notification ? 30000 : timeoutSeconds * 900;
            sim::AddFault(site.letter, fault);
            break;
        default:
            break;
    }
}

// Stops a run that would never end: an attempt is far below either bound.
void GuardAgainstRunaway() {
    if (sim::Trace().size() > 100000 || Shell().nowMs > 4ull * 3600 * 1000) {
        throw std::runtime_error("the attempt does not end");
    }
}

struct RunResult {
    Trace trace;
    size_t boxAt = 0;  // trace length when the attempt's own box was shown
    std::string error;
    std::vector<std::string> ownBoxes;  // texts of the attempt's own boxes
};

// List building and START. `arm` runs once, when the trace reaches `armAt` lines.
RunResult RunAttempt(size_t armAt, const std::function<void()>& arm) {
    RunResult run;
    LoadWorld(MatrixWorld());
    bool armed = false;
    sim::SetTraceObserver([&](const std::string&) {
        if (!armed && sim::Trace().size() == armAt) {
            armed = true;
            arm();
        }
        GuardAgainstRunaway();
    });
    Shell().onBox = [&](const headless::Box& box) {
        if (box.caption != "ERROR")
            run.boxAt = sim::Trace().size();
    };
    try {
        InitDriveList();
        int entry = 0;
        for (size_t i = 0; i < Shell().list.size(); ++i) {
            if (Shell().list[i].find(TargetIdString) != std::string::npos)
                entry = (int)i;
        }
        ShellListSelect(entry);
        DialogCommand(IDC_START);
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    sim::SetTraceObserver(nullptr);
    run.trace = sim::Trace();
    for (const auto& box : Shell().boxes) {
        if (box.caption != "ERROR")
            run.ownBoxes.push_back(box.text);
    }
    return run;
}

void CheckOutcome(const Expect& e, const RunResult& run) {
    ASSERT_EQ(run.error, "");
    const auto& boxes = Shell().boxes;
    int errorBoxes = 0;
    std::vector<std::string> own;
    for (const auto& b : boxes) {
        EXPECT_TRUE(b.owned) << b.text;
        if (b.caption == "ERROR") {
            ++errorBoxes;
        } else {
            own.push_back(b.text);
        }
    }
    EXPECT_EQ(own, std::vector<std::string>{e.text});
    EXPECT_EQ(errorBoxes, e.errorBoxes);

    // Nothing reaches a drive once the attempt has said how it ended.
    for (size_t i = run.boxAt; i < run.trace.size(); ++i) {
        EXPECT_FALSE(IsCommand(run.trace[i])) << run.trace[i];
    }

    // START and EXIT come back; success closes the dialog; the system may sleep again.
    EXPECT_EQ(Shell().buttonHistory, (std::vector<bool>{false, true}));
    EXPECT_EQ(Shell().closeRequests, e.success ? 1 : 0);
    EXPECT_FALSE(Shell().keepAwake);
    EXPECT_FALSE(UpdateInProgress());
    EXPECT_TRUE(DialogMayClose());
    if (!Shell().keepAwakeHistory.empty()) {
        EXPECT_EQ(Shell().keepAwakeHistory, (std::vector<bool>{true, false}));
    }

    // Notification: switched on again wherever it was switched off, unless the system
    // refused the switch-on that the program sent.
    std::vector<uint8_t> target = sim::State(kTarget).mcnBytes;
    EXPECT_EQ(!target.empty() && target.front() == 1, e.switchedOff);
    bool switchOnSent = false;
    for (size_t i = run.boxAt; i < run.trace.size(); ++i) {
        if (run.trace[i].rfind(std::string("mcn ") + kTarget + " 0", 0) == 0)
            switchOnSent = true;
    }
    if (e.switchedOff) {
        EXPECT_TRUE(switchOnSent);
    }
    for (char letter : kDriveLetters) {
        std::vector<uint8_t> bytes = sim::State(letter).mcnBytes;
        bool leftOff = !bytes.empty() && bytes.back() == 1;
        EXPECT_EQ(leftOff, letter == kTarget && e.switchOnRefused) << letter;
    }

    // The drive where the sequence leaves it.
    sim::DriveState drive = sim::State(kTarget);
    EXPECT_EQ(drive.trayOpen, e.trayOpen);
    EXPECT_EQ(drive.inDownload, e.chunks >= 0);
    if (e.chunks >= 0) {
        EXPECT_EQ(drive.chunksReceived, (uint32_t)e.chunks);
    }
    bool handedOver = e.success || e.sent;
    EXPECT_EQ(sim::ReceivedImage(kTarget) == TestImage(), handedOver);
    if (e.success) {
        EXPECT_EQ(drive.flashCount, 1u);
        EXPECT_TRUE(sim::FirmwareMemory(kTarget) == TestImage());
    }
    if (!handedOver) {
        EXPECT_EQ(drive.flashCount, 0u);
    }

    // Every wait is one of the sequence's own, and the attempt ends in bounded time.
    int trayPauses = 0;
    for (const auto& p : Shell().pauses) {
        EXPECT_TRUE(p.ms == 1000 || p.ms == 500 || p.ms == 200) << p.ms;
        if (p.ms == 1000)
            ++trayPauses;
    }
    EXPECT_LE(trayPauses, 5);
    EXPECT_LT(Shell().nowMs, 15u * 60 * 1000);
    EXPECT_LE(sim::OpenHandles(), 2);
}

// The fault-free run that the sites are found in: once per process.
const RunResult& Reference() {
    static const RunResult reference = RunAttempt(0, [] {});
    return reference;
}

// One cell: a site (row of kMatrix) and a kind (column).
struct Cell {
    size_t site;
    int kind;
};

// The cells to run: every cell of the table but those marked n/a.
std::vector<Cell> ApplicableCells() {
    std::vector<Cell> cells;
    for (size_t s = 0; s < sizeof(kMatrix) / sizeof(kMatrix[0]); ++s) {
        for (int k = 0; k < kKindCount; ++k) {
            if (std::string(kMatrix[s].cells[k]) != "n/a")
                cells.push_back({s, k});
        }
    }
    return cells;
}

// How gtest shows a cell beside the case's name: site and kind as the table names them.
void PrintTo(const Cell& cell, std::ostream* out) {
    *out << Sites().at(cell.site).name << " / " << kKindNames[cell.kind];
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
    return std::string(Sites().at(info.param.site).id) + "_" + kKindIds[info.param.kind];
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, EndsAsTheSequenceLeavesIt) {
    const RunResult& reference = Reference();
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.ownBoxes, std::vector<std::string>{"FW Updating Completed Sucessfully"});

    const Cell cell = GetParam();
    const Site& site = Sites().at(cell.site);
    const char* text = kMatrix[cell.site].cells[cell.kind];
    SCOPED_TRACE(std::string(site.name) + " / " + kKindNames[cell.kind] + " [" + text + "]");
    size_t at = site.locate(reference.trace);
    // The fault goes in right after the event before the site (an open of the device
    // for the site, if any, comes after that).
    size_t previous = at;
    while (previous > 0 && !IsCommand(reference.trace[previous - 1]) &&
           !IsNotification(reference.trace[previous - 1])) {
        --previous;
    }
    ASSERT_GT(previous, 0u);
    const std::string& line = reference.trace[at];
    size_t t = line.find("timeout=");
    uint32_t timeout = t == std::string::npos ? 0 : (uint32_t)std::stoul(line.substr(t + 8));

    Expect e = Parse(text);
    ASSERT_TRUE(e.applies);
    RunResult faulted = RunAttempt(previous, [&] { Inject((Kind)cell.kind, site, timeout); });
    CheckOutcome(e, faulted);
}

INSTANTIATE_TEST_SUITE_P(EveryKindAtEverySite, FaultMatrix, ::testing::ValuesIn(ApplicableCells()),
                         CellName);

// The table itself: one row per site, every cell readable, and a case for every cell
// that applies, counted here from the cells' own words and from the registered tests.
TEST(FaultMatrixTable, EveryCellParsesAndEveryApplicableCellIsACase) {
    const size_t sites = Sites().size();
    ASSERT_EQ(sites, sizeof(kMatrix) / sizeof(kMatrix[0]));
    int applicable = 0, notApplicable = 0;
    for (size_t s = 0; s < sites; ++s) {
        for (int k = 0; k < kKindCount; ++k) {
            const char* text = kMatrix[s].cells[k];
            try {
                (Parse(text).applies ? applicable : notApplicable)++;
            } catch (const std::exception& e) {
                ADD_FAILURE() << Sites()[s].name << " / " << kKindNames[k] << ": " << e.what();
            }
        }
    }

    int cases = 0;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        if (std::string(suite.name()) == "EveryKindAtEverySite/FaultMatrix")
            cases += suite.total_test_count();
    }
    EXPECT_EQ(cases, applicable);
    EXPECT_EQ(applicable + notApplicable, (int)sites * kKindCount);
    std::printf("fault matrix: %zu sites x %d kinds = %d cells: %d run, %d not applicable\n", sites,
                (int)kKindCount, (int)sites * kKindCount, cases, notApplicable);
}

}  // namespace

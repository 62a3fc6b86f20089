// Every fault kind the simulated drive can inject, at every point of an attempt
// where a drive or the system can fail, with the outcome the user and the drive
// are left with.
//
// The world: C: a fixed disk, D: an ordinary DVD drive, E: the target drive (it
// answers every tray try with GOOD, so all five tries are made), F: another ordinary
// DVD drive. The user picks the target's entry and presses START. A fault-free run
// gives the order of events; each cell of the matrix then repeats the run and injects
// its fault right after the event before its site, so the run is the same up to there.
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
    sim::DriveSpec disk = Ordinary('C');
    disk.type = sim::LetterType::Fixed;
    sim::DriveSpec target;
    target.letter = kTarget;
    target.reportsTrayOpen = false;
    // After its reset it answers one identification block read with NOT READY, so the
    // confirmation of the new firmware takes its longest road.
    target.startupReads = 1;
    sim::Scenario s;
    s.name = "fault-matrix";
    s.drives = {disk, Ordinary('D'), target, Ordinary('F')};
    return s;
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
                                            "CHECK CONDITION, descriptor sense"};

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

const std::string kTur = "000000000000000000000000";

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
    char letter;
    Locator locate;
    bool notification = false;  // a notification switch rather than a SCSI command
};

std::vector<Site> Sites() {
    auto trayOpen = [](const std::string& l) { return CommandTo(l, kTarget, "1B00000002"); };
    auto commit = [](const std::string& l) { return CommandTo(l, kTarget, "3B07"); };
    auto reset = [](const std::string& l) {
        return CommandTo(l, kTarget, kTur) && l.find("sense=06/29/00") != std::string::npos;
    };
    std::vector<Site> sites = {
        {"list: naming inquiry of the target", kTarget, Command(kTarget, "12000000C0")},
        {"list: naming inquiry of the next drive", 'F', Command('F', "12000000C0")},
        {"qualification inquiry", kTarget, Command(kTarget, "1200000060")},
        {"identification block read", kTarget, Command(kTarget, "3C")},
        {"notification off", kTarget, Notification(1), true},
        {"tray open", kTarget, Command(kTarget, "1B00000002")},
    };
    static const char* const kTries[] = {"tray try 1", "tray try 2", "tray try 3", "tray try 4",
                                         "tray try 5"};
    for (int k = 1; k <= 5; ++k) sites.push_back({kTries[k - 1], kTarget, PollAfter(trayOpen, k)});
    std::vector<Site> rest = {
        {"prepare", kTarget, Command(kTarget, "3B01")},
        {"transfer 1", kTarget, Command(kTarget, "3B06", 1)},
        {"transfer 17", kTarget, Command(kTarget, "3B06", 17)},
        {"transfer 128", kTarget, Command(kTarget, "3B06", 128)},
        {"commit", kTarget, Command(kTarget, "3B07")},
        {"progress poll", kTarget, PollAfter(commit, 2)},
        {"poll 1 after reset", kTarget, PollAfter(reset, 1)},
        {"poll 2 after reset", kTarget, PollAfter(reset, 2)},
        {"tray close", kTarget, Command(kTarget, "1B00000003")},
        {"confirmation inquiry", kTarget, Command(kTarget, "1200000060", 2)},
        {"confirmation read, not ready", kTarget, Command(kTarget, "3C", 2)},
        {"confirmation read", kTarget, Command(kTarget, "3C", 3)},
        {"notification on", kTarget, Notification(0), true},
    };
    sites.insert(sites.end(), rest.begin(), rest.end());
    return sites;
}

// --- expected outcomes ---
//
// Each cell is a few words: the outcome first, then what else is expected.
//   ok          "FW Updating Completed Sucessfully"; the dialog closes itself; the drive
//               has flashed the image and its tray is closed unless "open" follows
//   no-target   "There is no target drive."
//   #N          "Updating Failure #N." (#7: the drive did not confirm its new firmware)
//   n/a         the kind does not apply to the site (no cell is run)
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
    //  CHECK CONDITION        control call refused        cannot be opened   drive gone                          very slow  BUSY             TASK SET FULL    RES. CONFLICT    CC, no sense     CC, descriptor
    {{"no-target",             "no-target e1",             "no-target e1",    "no-target",                        "ok",      "no-target",     "no-target",     "no-target",     "no-target",     "no-target"}},  // naming, target
    {{"ok",                    "ok e1",                    "ok e1",           "ok",                               "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // naming, next drive
    {{"ok",                    "ok e1",                    "#1 e2",           "#1",                               "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // qualification inquiry
    {{"#1",                    "#1 e1",                    "ok quiet",        "#1 e1",                            "ok",      "#1",            "#1",            "#1",            "#1",            "#1"}},  // identification block
    {{"n/a",                   "ok quiet",                 "ok quiet",        "#2 e1 quiet",                      "ok",      "n/a",           "n/a",           "n/a",           "n/a",           "n/a"}},  // notification off
    {{"#2",                    "#2 e1",                    "ok",              "#2 e1 left-off",                   "ok",      "#2",            "#2",            "#2",            "#2",            "#2"}},  // tray open
    {{"ok",                    "ok e1",                    "ok",              "#3 e6 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // tray try 1
    {{"ok",                    "ok e1",                    "ok",              "#3 e5 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // tray try 2
    {{"ok",                    "ok e1",                    "ok",              "#3 e4 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // tray try 3
    {{"ok",                    "ok e1",                    "ok",              "#3 e3 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // tray try 4
    {{"ok",                    "ok e1",                    "ok",              "#3 e2 open left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // tray try 5
    {{"#3 open",               "#3 e1 open",               "ok",              "#3 e1 open left-off",              "ok",      "#3 open",       "#3 open",       "#3 open",       "#3 open",       "#3 open"}},  // prepare
    {{"#4 open dl0",           "#4 e1 open dl0",           "ok",              "#4 e1 open dl0 left-off",          "ok",      "#4 open dl0",   "#4 open dl0",   "#4 open dl0",   "#4 open dl0",   "#4 open dl0"}},  // transfer 1
    {{"#4 open dl16",          "#4 e1 open dl16",          "ok",              "#4 e1 open dl16 left-off",         "ok",      "#4 open dl16",  "#4 open dl16",  "#4 open dl16",  "#4 open dl16",  "#4 open dl16"}},  // transfer 17
    {{"#4 open dl127",         "#4 e1 open dl127",         "ok",              "#4 e1 open dl127 left-off",        "ok",      "#4 open dl127", "#4 open dl127", "#4 open dl127", "#4 open dl127", "#4 open dl127"}},  // transfer 128
    {{"#5 open dl128",         "#5 e1 open dl128",         "ok",              "#5 e1 open dl128 left-off",        "ok",      "#5 open dl128", "#5 open dl128", "#5 open dl128", "#5 open dl128", "#5 open dl128"}},  // commit
    {{"ok",                    "ok e1",                    "ok",              "#6 e3 open sent left-off",         "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // progress poll
    {{"ok",                    "ok e1",                    "ok",              "#7 e5 open sent left-off",         "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // poll 1 after reset
    {{"ok",                    "ok e1",                    "ok",              "#7 e4 open sent left-off",         "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // poll 2 after reset
    {{"ok open",               "ok e1 open",               "ok",              "#7 e3 open sent left-off",         "ok",      "ok open",       "ok open",       "ok open",       "ok open",       "ok open"}},  // tray close
    {{"ok",                    "ok e1",                    "ok",              "#7 e2 sent left-off",              "ok",      "ok",            "ok",            "ok",            "ok",            "ok"}},  // confirmation inquiry
    {{"#7 sent",               "#7 e1 sent",               "ok",              "#7 e1 sent left-off",              "#7 sent", "ok",            "ok",            "#7 sent",       "#7 sent",       "#7 sent"}},  // confirmation read, not ready
    {{"#7 sent",               "#7 e1 sent",               "ok",              "#7 e1 sent left-off",              "ok",      "ok",            "ok",            "#7 sent",       "#7 sent",       "#7 sent"}},  // confirmation read
    {{"n/a",                   "ok left-off",              "ok",              "ok left-off",                      "ok",      "n/a",           "n/a",           "n/a",           "n/a",           "n/a"}},  // notification on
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
            fault.senseKey = 0x04;  // HARDWARE ERROR, internal target failure
            fault.asc = 0x44;
            fault.ascq = 0x00;
            sim::AddFault(site.letter, fault);
            break;
        case kRefused:
            fault.action = sim::FaultAction::ControlFails;
            fault.error = 31;  // a device attached to the system is not functioning
            sim::AddFault(site.letter, fault);
            break;
        case kCannotOpen:
            sim::SetOpenRefused(site.letter, 5);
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
            fault.senseKey = 0x04;  // for descriptor sense: HARDWARE ERROR as above
            fault.asc = 0x44;
            fault.ascq = 0x00;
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

TEST(FaultMatrix, EveryKindAtEverySiteEndsAsTheSequenceLeavesIt) {
    RunResult reference = RunAttempt(0, [] {});
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(Shell().boxes.size(), 1u);
    ASSERT_EQ(Shell().boxes[0].text, "FW Updating Completed Sucessfully");

    std::vector<Site> sites = Sites();
    ASSERT_EQ(sites.size(), sizeof(kMatrix) / sizeof(kMatrix[0]));
    int cellsRun = 0, notApplicable = 0;
    for (size_t s = 0; s < sites.size(); ++s) {
        const Site& site = sites[s];
        size_t at = site.locate(reference.trace);
        // The fault goes in right after the event before the site (an open of the
        // device for the site, if any, comes after that).
        size_t previous = at;
        while (previous > 0 && !IsCommand(reference.trace[previous - 1]) &&
               !IsNotification(reference.trace[previous - 1])) {
            --previous;
        }
        ASSERT_GT(previous, 0u) << site.name;
        const std::string& line = reference.trace[at];
        size_t t = line.find("timeout=");
        uint32_t timeout = t == std::string::npos ? 0 : (uint32_t)std::stoul(line.substr(t + 8));

        for (int k = 0; k < kKindCount; ++k) {
            SCOPED_TRACE(std::string(site.name) + " / " + kKindNames[k] + " [" +
                         kMatrix[s].cells[k] + "]");
            Expect e = Parse(kMatrix[s].cells[k]);
            if (!e.applies) {
                ++notApplicable;
                continue;
            }
            RunResult faulted = RunAttempt(previous, [&] { Inject((Kind)k, site, timeout); });
            CheckOutcome(e, faulted);
            ++cellsRun;
        }
    }
    EXPECT_EQ(cellsRun + notApplicable, (int)sites.size() * kKindCount);
    std::printf("fault matrix: %zu sites x %d kinds = %d cells: %d run, %d not applicable\n",
                sites.size(), (int)kKindCount, (int)sites.size() * kKindCount, cellsRun,
                notApplicable);
}

}  // namespace

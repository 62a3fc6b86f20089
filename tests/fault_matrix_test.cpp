// Every fault kind the simulated drive can inject, at every point of an attempt
// where a drive or the system can fail, with the outcome the user and the drive
// are left with.
//
// The world, the sites and the kinds are the matrix's own (tests/support/fault_matrix.h);
// each cell repeats the fault-free run and injects its fault at its site.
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
#include "tests/support/headless/headless.h"
#include "tests/support/fault_matrix.h"
#include "tests/support/test_support.h"
#include "update/update.h"

namespace {

using namespace matrix;

// --- expected outcomes ---
//
// Each cell is a few words: the outcome first, then what else is expected.
//   ok          MessageText(kMessageUpdated); the dialog closes itself; the drive
//               has flashed the image and its tray is closed unless "open" follows
//   no-target   MessageText(kMessageNoTargetDrive)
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
    {{"ok",                    "ok e1",                    "ok",              "#6 e3 open sent left-off",         "ok",      "ok",            "ok",            "ok",            "ok",            "ok", "ok e1"}},  // reset report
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
        e.text = MessageText(kMessageUpdated);
    } else if (word == "no-target") {
        e.text = MessageText(kMessageNoTargetDrive);
        e.switchedOff = false;
    } else if (word.size() == 2 && word[0] == '#' && word[1] >= '1' && word[1] <= '7') {
        // "#N": Updating Failure #N., the ids of the failures in their order.
        e.text = MessageText(MessageId(kMessageFailureIdentify + (word[1] - '1')));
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

    // START and EXIT come back; success closes the dialog; the system may sleep again;
    // no handle is left open beyond the cached ones.
    EXPECT_EQ(OnlyAttemptNotOver(e.success), "");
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
        EXPECT_TRUE(p.ms == 1000 || p.ms == 500 || p.ms == 200 || p.ms == 100) << p.ms;
        if (p.ms == 1000)
            ++trayPauses;
    }
    EXPECT_LE(trayPauses, 5);
    EXPECT_LT(Shell().nowMs, 15u * 60 * 1000);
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
    *out << Sites().at(cell.site).name << " / " << kKinds[cell.kind].name;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
    return std::string(Sites().at(info.param.site).id) + "_" + kKinds[info.param.kind].id;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, EndsAsTheSequenceLeavesIt) {
    const RunResult& reference = Reference();
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.ownBoxes, std::vector<std::string>{MessageText(kMessageUpdated)});

    const Cell cell = GetParam();
    const Site& site = Sites().at(cell.site);
    const char* text = kMatrix[cell.site].cells[cell.kind];
    SCOPED_TRACE(std::string(site.name) + " / " + kKinds[cell.kind].name + " [" + text + "]");
    size_t previous = InjectionPoint(site);
    ASSERT_GT(previous, 0u);
    uint32_t timeout = SiteTimeout(site);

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
                ADD_FAILURE() << Sites()[s].name << " / " << kKinds[k].name << ": " << e.what();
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

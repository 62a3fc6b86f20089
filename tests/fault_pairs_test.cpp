// Every pair of fault matrix cells in one attempt: two faults at two sites, and one
// site's fault with a second fault at the next repetition of its command. Whatever the
// two do, an attempt keeps the update's promises:
//   - no commit unless all 128 chunks were accepted in order, since a prepare;
//   - success only with the whole image in the drive and the new firmware confirmed;
//   - every attempt ends on the virtual clock;
//   - every stop shows exactly one known text, and gives the buttons back;
//   - no handle is leaked.
// A run of the matrix's world takes a few milliseconds; the pairs are tens of
// thousands, so this test is built optimised (the host-release preset) and labelled
// "pairs" to run alone: ctest --preset host-release -L pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/support/fault_matrix.h"
#include "tests/support/test_support.h"
#include "update/update.h"

namespace {

using namespace matrix;

const std::set<std::string> kKnownTexts = {
    MessageText(kMessageUpdated),         MessageText(kMessageNoTargetDrive),
    MessageText(kMessageNotTargetDrive),  MessageText(kMessageUpToDate),
    MessageText(kMessageNoChangeNeeded),  MessageText(kMessageFailureIdentify),
    MessageText(kMessageFailureTrayOpen), MessageText(kMessageFailurePrepare),
    MessageText(kMessageFailureChunk),    MessageText(kMessageFailureCommit),
    MessageText(kMessageFailureFollow),   MessageText(kMessageFailureConfirm)};

// A trace line without its time, to find "the same event" in another run.
std::string Untimed(const std::string& line) {
    size_t t = line.find(" t=");
    if (t == std::string::npos)
        return line;
    size_t end = line.find(' ', t + 3);
    return line.substr(0, t) + (end == std::string::npos ? "" : line.substr(end));
}

// The command part of a trace line: letter and CDB ("cmd E cdb=3B06...").
std::string CommandKey(const std::string& line) {
    std::string untimed = Untimed(line);
    size_t space = untimed.find(' ', untimed.find("cdb="));
    return untimed.substr(0, space);
}

// An arm that fires right after the n-th line equal (untimed) to `line`.
Arm AfterOccurrence(const std::string& line, int n, std::function<void()> act) {
    auto seen = std::make_shared<int>(0);
    std::string wanted = Untimed(line);
    return {[=](const std::string& l) { return Untimed(l) == wanted && ++*seen == n; }, act};
}

// Where the second fault of a pair goes: right after the same event as in the fault-free
// run (the event before its site, by its untimed text and how often it came).
Arm ArmBeforeSite(const Site& site, std::function<void()> act) {
    const Trace& reference = Reference().trace;
    size_t at = InjectionPoint(site);
    const std::string& before = reference[at - 1];
    int n = 0;
    for (size_t i = 0; i < at; ++i) n += Untimed(reference[i]) == Untimed(before);
    return AfterOccurrence(before, n, act);
}

bool IsChunk(const sim::Command& c) {
    return c.cdb[0] == SCSI_OP_WRITE_BUFFER && c.cdb[1] == BUFFER_MODE_DATA;
}

bool Good(const sim::Command& c) {
    return c.error == 0 && c.status == SCSI_STATUS_GOOD;
}

// What broke a promise in the run just made, or "" when all held.
std::string Violation(const RunResult& run) {
    if (!run.error.empty())
        return run.error;
    if (run.ownBoxes.size() != 1)
        return std::to_string(run.ownBoxes.size()) + " texts of the attempt's own";
    const std::string& text = run.ownBoxes[0];
    if (kKnownTexts.count(text) == 0)
        return "unknown text \"" + text + "\"";

    bool prepared = false;
    uint32_t accepted = 0;
    for (const sim::Command& c : sim::Commands()) {
        if (c.letter != kTarget || c.cdb[0] != SCSI_OP_WRITE_BUFFER)
            continue;
        if (c.cdb[1] == BUFFER_MODE_PREPARE) {
            prepared = Good(c);
            accepted = 0;
        } else if (IsChunk(c)) {
            uint32_t offset = BigEndian24(c.cdb + 3);
            if (offset != accepted * FW_CHUNK_SIZE)
                return "chunk at " + std::to_string(offset) + " out of order";
            if (Good(c))
                ++accepted;
        } else if (c.cdb[1] == BUFFER_MODE_COMMIT) {
            if (!prepared || accepted != FW_IMAGE_SIZE / FW_CHUNK_SIZE)
                return "commit after " + std::to_string(accepted) + " accepted chunks";
        }
    }

    if (text == MessageText(kMessageUpdated)) {
        if (!(sim::FirmwareMemory(kTarget) == TestImage()))
            return "success without the image in the drive";
        // The confirmation: a good INQUIRY or identification block read after the tray close.
        bool closed = false, confirmed = false;
        for (const sim::Command& c : sim::Commands()) {
            if (c.letter != kTarget)
                continue;
            if (c.cdb[0] == SCSI_OP_START_STOP_UNIT && c.cdb[4] == kTrayClose)
                closed = true;
            else if (closed && Good(c) &&
                     (c.cdb[0] == SCSI_OP_INQUIRY || c.cdb[0] == SCSI_OP_READ_BUFFER))
                confirmed = true;
        }
        if (!confirmed)
            return "success without a confirmation";
    }

    // The buttons back once, the final close after a success alone, no handle leaked.
    std::string notOver = OnlyAttemptNotOver(text == MessageText(kMessageUpdated));
    if (!notOver.empty())
        return notOver;
    // The longest road: twenty minutes of following, the confirmation, the tray.
    if (Shell().nowMs > 40ull * 60 * 1000)
        return "took " + std::to_string(Shell().nowMs / 1000) + " s";
    return "";
}

struct Cell {
    size_t site;
    Kind kind;
};

// A notification switch carries no SCSI status and no answer to lose.
bool Applies(size_t site, int kind) {
    bool scsiOnly = kind == kCheckCondition || kind == kBusy || kind == kTaskSetFull ||
                    kind == kReservationConflict || kind == kNoSense || kind == kDescriptorSense ||
                    kind == kAnswerLost;
    return !(Sites()[site].notification && scsiOnly);
}

std::vector<Cell> Cells() {
    std::vector<Cell> cells;
    for (size_t s = 0; s < Sites().size(); ++s) {
        for (int k = 0; k < kKindCount; ++k) {
            if (Applies(s, k))
                cells.push_back({s, (Kind)k});
        }
    }
    return cells;
}

std::string Name(const Cell& c) {
    return std::string(Sites()[c.site].name) + " / " + kKinds[c.kind].name;
}

std::function<void()> InjectAt(const Cell& c, int opcode = -1, int mode = -1) {
    const Site& site = Sites()[c.site];
    uint32_t timeout = SiteTimeout(site);
    Kind kind = c.kind;
    return [&site, timeout, kind, opcode, mode] { Inject(kind, site, timeout, opcode, mode); };
}

TEST(FaultPairs, EveryPairOfCellsKeepsThePromisesOfAnAttempt) {
    ASSERT_EQ(Reference().error, "");
    const std::vector<Cell> cells = Cells();
    const auto start = std::chrono::steady_clock::now();
    int runs = 0, failures = 0;
    auto check = [&](const RunResult& run, const std::string& what) {
        ++runs;
        std::string violation = Violation(run);
        if (!violation.empty() && ++failures <= 20)
            ADD_FAILURE() << what << ": " << violation;
    };

    // Two sites: the first fault where the matrix puts it, the second right after the
    // event before its site, if the first leaves the attempt on that road.
    for (const Cell& a : cells) {
        size_t aAt = InjectionPoint(Sites()[a.site]);
        for (const Cell& b : cells) {
            if (InjectionPoint(Sites()[b.site]) <= aAt)
                continue;
            RunResult run = RunAttempt(
                {{[aAt](const std::string&) { return sim::Trace().size() == aAt; }, InjectAt(a)},
                 ArmBeforeSite(Sites()[b.site], InjectAt(b))});
            check(run, Name(a) + " + " + Name(b));
        }
    }

    // One site, and the next repetition of its command (the same opcode and mode).
    const Trace& reference = Reference().trace;
    for (const Cell& a : cells) {
        const Site& site = Sites()[a.site];
        size_t aAt = InjectionPoint(site);
        const std::string& own = reference[site.locate(reference)];
        for (int k = 0; k < kKindCount; ++k) {
            Cell b{a.site, (Kind)k};
            int opcode = -1, mode = -1;
            std::function<bool(const std::string&)> afterOwn;
            if (site.notification) {
                // The repetition of a switch is the other switch.
                afterOwn = [](const std::string& l) { return IsNotification(l); };
            } else {
                std::string key = CommandKey(own);
                size_t cdb = key.find("cdb=") + 4;
                opcode = std::stoi(key.substr(cdb, 2), nullptr, 16);
                if (opcode == SCSI_OP_WRITE_BUFFER || opcode == SCSI_OP_READ_BUFFER)
                    mode = std::stoi(key.substr(cdb + 2, 2), nullptr, 16);
                afterOwn = [key](const std::string& l) {
                    return IsCommand(l) && CommandKey(l) == key;
                };
            }
            if (!Applies(a.site, k))
                continue;
            // The second fault goes in at the first event of the site's kind after the
            // first fault's own.
            RunResult run = RunAttempt(
                {{[aAt](const std::string&) { return sim::Trace().size() == aAt; }, InjectAt(a)},
                 {[aAt, afterOwn](const std::string& l) {
                      return sim::Trace().size() > aAt && afterOwn(l);
                  },
                  InjectAt(b, opcode, mode)}});
            check(run, Name(a) + " + again " + kKinds[k].name);
        }
    }

    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fault pairs: %d runs of %zu cells in %.1f s, %d broke a promise\n", runs,
                cells.size(), seconds, failures);
    EXPECT_EQ(failures, 0);
}

}  // namespace

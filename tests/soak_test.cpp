// A thousand attempts back to back in one process against drives with seeded random
// faults, the way a user at a bad machine would press START again and again. The
// product's own state (cached handles, flags) carries over from one attempt to the
// next; only a successful attempt, which ends the program, starts a new run, where
// the system has closed the program's handles.
//
// UPDATER_SOAK_SEED=<n> replays another sequence of faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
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

constexpr int kAttempts = 1000;
constexpr char kTarget = 'E';
const char kLetters[] = {'D', 'E', 'F'};
const char* const kSuccess = MessageText(kMessageUpdated);

sim::Scenario SoakWorld() {
    sim::DriveSpec disk = Ordinary('C');
    disk.type = sim::LetterType::Fixed;
    sim::DriveSpec target;
    target.letter = kTarget;
    target.writeMs = 20000;
    target.wholeImageMs = 1000;
    sim::Scenario s;
    s.name = "soak";
    s.drives = {disk, Ordinary('D'), target, Ordinary('F')};
    return s;
}

// The test image with a revision that is not "E" (so the drive confirms its new
// firmware by its identification block), stamped with the attempt's number in every
// chunk so that a chunk left over from another attempt would show.
std::vector<uint8_t> AttemptImage(uint32_t attempt) {
    std::vector<uint8_t> image = TestImage();
    std::memcpy(&image[FW_INFO_OFFSET + 64], "S001", 4);
    for (uint32_t chunk = 0; chunk < FW_IMAGE_SIZE / FW_CHUNK_SIZE; ++chunk) {
        std::memcpy(&image[chunk * FW_CHUNK_SIZE + 4096], &attempt, sizeof attempt);
    }
    return image;
}

// The faults: the fault matrix's kinds, and one of the soak's own, a notification switch
// that the system refuses (the matrix's "control call refused" at a notification call).
// The seed draws one of them by its place in the matrix's list, with the soak's own
// drawn right after "very slow", so that a seed keeps drawing the faults it always drew.
constexpr int kNotificationRefusedDraw = matrix::kSlow + 1;
constexpr int kDraws = matrix::kKindCount + 1;

struct Plan {
    bool faulted = false;
    int draw = 0;
    matrix::Kind kind = matrix::kCheckCondition;
    bool atNotification = false;  // with kRefused: the notification switch is refused
    char letter = kTarget;
    size_t armAt = 0;  // trace length at which the fault goes in
    sim::Fault fault;
};

// The kind of a draw: the matrix's kind at its place, kRefused for the soak's own.
matrix::Kind DrawnKind(int draw) {
    if (draw == kNotificationRefusedDraw)
        return matrix::kRefused;
    return (matrix::Kind)(draw < kNotificationRefusedDraw ? draw : draw - 1);
}

const char* DrawName(int draw) {
    return draw == kNotificationRefusedDraw ? "notification refused"
                                            : matrix::kKinds[DrawnKind(draw)].name;
}

Plan MakePlan(std::mt19937& rng, size_t traceNow) {
    Plan plan;
    if (rng() % 4 == 0)
        return plan;  // a quarter of the attempts run without a fault
    plan.faulted = true;
    plan.draw = (int)(rng() % kDraws);
    plan.kind = DrawnKind(plan.draw);
    plan.atNotification = plan.draw == kNotificationRefusedDraw;
    plan.letter = rng() % 8 == 0 ? kLetters[rng() % 3] : kTarget;
    plan.armAt = traceNow + 1 + rng() % 220;  // an attempt has about 180 events
    sim::Fault& f = plan.fault;
    f.nth = 1;
    switch (plan.kind) {
        case matrix::kCheckCondition: {
            // Keys that none of the three conditions the update follows uses.
            static const uint8_t keys[] = {SENSE_KEY_MEDIUM_ERROR, SENSE_KEY_HARDWARE_ERROR,
                                           SENSE_KEY_ILLEGAL_REQUEST, SENSE_KEY_ABORTED_COMMAND};
            f.senseKey = keys[rng() % 4];
            f.asc = (uint8_t)rng();
            f.ascq = (uint8_t)rng();
            f.information = rng();
            break;
        }
        case matrix::kRefused:
            f.action = sim::FaultAction::ControlFails;
            if (plan.atNotification) {
                f.notification = true;
                f.error = SYS_ERROR_NOT_SUPPORTED;
            } else {
                f.error = rng() % 2 ? SYS_ERROR_GEN_FAILURE : SYS_ERROR_DEVICE_NOT_CONNECTED;
            }
            break;
        case matrix::kSlow:
            f.action = sim::FaultAction::Slow;
            f.extraMs = rng() % 4500;  // within the shortest time-out of the attempt
            break;
        case matrix::kBusy:
        case matrix::kTaskSetFull:
            f.action =
                plan.kind == matrix::kBusy ? sim::FaultAction::Busy : sim::FaultAction::TaskSetFull;
            if (rng() % 3 == 0) {
                // A drive that answers every poll after commit so, until the stall limit.
                f.opcode = SCSI_OP_TEST_UNIT_READY;
                f.afterCommit = true;
                f.nth = 0;
            }
            break;
        case matrix::kReservationConflict:
            f.action = sim::FaultAction::ReservationConflict;
            break;
        case matrix::kAnswerLost:
            f.action = sim::FaultAction::AnswerLost;
            f.error = rng() % 2 ? SYS_ERROR_SEM_TIMEOUT : SYS_ERROR_GEN_FAILURE;
            if (plan.armAt % 3 == 0) {
                // The one answer that carries the drive's reset report (drawn without
                // another number, so that a seed keeps drawing the faults it drew).
                f.opcode = SCSI_OP_TEST_UNIT_READY;
                f.resetReportOnly = true;
            }
            break;
        case matrix::kNoSense:
            f.action = sim::FaultAction::CheckConditionNoSense;
            break;
        case matrix::kDescriptorSense:
            f.action = sim::FaultAction::DescriptorSense;
            f.senseKey = (uint8_t)rng();
            f.asc = (uint8_t)rng();
            f.ascq = (uint8_t)rng();
            f.information = rng();
            break;
        case matrix::kCannotOpen:
        case matrix::kGone:
            break;  // not a fault of the drive's answers (Inject)
        case matrix::kKindCount:
            break;
    }
    return plan;
}

void Inject(const Plan& plan) {
    switch (plan.kind) {
        case matrix::kCannotOpen:
            sim::SetOpenRefused(plan.letter, SYS_ERROR_ACCESS_DENIED);
            break;
        case matrix::kGone:
            sim::SetPresent(plan.letter, false);
            break;
        case matrix::kCheckCondition:
        case matrix::kRefused:
        case matrix::kSlow:
        case matrix::kBusy:
        case matrix::kTaskSetFull:
        case matrix::kReservationConflict:
        case matrix::kNoSense:
        case matrix::kDescriptorSense:
        case matrix::kAnswerLost:
        case matrix::kKindCount:
            sim::AddFault(plan.letter, plan.fault);
            break;
    }
}

// The world as the user finds it before the next START: every drive plugged in,
// every fault gone.
void RepairWorld() {
    for (char letter : kLetters) {
        sim::SetPresent(letter, true);
        sim::SetOpenRefused(letter, 0);
        sim::ClearFaults(letter);
    }
}

int OpenHandlesOfKind(bool passThrough) {
    int n = 0;
    for (char letter : {'C', 'D', 'E', 'F'}) {
        sim::DriveState s = sim::State(letter);
        n += passThrough ? s.openPassThrough : s.openAttributes;
    }
    return n;
}

uint32_t Seed() {
    const char* text = std::getenv("UPDATER_SOAK_SEED");
    return text != nullptr ? (uint32_t)std::strtoul(text, nullptr, 10) : 20261216u;
}

TEST(Soak, ThousandAttemptsWithRandomFaultsLeakNothingAndLoseNoFirmware) {
    const uint32_t seed = Seed();
    std::mt19937 rng(seed);
    LoadWorld(SoakWorld());

    std::map<std::string, int> outcomes;
    int faultsInjected[kDraws] = {};
    int cleanAttempts = 0, runs = 0, attemptsRun = 0;
    bool newRun = true;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", seed " + std::to_string(seed));
        if (newRun) {
            // The program starts again: the system closed the old one's handles.
            ReleaseDriveHandles();
            ClearShellRecords();
            InitDriveList();
            newRun = false;
            ++runs;
        }
        ClearShellRecords();
        std::vector<uint8_t> image = AttemptImage((uint32_t)attempt);
        Shell().firmware = image.data();
        Shell().firmwareSize = (uint32_t)image.size();
        headless::RecordFirmwareDigest();

        const size_t traceStart = sim::Trace().size();
        Plan plan = MakePlan(rng, traceStart);
        bool injected = false;
        RunawayGuard guard;
        sim::SetTraceObserver([&](const std::string&) {
            if (plan.faulted && !injected && sim::Trace().size() == plan.armAt) {
                injected = true;
                Inject(plan);
            }
            guard.Check();
        });

        // A drive that is not writing goes back on its old firmware (as if to the
        // service depot), so that every attempt has something to do.
        if (!sim::State(kTarget).writing)
            sim::RestoreFactoryFirmware(kTarget);
        sim::DriveState before = sim::State(kTarget);
        // The soak's world has one target drive, so the first entry that names a target
        // is also the last.
        ASSERT_LE(TargetEntries().size(), 1u);
        try {
            StartOnFirstTarget();
        } catch (const std::exception& e) {
            sim::SetTraceObserver(nullptr);
            FAIL() << e.what() << " (" << DrawName(plan.draw) << ", injected " << injected << ")";
        }
        sim::SetTraceObserver(nullptr);
        if (injected) {
            ++faultsInjected[plan.draw];
        }
        ++attemptsRun;

        const std::vector<std::string> ownBoxes = OwnBoxes();
        const std::string outcome = ownBoxes.empty() ? "" : ownBoxes.back();
        ++outcomes[outcome];

        // The attempt is over and the next one starts from a clean state: the buttons
        // back, the dialog closed after a success alone (the records hold this attempt).
        EXPECT_EQ(OnlyAttemptNotOver(outcome == kSuccess), "");
        // One pass-through handle and one notification handle at most.
        EXPECT_LE(OpenHandlesOfKind(true), 1);
        EXPECT_LE(OpenHandlesOfKind(false), 1);

        // Following the drive gives up only after three polls that could not reach it
        // (each with an executor box) or three minutes after the commit at the least.
        if (outcome == MessageText(kMessageFailureFollow)) {
            int executorBoxes = 0;
            uint64_t givenUpAt = 0;
            for (const auto& b : Shell().boxes) {
                executorBoxes += b.caption == "ERROR";
                if (b.caption != "ERROR")
                    givenUpAt = b.timeMs;
            }
            uint64_t commitAt = 0;
            for (const auto& c : sim::Commands()) {
                if (c.cdb[0] == SCSI_OP_WRITE_BUFFER && c.cdb[1] == BUFFER_MODE_COMMIT)
                    commitAt = c.timeMs;
            }
            EXPECT_TRUE(executorBoxes >= 3 || givenUpAt - commitAt >= 180000)
                << executorBoxes << " executor boxes, " << givenUpAt - commitAt
                << " ms after the commit";
        }

        sim::DriveState after = sim::State(kTarget);
        if (outcome == kSuccess) {
            // Delivered whole: the drive runs exactly the image of this attempt.
            EXPECT_TRUE(sim::ReceivedImage(kTarget) == image);
            EXPECT_TRUE(sim::FirmwareMemory(kTarget) == image);
            EXPECT_GT(after.flashCount, before.flashCount);
        }
        // With no fault, a drive that is idle when START is pressed is flashed,
        // whatever earlier attempts left behind.
        if (!injected && !before.writing && !before.resetPending) {
            ++cleanAttempts;
            EXPECT_EQ(outcome, kSuccess);
        }
        if (HasFatalFailure() || ::testing::Test::HasFailure())
            break;

        RepairWorld();
        // A success ends the program; "no target" makes the user start it again.
        newRun = outcome == kSuccess || outcome == MessageText(kMessageNoTargetDrive);
        // The user takes a moment before pressing START again.
        headless::Advance(5000);
    }

    std::printf(
        "soak: %d attempts in %d program runs (seed %u), %d without a fault on an idle drive\n",
        attemptsRun, runs, seed, cleanAttempts);
    for (int d = 0; d < kDraws; ++d)
        std::printf("  fault %-34s %d\n", DrawName(d), faultsInjected[d]);
    for (const auto& o : outcomes) std::printf("  %-45s %d\n", o.first.c_str(), o.second);
    EXPECT_EQ(attemptsRun, kAttempts);
    // The mix is what makes the soak worth running: many successes and many stops.
    EXPECT_GE(outcomes[kSuccess], 200);
    EXPECT_GE(attemptsRun - outcomes[kSuccess], 200);
}

}  // namespace

// The fault matrix's world: the drives, the points of an attempt where a drive or the
// system can fail (sites), the kinds of fault, and runs of an attempt with faults armed
// at points of its trace. Shared by the matrix (one fault a run) and the pairs test
// (two faults a run); the soak draws its faults from the same kinds.
//
// The world: C: a fixed disk, D: an ordinary DVD drive, E: the target drive (it
// answers every tray try with GOOD, so all five tries are made), F: another ordinary
// DVD drive. The user picks the target's entry and presses START. A fault-free run
// gives the order of events; a fault goes in right after the event before its site,
// so the run is the same as the fault-free one up to there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace matrix {

constexpr char kTarget = 'E';
extern const char kDriveLetters[4];

sim::Scenario MatrixWorld();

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
// Each kind as the table and the messages name it, as the names of the cases show
// it, and the simulated drive's fault for the kinds where the drive answers the
// site's command without running it (ignored for the others).
struct KindInfo {
    Kind kind;
    const char* name;
    const char* id;
    sim::FaultAction answer;
};
constexpr KindInfo kKinds[] = {
    {kCheckCondition, "CHECK CONDITION", "CheckCondition", sim::FaultAction::CheckCondition},
    {kRefused, "control call refused", "Refused", sim::FaultAction::ControlFails},
    {kCannotOpen, "cannot be opened", "CannotOpen", sim::FaultAction::ControlFails},
    {kGone, "drive gone", "Gone", sim::FaultAction::Unreachable},
    {kSlow, "very slow", "Slow", sim::FaultAction::Slow},
    {kBusy, "BUSY", "Busy", sim::FaultAction::Busy},
    {kTaskSetFull, "TASK SET FULL", "TaskSetFull", sim::FaultAction::TaskSetFull},
    {kReservationConflict, "RESERVATION CONFLICT", "ReservationConflict",
     sim::FaultAction::ReservationConflict},
    {kNoSense, "CHECK CONDITION, no sense", "NoSense", sim::FaultAction::CheckConditionNoSense},
    {kDescriptorSense, "CHECK CONDITION, descriptor sense", "DescriptorSense",
     sim::FaultAction::DescriptorSense},
    {kAnswerLost, "carried out, answer lost", "AnswerLost", sim::FaultAction::AnswerLost},
};
constexpr bool KindsInOrder() {
    for (int i = 0; i < kKindCount; ++i) {
        if (kKinds[i].kind != i)
            return false;
    }
    return true;
}
static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == kKindCount && KindsInOrder(),
              "one entry for every kind, in the order of Kind");

using Trace = std::vector<std::string>;

bool IsCommand(const std::string& line);
bool IsNotification(const std::string& line);

struct Site {
    const char* name;
    const char* id;  // in the names of the cases
    char letter;
    // Index of the site's own event in a fault-free trace.
    std::function<size_t(const Trace&)> locate;
    bool notification = false;  // a notification switch rather than a SCSI command
};
const std::vector<Site>& Sites();

// Puts a fault of `kind` in for the next event at the site's drive (or, with an opcode,
// and a mode for the buffer commands, the next such command). timeoutSeconds: the
// site's command time-out (a slow answer stays within it).
void Inject(Kind kind, const Site& site, uint32_t timeoutSeconds, int opcode = -1, int mode = -1);

struct RunResult {
    Trace trace;
    size_t boxAt = 0;  // trace length when the attempt's own box was shown
    std::string error;
    std::vector<std::string> ownBoxes;  // texts of the attempt's own boxes
};

// Something to do once during a run: `act` runs right after the trace line that `at`
// accepts (each line is offered to `at` until it has accepted one).
struct Arm {
    std::function<bool(const std::string& line)> at;
    std::function<void()> act;
};

// List building and START in a fresh matrix world, with the arms. A run that does
// not end is stopped, with run.error saying so.
RunResult RunAttempt(std::vector<Arm> arms);
// The same with one arm that runs when the trace reaches `armAt` lines.
RunResult RunAttempt(size_t armAt, const std::function<void()>& arm);

// The fault-free run that the sites are found in: once per process.
const RunResult& Reference();

// Where a site's fault goes in the fault-free run: right after the event before the
// site (an open of the device for the site, if any, comes after that). The number of
// trace lines up to that point.
size_t InjectionPoint(const Site& site);
// The site's command time-out in seconds (0 for a notification switch).
uint32_t SiteTimeout(const Site& site);

}  // namespace matrix

// Named scenarios: which letters exist, which drives sit behind them and what they do.
// Every scenario has the system disk at C:.
#include "sim/sim.h"

namespace sim {
namespace {

// Scenarios are plain data: building one sets drive fields and queues faults, and nothing is
// simulated until it is loaded. All() assembles the whole list from the two drive builders, and
// both lookups at the end call it afresh, so a caller's changes to a scenario never reach the next
// lookup. Faults answer before the drive's firmware sees the command, while changed spec fields
// steer the firmware itself.
constexpr uint8_t kOpStartStopUnit = 0x1B;
constexpr uint8_t kOpWriteBuffer = 0x3B;
constexpr uint8_t kOpReadBuffer = 0x3C;
constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

DriveSpec SystemDisk() {
    DriveSpec spec = OrdinaryDrive('C', LetterType::Fixed);
    spec.vendor = "ATA";
    spec.product = "NVME SSD 512G";
    spec.revision = "2B0Q";
    return spec;
}

// Inside this unnamed namespace this version hides the one sim.h declares; the fault's information
// field stays 0.
Fault CheckConditionOn(int opcode, int mode, int nth, uint8_t key, uint8_t asc, uint8_t ascq) {
    Fault fault;
    fault.opcode = opcode;
    fault.mode = mode;
    fault.nth = nth;
    fault.action = FaultAction::CheckCondition;
    fault.senseKey = key;
    fault.asc = asc;
    fault.ascq = ascq;
    return fault;
}

// The system disk is always entry 0 of drives, so optical drives start at entry 1.
Scenario Make(const std::string& name, std::vector<DriveSpec> optical) {
    Scenario scenario;
    scenario.name = name;
    scenario.drives.push_back(SystemDisk());
    for (DriveSpec& spec : optical) scenario.drives.push_back(spec);
    return scenario;
}

// A scenario with the target at D: changed by `change`.
template <typename Change>
Scenario TargetAtD(const std::string& name, Change change) {
    DriveSpec target = TargetDrive('D');
    change(target);
    return Make(name, {target});
}

std::vector<Scenario> All() {
    std::vector<Scenario> all;
    all.push_back(Make("default", {OrdinaryDrive('D'), TargetDrive('E')}));
    all.push_back(Make("no-drives", {}));
    // Same drives as default; the tests leave entry 0, the ordinary drive, selected.
    all.push_back(Make("not-target-selected", {OrdinaryDrive('D'), TargetDrive('E')}));
    all.push_back(Make("target-only", {TargetDrive('D')}));
    all.push_back(TargetAtD("up-to-date-revision", [](DriveSpec& d) { d.revision = "E105"; }));
    // Only the identification block in firmware memory changes; INQUIRY answers exactly as for the
    // default target.
    all.push_back(TargetAtD("up-to-date-family", [](DriveSpec& d) { d.familyCode = "RT5"; }));
    all.push_back(TargetAtD("other-family", [](DriveSpec& d) { d.familyCode = "RT4"; }));
    all.push_back(TargetAtD("read-buffer-fails", [](DriveSpec& d) {
        d.faults.push_back(CheckConditionOn(kOpReadBuffer, -1, 0, 0x04, 0x44, 0x00));
    }));
    all.push_back(TargetAtD("tray-fails", [](DriveSpec& d) {
        // The drive refuses to eject: medium removal prevented.
        Fault fault = CheckConditionOn(kOpStartStopUnit, -1, 0, 0x05, 0x53, 0x02);
        d.faults.push_back(fault);
    }));
    all.push_back(TargetAtD("no-tray-report", [](DriveSpec& d) { d.reportsTrayOpen = false; }));
    all.push_back(TargetAtD("prepare-fails", [](DriveSpec& d) {
        d.faults.push_back(CheckConditionOn(kOpWriteBuffer, 1, 0, 0x05, 0x24, 0x00));
    }));
    all.push_back(TargetAtD("chunk17-fails", [](DriveSpec& d) {
        // Matches count from 1: 16 such commands pass, the 17th fails, and a resend is match 18,
        // which goes through.
        d.faults.push_back(CheckConditionOn(kOpWriteBuffer, 6, 17, 0x04, 0x44, 0x00));
    }));
    all.push_back(TargetAtD("commit-fails", [](DriveSpec& d) {
        d.faults.push_back(CheckConditionOn(kOpWriteBuffer, 7, 0, 0x04, 0x44, 0x00));
    }));
    // The drive stays in its writing state for good, reporting the full image size once writeMs
    // has passed.
    all.push_back(TargetAtD("never-resets", [](DriveSpec& d) { d.resets = false; }));
    // What a drive can say after its reset: still its old firmware; a few NOT READY
    // answers while it starts the new one; never ready again.
    all.push_back(TargetAtD("keeps-old-firmware", [](DriveSpec& d) { d.keepsOldFirmware = true; }));
    // Once the reset report has been given, three READ BUFFER commands are answered not ready and
    // the fourth returns data.
    all.push_back(TargetAtD("slow-to-start", [](DriveSpec& d) { d.startupReads = 3; }));
    // Only a positive count is decremented, so -1 never runs out.
    all.push_back(TargetAtD("never-starts", [](DriveSpec& d) { d.startupReads = -1; }));
    all.push_back(TargetAtD("unreachable-after-commit", [](DriveSpec& d) {
        Fault fault;
        fault.opcode = kOpTestUnitReady;
        fault.nth = 1;
        fault.action = FaultAction::Unreachable;
        fault.error = kErrorDeviceNotConnected;
        // Polls sent before the commit are not counted, so nth = 1 means the first one after it.
        // From then on every command fails with the same error.
        fault.afterCommit = true;
        d.faults.push_back(fault);
    }));
    all.push_back(TargetAtD("open-denied", [](DriveSpec& d) {
        d.openFails = true;
        d.openError = kErrorAccessDenied;
    }));
    return all;
}

}  // namespace

// The target is DriveSpec's defaults, so changing a default there changes every scenario built on
// it.
DriveSpec TargetDrive(char letter) {
    DriveSpec spec;
    spec.letter = letter;
    return spec;
}

DriveSpec OrdinaryDrive(char letter, LetterType type) {
    DriveSpec spec;
    spec.letter = letter;
    spec.type = type;
    spec.vendor = "ASTRAL";
    spec.product = "DVD-RW DR8S";
    spec.revision = "1.02";
    spec.familyCode = "";
    // Makes the drive reject READ BUFFER and WRITE BUFFER as unknown opcodes.
    spec.ordinary = true;
    return spec;
}

std::vector<std::string> ScenarioNames() {
    std::vector<std::string> names;
    for (const Scenario& s : All()) names.push_back(s.name);
    return names;
}

// Names must match exactly; when none does, *out is left untouched.
bool FindScenario(const std::string& name, Scenario* out) {
    for (Scenario& s : All()) {
        if (s.name == name) {
            if (out)
                *out = s;
            return true;
        }
    }
    return false;
}

}  // namespace sim

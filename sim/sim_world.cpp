// The simulated world: the drives behind the letters, the clock, the trace and
// the inspection calls that tests use.
#include <cctype>
#include <cstdio>
#include <map>

#include "sim/sim_internal.h"

namespace sim {
namespace detail {
namespace {

// Holds the one shared state of the simulation and the functions that change or inspect it. The
// device calls reach it to find drives, read and advance the clock, and log traces and commands,
// while tests load a scenario, alter drives and read the results. Load replaces the drives and
// empties the logs but keeps the clock and the trace file. Drives do not follow the clock by
// themselves, so functions here that need a drive's current state bring it up to date first.
struct World {
    std::map<char, Drive> drives;
    std::vector<std::string> trace;
    std::vector<Command> commands;
    std::function<uint64_t()> now;
    std::function<void(uint32_t)> advance;
    uint64_t counterMs = 0;   // the clock until SetClock is called
    uint64_t modelledMs = 0;  // time let pass for commands since Load
    FILE* traceFile = nullptr;
    std::function<void(const std::string&)> observer;
};

World& TheWorld() {
    static World world;
    return world;
}

char Upper(char letter) {
    return char(std::toupper(static_cast<unsigned char>(letter)));
}

}  // namespace

// Accepts either case. The pointer stays valid while other letters are added, since map nodes do
// not move, but Load invalidates it.
Drive* FindDrive(char letter) {
    auto& drives = TheWorld().drives;
    auto it = drives.find(Upper(letter));
    return it == drives.end() ? nullptr : &it->second;
}

uint64_t Now() {
    World& w = TheWorld();
    return w.now ? w.now() : w.counterMs;
}

// modelledMs grows under either clock, while counterMs stands still as long as a supplied clock is
// in use.
void Advance(uint32_t ms) {
    World& w = TheWorld();
    w.modelledMs += ms;
    if (w.advance) {
        w.advance(ms);
    } else {
        w.counterMs += ms;
    }
}

void AddTrace(const std::string& line) {
    World& w = TheWorld();
    w.trace.push_back(line);
    if (w.traceFile) {
        std::fprintf(w.traceFile, "%s\n", line.c_str());
        // Flushed line by line, so the file is complete up to the last trace if the process dies.
        std::fflush(w.traceFile);
    }
    // Called last, so the observer already finds the line in Trace().
    if (w.observer)
        w.observer(line);
}

void AddCommand(const Command& command) {
    TheWorld().commands.push_back(command);
}

}  // namespace detail

using detail::Drive;
using detail::FindDrive;
using detail::TheWorld;
using detail::World;

// Handles go first, because their entries refer to drives by letter and would otherwise meet the
// new scenario's drives.
void Load(const Scenario& scenario) {
    World& w = TheWorld();
    detail::ForgetHandles();
    w.drives.clear();
    w.trace.clear();
    w.commands.clear();
    // An observer has to be set after Load, which drops the previous one.
    w.observer = nullptr;
    w.modelledMs = 0;
    for (const DriveSpec& spec : scenario.drives) {
        DriveSpec upper = spec;
        upper.letter = detail::Upper(spec.letter);
        // Letters are unified first, so 'd' and 'D' in one scenario share a single entry,
        // initialised twice.
        detail::InitDrive(w.drives[upper.letter], upper);
    }
}

void SetClock(std::function<uint64_t()> now, std::function<void(uint32_t)> advance) {
    World& w = TheWorld();
    // Both functions or neither: with just one given, the built-in counter takes over and
    // continues from its old value.
    if (now && advance) {
        w.now = std::move(now);
        w.advance = std::move(advance);
    } else {
        w.now = nullptr;
        w.advance = nullptr;
    }
}

uint64_t ModelledMs() {
    return TheWorld().modelledMs;
}

const std::vector<std::string>& Trace() {
    return TheWorld().trace;
}

// An empty path just ends file tracing. Files are opened for appending, and if that fails
// traceFile stays null and the trace lives in memory alone.
void SetTraceFile(const std::string& path) {
    World& w = TheWorld();
    if (w.traceFile) {
        std::fclose(w.traceFile);
        w.traceFile = nullptr;
    }
    if (!path.empty())
        w.traceFile = std::fopen(path.c_str(), "a");
}

const std::vector<Command>& Commands() {
    return TheWorld().commands;
}

// An unknown letter yields an empty state. For a known one this is more than a read: UpdateDrive
// may complete a write that is due and reset the drive.
DriveState State(char letter) {
    DriveState state{};
    Drive* drive = FindDrive(letter);
    if (!drive)
        return state;
    detail::UpdateDrive(*drive, detail::Now());
    state.trayOpen = drive->trayOpen;
    state.inDownload = drive->inDownload;
    state.chunksReceived = drive->chunks;
    state.writing = drive->writing;
    state.flashCount = drive->flashCount;
    state.openPassThrough = drive->openPassThrough;
    state.openAttributes = drive->openAttributes;
    state.mcnBytes = drive->mcnBytes;
    state.revision = drive->revision;
    state.present = drive->present;
    state.resetPending = drive->unitAttention;
    return state;
}

const std::vector<uint8_t>& ReceivedImage(char letter) {
    // Static, because the function returns a reference that must outlive the call.
    static const std::vector<uint8_t> none;
    Drive* drive = FindDrive(letter);
    return drive ? drive->received : none;
}

const std::vector<uint8_t>& FirmwareMemory(char letter) {
    static const std::vector<uint8_t> none;
    Drive* drive = FindDrive(letter);
    if (!drive)
        return none;
    detail::UpdateDrive(*drive, detail::Now());
    return drive->memory;
}

// Creates the drive if the letter is unknown. A real change of type raises the generation and so
// cuts off open handles; setting the same type again leaves them working.
void SetLetterType(char letter, LetterType type) {
    Drive* drive = FindDrive(letter);
    if (!drive) {
        char upper = detail::Upper(letter);
        detail::InitDrive(TheWorld().drives[upper], OrdinaryDrive(upper, type));
        return;
    }
    if (drive->spec.type == type)
        return;
    drive->spec.type = type;
    ++drive->generation;
}

// The generation rises on leaving, not on return, so handles opened before the absence stay dead
// afterwards while new ones work.
void SetPresent(char letter, bool present) {
    Drive* drive = FindDrive(letter);
    if (!drive || drive->present == present)
        return;
    drive->present = present;
    if (!present)
        ++drive->generation;
}

void AddFault(char letter, const Fault& fault) {
    Drive* drive = FindDrive(letter);
    if (!drive)
        return;
    drive->spec.faults.push_back(fault);
    // faultMatches runs parallel to spec.faults, one counter per fault at the same index, so both
    // lists must grow and be cleared together.
    drive->faultMatches.push_back(0);
}

void ClearFaults(char letter) {
    Drive* drive = FindDrive(letter);
    if (!drive)
        return;
    drive->spec.faults.clear();
    drive->faultMatches.clear();
}

void SetOpenRefused(char letter, uint32_t error) {
    Drive* drive = FindDrive(letter);
    if (!drive)
        return;
    // Error 0 lifts the refusal again.
    drive->spec.openFails = error != 0;
    drive->spec.openError = error;
}

void RestoreFactoryFirmware(char letter) {
    Drive* drive = FindDrive(letter);
    if (!drive)
        return;
    // A write that has already finished is settled first, so that its reset does not come after
    // the restore.
    detail::UpdateDrive(*drive, detail::Now());
    detail::LoadFactoryFirmware(*drive);
}

void SetTraceObserver(std::function<void(const std::string& line)> observer) {
    TheWorld().observer = std::move(observer);
}

int OpenHandles() {
    return detail::CountHandles();
}

}  // namespace sim

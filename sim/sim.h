// Simulated drives behind the device half of the platform seam (platform/device.h).
// The simulator decodes the request blocks that drive access hands to
// DeviceControl exactly as the system would, answers as the drive's firmware
// would, keeps a trace of every event and lets tests inject faults.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// What the system reports for a drive letter.
enum class LetterType { Optical, Fixed, Removable, Network };

enum class FaultAction {
    CheckCondition,  // command completes with CHECK CONDITION and the given sense
    ControlFails,    // the control call itself fails with the given error code
    Unreachable,     // like ControlFails, and every later command as well (drive gone)
    Slow,            // the command succeeds as usual but costs extra virtual time
};

// One injected fault. It applies to commands whose opcode equals `opcode`
// (any opcode when -1) and, for WRITE BUFFER/READ BUFFER, whose mode equals `mode`
// (any when -1); `nth` counts matching commands from 1 (0: every match).
struct Fault {
    int opcode = -1;
    int mode = -1;
    int nth = 0;
    FaultAction action = FaultAction::CheckCondition;
    uint8_t senseKey = 0x05, asc = 0x24, ascq = 0x00;  // for CheckCondition
    uint32_t error = 31;                                 // for ControlFails / Unreachable
    uint32_t extraMs = 0;                                // for Slow
};

struct DriveSpec {
    char letter = 'D';
    LetterType type = LetterType::Optical;
    // Identity, padded with blanks to 8 / 16 / 4 characters by the simulator.
    std::string vendor = "VORN";
    std::string product = "KR-52T7Q-X";
    std::string revision = "D110";
    // Firmware memory: identification block family code at 0x1EC000 + 70.
    std::string familyCode = "RT6";
    // Number of INQUIRY bytes the drive returns at most (96 = full standard data).
    uint32_t inquiryLength = 96;
    bool ordinary = false;          // an ordinary drive: no download protocol
    bool openFails = false;         // the device cannot be opened
    uint32_t openError = 5;         // error code for a failed open
    bool mcnFails = false;          // media change notification control fails
    bool reportsTrayOpen = true;    // TEST UNIT READY after opening gives 02/3A/02
    bool resets = true;             // after the write, the drive resets (29/00 once)
    uint32_t writeMs = 12000;       // how long writing the image takes after commit
    std::vector<Fault> faults;
};

struct Scenario {
    std::string name;
    std::vector<DriveSpec> drives;
};

// Named scenarios for the demo build and the tests; nullptr-like empty name when unknown.
std::vector<std::string> ScenarioNames();
bool FindScenario(const std::string& name, Scenario* out);

// Replaces all drives with the scenario's; clears the trace and open handles.
void Load(const Scenario& scenario);

// Time source: `now` gives milliseconds, `advance` lets modelled command time
// pass. Host tests pass the virtual clock; the demo passes the real clock and Sleep.
void SetClock(std::function<uint64_t()> now, std::function<void(uint32_t)> advance);

// One line per event: "open D passthrough", "close D", "mcn D 1",
// "cmd t=<ms> D cdb=<24 hex> dir=in|out len=<n> timeout=<s> status=<hh>[ sense=<k>/<asc>/<ascq>]".
const std::vector<std::string>& Trace();
// Also append each trace line to this file (empty: none).
void SetTraceFile(const std::string& path);

// Decoded command record for tests.
struct Command {
    char letter;
    uint8_t cdb[12];
    bool dataIn;
    uint32_t length;
    uint32_t timeout;
    uint64_t timeMs;
    uint8_t status;
    uint8_t senseKey, asc, ascq;
};
const std::vector<Command>& Commands();

// State of the drive at a letter, for tests.
struct DriveState {
    bool trayOpen;
    bool inDownload;          // after a good prepare, until commit or reset
    uint32_t chunksReceived;  // in-order chunks of the current download
    bool writing;             // after commit, until reset
    uint32_t flashCount;      // completed flashes
    int openPassThrough;      // handles open now
    int openAttributes;
    std::vector<uint8_t> mcnBytes;  // notification bytes received, in order
};
DriveState State(char letter);
// The image the drive received in its last complete download (empty if none).
const std::vector<uint8_t>& ReceivedImage(char letter);
// The drive's firmware memory (2 MiB).
const std::vector<uint8_t>& FirmwareMemory(char letter);
// Changes what the system reports for a letter, e.g. a drive that vanishes.
void SetLetterType(char letter, LetterType type);
void AddFault(char letter, const Fault& fault);
// Number of device handles open now, all drives.
int OpenHandles();

}  // namespace sim

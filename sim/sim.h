// Simulated drives behind the device half of the platform seam (platform/device.h).
// The simulator decodes the request blocks that drive access hands to
// DeviceControl exactly as the system would, answers as the drive's firmware
// would, keeps a trace of every event and lets tests inject faults.
//
// What the simulated system does: "D:\" is optical when a drive of type Optical is
// present at D:. "\\.\D:" opens for any present letter (2 when there is none; the
// drive's openError when it refuses opens). Only optical drives answer SCSI: control
// calls on a handle of any other type fail with 50 (not supported). Pass-through needs
// a read/write handle (5 on an attributes-only handle); notification control works on
// either. Malformed request blocks fail with 87, unknown or closed handles with 6,
// unknown control codes with 1.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drive/protocol.h"
#include "platform/device.h"

namespace sim {

// What the system reports for a drive letter.
enum class LetterType { Optical, Fixed, Removable, Network };

enum class FaultAction {
    CheckCondition,  // command completes with CHECK CONDITION and the given sense
    ControlFails,    // the control call itself fails with the given error code
    Unreachable,     // like ControlFails, and every later command as well (drive gone)
    Slow,            // the command succeeds as usual but costs extra virtual time
    // The drive answers the command without running it, with a status other than GOOD:
    Busy,                   // BUSY (08h), no sense data: asked again later, it may take it
    TaskSetFull,            // TASK SET FULL (28h), no sense data
    ReservationConflict,    // RESERVATION CONFLICT (18h), no sense data
    CheckConditionNoSense,  // CHECK CONDITION with no sense data returned
    DescriptorSense,        // CHECK CONDITION with the given sense in descriptor format (72h)
    // The drive carries the command out as usual, then its answer is lost on the way
    // back (a time-out, a bus reset): the control call fails with the given error.
    AnswerLost,
};

// One injected fault. It applies to commands whose opcode equals `opcode`
// (any opcode when -1) and, for WRITE BUFFER/READ BUFFER, whose mode equals `mode`
// (any when -1; a mode other than -1 matches only those two opcodes); `nth` counts
// matching commands from 1 (0: every match). Faults are checked before the drive
// looks at the command, so a faulted command changes nothing in the drive (but for
// AnswerLost, whose command the drive carries out).
struct Fault {
    int opcode = -1;
    int mode = -1;
    int nth = 0;
    FaultAction action = FaultAction::CheckCondition;
    // For CheckCondition, DescriptorSense.
    uint8_t senseKey = SENSE_INVALID_FIELD_KEY, asc = SENSE_INVALID_FIELD_ASC,
            ascq = SENSE_INVALID_FIELD_ASCQ;
    uint32_t error = SYS_ERROR_GEN_FAILURE;  // for ControlFails / Unreachable / AnswerLost
    uint32_t extraMs = 0;                    // for Slow
    // Sense information field (fixed format: bytes 3..6; descriptor format: an information
    // descriptor, present when not 0), for CheckCondition and DescriptorSense.
    uint32_t information = 0;
    bool afterCommit = false;  // count only commands sent after the drive accepted a commit
    // Count only commands whose answer is the drive's one report of its reset.
    bool resetReportOnly = false;
    // A fault for media change notification control calls instead of SCSI commands:
    // it matches the calls that carry `notificationByte` (1 off, 0 on; -1 either);
    // opcode and mode are not looked at. ControlFails, Unreachable and Slow apply; the
    // actions that answer with a SCSI status never match them, since they carry none.
    bool notification = false;
    int notificationByte = -1;
};

// Answers that tests and scenarios inject, ready-made. Each matches the nth command of
// its kind (from 1; 0: every one).
// CHECK CONDITION with fixed-format sense on commands with `opcode` and, for the buffer
// commands, `mode` (-1: any): CheckConditionOn(SCSI_OP_READ_BUFFER, -1, 0,
// SENSE_CODE(INTERNAL_FAILURE)).
Fault CheckConditionOn(int opcode, int mode, int nth, uint8_t key, uint8_t asc, uint8_t ascq,
                       uint32_t information = 0);
// The drive's progress report while it writes the image: NOT READY, long write in
// progress, with `written` image bytes in the information field, as the answer to the
// nth TEST UNIT READY after the commit.
Fault ProgressReport(uint32_t written, int nth);
// The drive's report that it has reset (UNIT ATTENTION, power on or reset), as the
// answer to the nth TEST UNIT READY after the commit.
Fault ResetReport(int nth);

struct DriveSpec {
    char letter = 'D';
    LetterType type = LetterType::Optical;
    // Identity, padded with blanks to 8 / 16 / 4 characters by the simulator.
    std::string vendor = "VORN";
    std::string product = "KR-52T7Q-X";
    std::string revision = "D110";
    // Firmware memory: identification block family code at FW_INFO_OFFSET + ID_BLOCK_FAMILY_OFFSET.
    std::string familyCode = "RT6";
    // Number of INQUIRY bytes the drive returns at most (96 = full standard data).
    uint32_t inquiryLength = INQUIRY_LENGTH;
    bool ordinary = false;                         // an ordinary drive: no download protocol
    bool openFails = false;                        // the device cannot be opened
    uint32_t openError = SYS_ERROR_ACCESS_DENIED;  // error code for a failed open
    bool mcnFails = false;                         // media change notification control fails
    bool reportsTrayOpen = true;  // TEST UNIT READY after opening gives READY_TO_FLASH
    bool resets = true;           // after the write, the drive resets (29/00 once)
    uint32_t writeMs = 12000;     // how long writing the image takes after commit
    // How long the drive, its write done, reports the whole image written before it
    // resets (0: it resets as the last byte is written).
    uint32_t wholeImageMs = 0;
    // After its reset the drive runs the image it received; with keepsOldFirmware it
    // comes back on its old firmware instead (the image did not take).
    bool keepsOldFirmware = false;
    // After its reset the drive answers this many READ BUFFER commands with NOT READY
    // 04/01 while it starts its firmware (-1: it never becomes ready); meanwhile its
    // INQUIRY answers come from the boot code, with bootRevision.
    int startupReads = 0;
    std::string bootRevision = "B100";
    // Answers at once: no command (nor a refused call) costs virtual time. The
    // write after commit still takes writeMs.
    bool instant = false;
    std::vector<Fault> faults;
};

struct Scenario {
    std::string name;
    std::vector<DriveSpec> drives;
};

// Building blocks of scenarios: the VORN KR-52T7Q-X with firmware that needs the
// update, and an ordinary DVD writer (or, with another type, a letter of that type).
DriveSpec TargetDrive(char letter);
DriveSpec OrdinaryDrive(char letter, LetterType type = LetterType::Optical);

// Named scenarios for the demo build and the tests. FindScenario copies the scenario
// of that name into *out (when out is not null); false when no scenario has the name.
std::vector<std::string> ScenarioNames();
bool FindScenario(const std::string& name, Scenario* out);

// Replaces all drives with the scenario's; clears the trace and open handles.
void Load(const Scenario& scenario);

// Time source: `now` gives milliseconds, `advance` lets modelled command time
// pass. Host tests pass the virtual clock; the demo passes the real clock and Sleep.
void SetClock(std::function<uint64_t()> now, std::function<void(uint32_t)> advance);

// Virtual time the simulated system has let pass for its commands since Load
// (command costs and refused calls; not the write after commit, which runs on
// while the program waits between its polls).
uint64_t ModelledMs();

// One line per event: "open D passthrough", "open D attributes", "close D", "mcn D 1",
// "cmd t=<ms> D cdb=<24 hex> dir=in|out len=<n> timeout=<s> status=<hh>[ sense=<k>/<asc>/<ascq>]".
// Hex digits are uppercase; the sense part follows CHECK CONDITION (status 02) only:
// "sense=<k>/<asc>/<ascq>" for fixed-format sense, "sense=desc:<k>/<asc>/<ascq>" for
// descriptor-format sense, "sense=none" when no sense data came back.
// A call that the system refuses ends in " error=<n>" instead: "open D passthrough error=5",
// "mcn D 1 error=50", "cmd t=.. D cdb=.. dir=.. len=.. timeout=.. error=31" (the call
// failed, the drive answered nothing), "cmd t=<ms> D error=87" (request block rejected
// before it could be decoded), "control D code=<hex> error=1" (unknown control code).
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
    // Response code of the sense data that came back with CHECK CONDITION:
    // SENSE_RESPONSE_FIXED, SENSE_RESPONSE_DESCRIPTOR, or 0 for none (and for every other
    // status).
    uint8_t senseCode;
    // 0 when the command reached the drive; else the error of the failed control
    // call (the status is then 0xFF and the sense fields 0).
    uint32_t error;
};
// Every decoded pass-through command, including those whose control call failed.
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
    std::vector<uint8_t> mcnBytes;  // notification bytes accepted, in order
    std::string revision;           // revision the drive reports now (changes with a flash)
    bool present;                   // the letter exists (see SetPresent)
    bool resetPending;              // reset after a write, not yet reported (UNIT ATTENTION)
};
DriveState State(char letter);
// The image the drive received in its last complete download (empty if none).
const std::vector<uint8_t>& ReceivedImage(char letter);
// The drive's firmware memory (2 MiB).
const std::vector<uint8_t>& FirmwareMemory(char letter);
// Changes what the system reports for a letter, e.g. a drive that vanishes. A letter
// without a drive gets an ordinary drive. Handles opened before a change of type no
// longer reach the drive: their control calls fail with 1167 (device not connected).
void SetLetterType(char letter, LetterType type);
// Takes a drive away (the letter no longer exists: not optical, opens fail with 2,
// control calls on its handles fail with 1167) or brings it back with its state kept.
// Handles opened before it went away stay dead, as with a real surprise removal.
void SetPresent(char letter, bool present);
void AddFault(char letter, const Fault& fault);
// Removes every fault of the drive at a letter, those of its DriveSpec included.
void ClearFaults(char letter);
// Puts the drive at a letter back on the firmware it came with (its DriveSpec's revision
// and family code), as a service depot would; the rest of its state stays. Tests use it
// to flash one drive again and again.
void RestoreFactoryFirmware(char letter);
// Makes every later open of the letter's device fail with `error`, as when the user
// has lost the right to open it; 0 lets opens succeed again. Open handles keep working.
void SetOpenRefused(char letter, uint32_t error);
// Called with each trace line right after it is added, while the event it records is
// still in progress. Tests use it to change the world at an exact point of an attempt
// (a fault for the next command, a drive that vanishes) or to stop a runaway loop by
// throwing. Load clears it.
void SetTraceObserver(std::function<void(const std::string& line)> observer);
// Number of device handles open now, all drives.
int OpenHandles();

}  // namespace sim

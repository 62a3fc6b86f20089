// Fixtures shared by the host tests: a fresh simulated world on the virtual clock.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "drive/drive_testing.h"
#include "tests/support/headless/headless.h"
#include "sim/sim.h"
#include "tests/support/test_protocol.h"

// Resets the headless shell, the simulator, the product's globals and cached handles,
// ties the simulator to the virtual clock and loads the scenario.
void LoadWorld(const sim::Scenario& scenario);
void LoadWorld(const std::string& scenarioName);

// The generated test firmware image (2,097,152 bytes).
const std::vector<uint8_t>& TestImage();

// The recording shell of the host tests.
headless::State& Shell();
// Clears what the shell recorded (boxes, buttons, keep-awake, bar, pauses, debug
// lines, close requests), as if the user had just dismissed the last box; the
// list and the clock stay.
void ClearShellRecords();

// Drives for hand-made worlds: a target that needs the update, an ordinary DVD
// writer, and a letter of another type (the system disk by default).
sim::DriveSpec Target(char letter);
sim::DriveSpec Ordinary(char letter);
sim::DriveSpec Disk(char letter, sim::LetterType type = sim::LetterType::Fixed);
sim::Scenario World(std::vector<sim::DriveSpec> drives);

// CDB bytes as trace lines show them, zero-padded to `length` bytes: CdbHex({SCSI_OP_WRITE_BUFFER,
// BUFFER_MODE_COMMIT}) is "3B07", the start of the commit's cdb= field.
std::string CdbHex(std::initializer_list<uint8_t> bytes, size_t length = 0);
// A sense condition as trace lines show it: SenseHex(SENSE_CODE(DRIVE_RESET)) is "06/29/00".
std::string SenseHex(uint8_t key, uint8_t asc, uint8_t ascq);

// The command reached the drive and ended in CHECK CONDITION with this sense.
bool Answered(const sim::Command& c, uint8_t key, uint8_t asc, uint8_t ascq);

// --- the list's target entries ---
// Entries of the list as it stands that name a target, in list order.
std::vector<int> TargetEntries();
// The user selects the first entry that names a target (entry 0 when none does). In a
// world with one target drive that entry is also the last.
void SelectFirstTargetEntry();
// On a list already built: SelectFirstTargetEntry(), then START. Returns the trace length
// when START was pressed.
size_t StartOnFirstTarget();
// The dialog opens (the list is built), then StartOnFirstTarget().
size_t OpenAndStartOnFirstTarget();

// --- what the attempts showed ---
// Texts of the attempts' own boxes (all but the executor's "ERROR" boxes), in order.
std::vector<std::string> OwnBoxes();
// Number of executor "ERROR" boxes.
int ErrorBoxes();

// --- the attempt is over ---
// Each returns "" when all holds, or names what does not; a test checks
// EXPECT_EQ(AttemptNotOver(), "").
//
// However the attempt ended, and however many attempts the shell's records hold: START
// and EXIT are enabled, the system may sleep, no update runs, the dialog may close, and
// at most two drive handles are open (the cached ones).
std::string AttemptNotOver();
// The same, for the one attempt the shell's records hold (since LoadWorld or
// ClearShellRecords), which ended in success or in a stop: START and EXIT were disabled
// once and enabled once, and the dialog was asked to close once after a success and
// never after a stop.
std::string OnlyAttemptNotOver(bool succeeded);

// The command is a TEST UNIT READY (twelve zero CDB bytes).
bool IsTestUnitReady(const sim::Command& c);

// Stops an attempt that would never end, counted from the guard's making: an
// attempt is far below either bound (following the drive never spins: at most ten
// polls a second for the twenty minutes it may last, whatever the drive answers).
class RunawayGuard {
   public:
    RunawayGuard();
    // Throws once the attempt has made 15,000 trace lines or run 4 hours.
    void Check() const;

   private:
    size_t traceStart_;
    uint64_t startMs_;
};

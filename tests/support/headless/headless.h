// Recording stand-in for the shell half of the seam, for host tests: it records
// list entries, progress positions, button states and message boxes, answers each
// box at once, runs the worker on the calling thread, and keeps a virtual clock
// that ShellSleep advances instead of waiting.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace headless {

struct Box {
    std::string text;
    std::string caption;
    BoxKind kind;
    bool owned;  // owned by the dialog
    uint64_t timeMs;
    MessageId id;
};

struct StageReport {
    AttemptStage stage;
    uint32_t count;
};

struct Pause {
    uint32_t ms;
    uint64_t atMs;  // virtual time when the pause began
};

struct State {
    uint64_t nowMs = 0;
    bool dialogOpen = true;  // boxes are owned by the dialog while it is open
    std::vector<Box> boxes;
    std::vector<StageReport> stages;     // as the update told them
    std::vector<uint8_t> namingAnswers;  // the first byte of each naming answer, as told
    std::vector<std::string> debugLines;
    std::vector<Pause> pauses;
    std::vector<std::string> list;
    int selection = -1;
    int rangeLow = 0, rangeHigh = 0;
    std::vector<int> positions;  // every position sent to the bar
    bool buttonsEnabled = true;
    std::vector<bool> buttonHistory;
    int closeRequests = 0;
    bool keepAwake = false;
    std::vector<bool> keepAwakeHistory;
    bool workerStartFails = false;
    int workersStarted = 0;
    FirmwareLookup firmwareLookup = kFirmwareFound;
    const uint8_t* firmware = nullptr;
    uint32_t firmwareSize = 0;
    // The SHA-256 the build recorded for the image (kImageDigestSize bytes); empty: the
    // program carries none. RecordFirmwareDigest() records the image's own.
    std::vector<uint8_t> firmwareDigest;
    // Each image the product hashed: where it lay and how many bytes.
    std::vector<std::pair<const uint8_t*, uint32_t>> digestedImages;
    // The digest of bytes equal to the last ones hashed is taken from the last run
    // (thousands of attempts hash the same 2 MiB); the benchmark hashes every time.
    bool reuseDigests = true;
    bool firmwareIsTestImage = false;  // the program was built with the generated test image
    // The INQUIRY answer of each drive the flash was about to begin on.
    std::vector<std::vector<uint8_t>> flashInquiries;
    // A desktop on mains power by default.
    PowerStatus power{kAcLineOnline, kBatteryFlagNoSystemBattery, kPowerUnknown};
    bool powerQueryFails = false;
    // The machine-wide program lock: free, held by another copy, or left by a copy that
    // crashed (free to take); taken once this program holds it.
    enum class Lock { Free, HeldByAnother, Abandoned } programLock = Lock::Free;
    bool programLockTaken = false;
    // Called when a box is shown, before it is answered.
    std::function<void(const Box&)> onBox;
    // Called for each close request; by default nothing else happens.
    std::function<void()> onClose;
    // Called when START and EXIT have been enabled or disabled.
    std::function<void(bool enabled)> onButtons;
};

State& Shell();
// Back to a fresh state with the virtual clock at 0.
void Reset();
// The SHA-256 of size bytes at data (OpenSSL's libcrypto, as the Linux program).
std::vector<uint8_t> Sha256(const uint8_t* data, uint32_t size);
// Records the current image's digest as the build would (State::firmwareDigest).
void RecordFirmwareDigest();
// Lets virtual time pass without it counting as a pause of the product
// (the simulated drive's own time).
void Advance(uint32_t ms);

}  // namespace headless

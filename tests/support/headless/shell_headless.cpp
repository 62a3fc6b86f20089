/*
 * Answers the shell calls from one global State, which a test fills in beforehand and reads
 * afterwards. Calls append to its histories or return its settings, and the hooks run after the
 * call has been recorded, so they see the new state. Time is a counter in that State, moved only
 * by ShellSleep and Advance. ShellStartWorker runs the worker to its end before returning, so no
 * locking is needed between the two. A harness::Scope sets this bookkeeping apart from the
 * product's own work.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

#include "sim/harness_scope.h"
#include "tests/support/headless/headless.h"

namespace headless {

static State g_state;

State& Shell() {
    return g_state;
}

void Reset() {
    // Also drops the hooks and the firmware pointer, so set these after a reset. The digest cache
    // below lies outside State and survives.
    g_state = State();
}

void Advance(uint32_t ms) {
    g_state.nowMs += ms;
}

// The last bytes hashed and their digest (State::reuseDigests).
static std::vector<uint8_t> g_lastHashed;
// The two belong together: this is the digest of exactly the bytes in g_lastHashed.
static std::vector<uint8_t> g_lastDigest;

static std::vector<uint8_t> Compute(const uint8_t* data, uint32_t size) {
    std::vector<uint8_t> digest(kImageDigestSize);
    // Newer OpenSSL headers mark these calls as deprecated, so the macro at the top must stay
    // ahead of the include.
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, data, size);
    SHA256_Final(digest.data(), &context);
    return digest;
}

std::vector<uint8_t> Sha256(const uint8_t* data, uint32_t size) {
    harness::Scope standIn;
    if (!g_state.reuseDigests)
        return Compute(data, size);
    // Compares contents, not addresses, against a private copy: an image changed in place is
    // hashed again, while an equal one at another address is not.
    if (g_lastHashed.size() != size || (size > 0 && memcmp(g_lastHashed.data(), data, size) != 0)) {
        g_lastHashed.assign(data, data + size);
        g_lastDigest = Compute(data, size);
    }
    return g_lastDigest;
}

void RecordFirmwareDigest() {
    // Taken from the image as it is now, so set firmware and firmwareSize first; bytes changed
    // later no longer match the record.
    g_state.firmwareDigest = Sha256(g_state.firmware, g_state.firmwareSize);
}

}  // namespace headless

using headless::g_state;

void ShellMessageBox(const char* text, const char* caption, BoxKind kind, MessageId id) {
    harness::Scope standIn;
    headless::Box box{text, caption, kind, g_state.dialogOpen, g_state.nowMs, id};
    // The box is stored before the hook runs, and the hook gets the local copy, which stays valid
    // if it causes further boxes and the vector grows.
    g_state.boxes.push_back(box);
    if (g_state.onBox)
        g_state.onBox(box);
}

// As the dialog: a box for the executor, a debug line for notification control.
void ShellDeviceFailure(DeviceFailure failure, char, uint32_t, const char* text) {
    if (failure == kDeviceOpenFailed || failure == kDeviceCommandFailed) {
        // The fault matrix relies on this caption to tell device errors from the attempt's own
        // boxes.
        ShellMessageBox(text, "ERROR", kBoxPlain, kMessageNone);
    } else {
        ShellDebugOutput(text);
    }
}

void ShellStage(AttemptStage stage, uint32_t count, uint32_t) {
    harness::Scope standIn;
    g_state.stages.push_back({stage, count});
}

void ShellDriveNamed(uint8_t peripheral) {
    harness::Scope standIn;
    g_state.namingAnswers.push_back(peripheral);
}

bool ShellTakeProgramLock() {
    harness::Scope standIn;
    // Free and Abandoned both let the lock be taken. programLock keeps its value; programLockTaken
    // records the success.
    if (g_state.programLock == headless::State::Lock::HeldByAnother)
        return false;
    g_state.programLockTaken = true;
    return true;
}

void ShellDebugOutput(const char* text) {
    harness::Scope standIn;
    g_state.debugLines.push_back(text);
}

void ShellSleep(uint32_t milliseconds) {
    harness::Scope standIn;
    // Recorded before the clock moves: a sleep of 500 at time 2000 stores {500, 2000} and leaves
    // the clock at 2500.
    g_state.pauses.push_back({milliseconds, g_state.nowMs});
    g_state.nowMs += milliseconds;
}

uint64_t ShellTickMs() {
    harness::Scope standIn;
    return g_state.nowMs;
}

void ShellListReset() {
    harness::Scope standIn;
    g_state.list.clear();
    g_state.selection = -1;
}

void ShellListAdd(const char* text) {
    harness::Scope standIn;
    // The combo box sorts its entries.
    std::string entry(text);
    // An entry equal to existing ones goes after them. Each insertion can shift later entries, so
    // an index is settled only when the list is complete.
    auto it = g_state.list.begin();
    while (it != g_state.list.end() && *it <= entry) ++it;
    g_state.list.insert(it, entry);
}

void ShellListSelect(int index) {
    harness::Scope standIn;
    // An index outside the list, such as 0 on an empty one, clears the selection.
    g_state.selection = (index >= 0 && index < (int)g_state.list.size()) ? index : -1;
}

int ShellListSelection() {
    harness::Scope standIn;
    return g_state.selection;
}

bool ShellListText(int index, char* buffer, size_t size) {
    harness::Scope standIn;
    if (index < 0 || index >= (int)g_state.list.size())
        return false;
    const std::string& entry = g_state.list[index];
    // The terminating null needs room too: 10 characters take a buffer of 11. On failure the
    // buffer is left untouched.
    if (entry.size() + 1 > size)
        return false;
    std::memcpy(buffer, entry.c_str(), entry.size() + 1);
    return true;
}

void ShellProgressRange(int low, int high) {
    harness::Scope standIn;
    g_state.rangeLow = low;
    g_state.rangeHigh = high;
}

void ShellProgressPos(int position) {
    harness::Scope standIn;
    g_state.positions.push_back(position);
}

void ShellEnableButtons(bool enabled) {
    harness::Scope standIn;
    g_state.buttonsEnabled = enabled;
    // State and history are updated first, so a hook that reads them finds the new setting.
    g_state.buttonHistory.push_back(enabled);
    if (g_state.onButtons)
        g_state.onButtons(enabled);
}

void ShellCloseDialog() {
    harness::Scope standIn;
    ++g_state.closeRequests;
    if (g_state.onClose)
        g_state.onClose();
}

bool ShellStartWorker(uint32_t (*worker)(void*)) {
    {
        // The inner block ends the scope before the worker runs; otherwise the whole attempt would
        // count as harness work. A failed start returns before it is counted.
        harness::Scope standIn;
        if (g_state.workerStartFails)
            return false;
        ++g_state.workersStarted;
    }
    worker(nullptr);  // the product's own work again
    return true;
}

void ShellKeepAwake(bool awake) {
    harness::Scope standIn;
    g_state.keepAwake = awake;
    g_state.keepAwakeHistory.push_back(awake);
}

FirmwareLookup ShellFirmwareImage(const uint8_t** data, uint32_t* size) {
    harness::Scope standIn;
    // The outputs are written only when the image is found, and they point at the test's own
    // bytes, not at a copy.
    if (g_state.firmwareLookup == kFirmwareFound) {
        *data = g_state.firmware;
        *size = g_state.firmwareSize;
    }
    return g_state.firmwareLookup;
}

bool ShellFirmwareDigest(uint8_t* digest) {
    harness::Scope standIn;
    // An empty digest means the program carries none; the size test also keeps the copy below from
    // reading past a shorter one.
    if (g_state.firmwareDigest.size() != kImageDigestSize)
        return false;
    memcpy(digest, g_state.firmwareDigest.data(), kImageDigestSize);
    return true;
}

bool ShellImageDigest(const uint8_t* data, uint32_t size, uint8_t* digest) {
    harness::Scope standIn;
    // Recorded even when the digest then comes from the cache, so the list shows each request.
    g_state.digestedImages.emplace_back(data, size);
    std::vector<uint8_t> found = headless::Sha256(data, size);
    memcpy(digest, found.data(), kImageDigestSize);
    return true;
}

bool ShellFirmwareMayFlash(const uint8_t* inquiry) {
    harness::Scope standIn;
    // Reads kFlashInquiryLength bytes, so the caller must supply that many. The answer is recorded
    // even when flashing is then refused.
    g_state.flashInquiries.emplace_back(inquiry, inquiry + kFlashInquiryLength);
    return !g_state.firmwareIsTestImage;
}

bool ShellPowerStatus(PowerStatus* status) {
    harness::Scope standIn;
    // On a failed query *status keeps what the caller had in it.
    if (g_state.powerQueryFails)
        return false;
    *status = g_state.power;
    return true;
}

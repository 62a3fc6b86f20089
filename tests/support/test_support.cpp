/*
 * Puts the simulator, the headless shell and the product's globals into a known state for a test,
 * then drives the dialog and sums up what came of it. LoadWorld() comes first, since the other
 * helpers read the state it sets up. The start helpers then press START and return a trace index,
 * from which a test can pick out what that attempt sent. The box and attempt checks read the
 * shell's records afterwards, giving their findings as text so that a failed comparison names its
 * cause.
 */
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "app/dialog.h"
#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "update/update.h"

const std::vector<uint8_t>& TestImage() {
    static const std::vector<uint8_t> image = [] {
        // Read whole: every test process loads it, many of them for one short case.
        std::ifstream in(UPDATER_TEST_IMAGE, std::ios::binary | std::ios::ate);
        // The stream opens at its end, so tellg() is the file size. If the open failed, the size
        // is taken as 0 and the check below throws.
        std::vector<uint8_t> bytes(in ? (size_t)in.tellg() : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), (std::streamsize)bytes.size());
        if (!in || bytes.size() != FW_IMAGE_SIZE)
            throw std::runtime_error("test image missing");
        return bytes;
    }();
    return image;
}

void LoadWorld(const sim::Scenario& scenario) {
    // Runs before the new scenario is loaded, so that no handle cached for the previous world is
    // carried into it.
    ReleaseDriveHandles();
    headless::Reset();
    memset(DriveTable, 0, sizeof(DriveTable));
    SelectedDrive = 0;
    memset(&LastSense, 0, sizeof(LastSense));
    TargetCount = 0;
    sim::Load(scenario);
    sim::SetClock([] { return headless::Shell().nowMs; },
                  [](uint32_t ms) { headless::Advance(ms); });
    // The shell gets a bare pointer into TestImage()'s static vector, which stays valid for the
    // whole process. A test that wants another image must set it after LoadWorld(), which would
    // overwrite it.
    headless::Shell().firmware = TestImage().data();
    headless::Shell().firmwareSize = (uint32_t)TestImage().size();
    headless::RecordFirmwareDigest();
}

void LoadWorld(const std::string& scenarioName) {
    sim::Scenario scenario;
    // An unknown name throws here, before the current world is touched.
    if (!sim::FindScenario(scenarioName, &scenario)) {
        throw std::runtime_error("unknown scenario " + scenarioName);
    }
    LoadWorld(scenario);
}

headless::State& Shell() {
    return headless::Shell();
}

// Current states such as buttonsEnabled and keepAwake are left alone, so AttemptNotOver() still
// judges them after a clear.
void ClearShellRecords() {
    Shell().boxes.clear();
    Shell().stages.clear();
    Shell().namingAnswers.clear();
    Shell().buttonHistory.clear();
    Shell().keepAwakeHistory.clear();
    Shell().positions.clear();
    Shell().pauses.clear();
    Shell().debugLines.clear();
    Shell().closeRequests = 0;
}

sim::DriveSpec Target(char letter) {
    return sim::TargetDrive(letter);
}

sim::DriveSpec Ordinary(char letter) {
    return sim::OrdinaryDrive(letter);
}

sim::DriveSpec Disk(char letter, sim::LetterType type) {
    return sim::OrdinaryDrive(letter, type);
}

sim::Scenario World(std::vector<sim::DriveSpec> drives) {
    sim::Scenario s;
    s.name = "test";
    s.drives = std::move(drives);
    return s;
}

std::string CdbHex(std::initializer_list<uint8_t> bytes, size_t length) {
    std::string hex;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    // Pads but never cuts: bytes 3B 07 with length 4 give "3B070000", while with length 0 or 1
    // they stay "3B07".
    if (hex.size() < 2 * length)
        hex.append(2 * length - hex.size(), '0');
    return hex;
}

std::string SenseHex(uint8_t key, uint8_t asc, uint8_t ascq) {
    // Eight characters, as in "06/29/00", and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", key, asc, ascq);
    return text;
}

bool Answered(const sim::Command& c, uint8_t key, uint8_t asc, uint8_t ascq) {
    return c.error == 0 && c.status == SCSI_STATUS_CHECK_CONDITION && c.senseKey == key &&
           c.asc == asc && c.ascq == ascq;
}

std::vector<int> TargetEntries() {
    std::vector<int> entries;
    for (size_t i = 0; i < Shell().list.size(); ++i) {
        if (Shell().list[i].find(TargetIdString) != std::string::npos)
            entries.push_back((int)i);
    }
    return entries;
}

void SelectFirstTargetEntry() {
    std::vector<int> entries = TargetEntries();
    ShellListSelect(entries.empty() ? 0 : entries.front());
}

size_t StartOnFirstTarget() {
    SelectFirstTargetEntry();
    // Taken before START, so trace entries from this index on belong to the attempt.
    size_t before = sim::Trace().size();
    DialogCommand(IDC_START);
    return before;
}

size_t OpenAndStartOnFirstTarget() {
    InitDriveList();
    return StartOnFirstTarget();
}

std::vector<std::string> OwnBoxes() {
    std::vector<std::string> texts;
    for (const auto& b : Shell().boxes) {
        // The case matters: the attempts' own failure boxes are captioned "Error" and must be
        // kept.
        if (b.caption != "ERROR")
            texts.push_back(b.text);
    }
    return texts;
}

int ErrorBoxes() {
    int n = 0;
    for (const auto& b : Shell().boxes) n += b.caption == "ERROR";
    return n;
}

namespace {

// Adds `what` to the list of what does not hold when `broken`.
void Note(std::string* problems, bool broken, const std::string& what) {
    if (!broken)
        return;
    if (!problems->empty())
        *problems += "; ";
    *problems += what;
}

}  // namespace

std::string AttemptNotOver() {
    std::string problems;
    Note(&problems, !Shell().buttonsEnabled, "START and EXIT are disabled");
    Note(&problems, Shell().keepAwake, "the system is kept awake");
    Note(&problems, UpdateInProgress(), "the update is still in progress");
    Note(&problems, !DialogMayClose(), "the dialog may not close");
    Note(&problems, sim::OpenHandles() > 2,
         std::to_string(sim::OpenHandles()) + " drive handles are open");
    return problems;
}

std::string OnlyAttemptNotOver(bool succeeded) {
    std::string problems = AttemptNotOver();
    // Compares the whole history, so a second attempt in the records fails here too.
    Note(&problems, Shell().buttonHistory != std::vector<bool>{false, true},
         "START and EXIT were not disabled once and enabled once");
    Note(&problems, Shell().closeRequests != (succeeded ? 1 : 0),
         std::string("the dialog was asked to close ") + std::to_string(Shell().closeRequests) +
             " times after " + (succeeded ? "a success" : "a stop"));
    return problems;
}

// Checks every CDB byte, not just the opcode, which is zero for this command.
bool IsTestUnitReady(const sim::Command& c) {
    for (uint8_t b : c.cdb) {
        if (b != 0)
            return false;
    }
    return true;
}

// Make the guard after LoadWorld(): Check() subtracts unsigned values, so a trace or clock set
// back below these marks would wrap and throw.
RunawayGuard::RunawayGuard() : traceStart_(sim::Trace().size()), startMs_(Shell().nowMs) {}

void RunawayGuard::Check() const {
    // Both bounds are exclusive: 15,000 lines or exactly 14,400,000 ms still pass.
    if (sim::Trace().size() - traceStart_ > 15000 || Shell().nowMs - startMs_ > 4ull * 3600 * 1000)
        throw std::runtime_error("the attempt does not end");
}

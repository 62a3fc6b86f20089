#include "tests/support/test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "app/dialog.h"
#include "drive/drive.h"
#include "platform/headless/headless.h"

const std::vector<uint8_t>& TestImage() {
    static const std::vector<uint8_t> image = [] {
        // Read whole: every test process loads it, many of them for one short case.
        std::ifstream in(UPDATER_TEST_IMAGE, std::ios::binary | std::ios::ate);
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
    ReleaseDriveHandles();
    headless::Reset();
    memset(DriveTable, 0, sizeof(DriveTable));
    SelectedDrive = 0;
    memset(&LastSense, 0, sizeof(LastSense));
    TargetCount = 0;
    sim::Load(scenario);
    sim::SetClock([] { return headless::Shell().nowMs; },
                  [](uint32_t ms) { headless::Advance(ms); });
    headless::Shell().firmware = TestImage().data();
    headless::Shell().firmwareSize = (uint32_t)TestImage().size();
}

void LoadWorld(const std::string& scenarioName) {
    sim::Scenario scenario;
    if (!sim::FindScenario(scenarioName, &scenario)) {
        throw std::runtime_error("unknown scenario " + scenarioName);
    }
    LoadWorld(scenario);
}

headless::State& Shell() {
    return headless::Shell();
}

void ClearShellRecords() {
    Shell().boxes.clear();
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
    if (hex.size() < 2 * length)
        hex.append(2 * length - hex.size(), '0');
    return hex;
}

std::string SenseHex(uint8_t key, uint8_t asc, uint8_t ascq) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", key, asc, ascq);
    return text;
}

bool Answered(const sim::Command& c, uint8_t key, uint8_t asc, uint8_t ascq) {
    return c.error == 0 && c.status == SCSI_STATUS_CHECK_CONDITION && c.senseKey == key &&
           c.asc == asc && c.ascq == ascq;
}

size_t OpenAndStartOnFirstTarget() {
    InitDriveList();
    int entry = 0;
    for (size_t i = 0; i < Shell().list.size(); ++i) {
        if (Shell().list[i].find(TargetIdString) != std::string::npos) {
            entry = (int)i;
            break;
        }
    }
    ShellListSelect(entry);
    size_t before = sim::Trace().size();
    DialogCommand(IDC_START);
    return before;
}

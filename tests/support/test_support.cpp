#include "tests/support/test_support.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/dialog.h"
#include "drive/drive.h"
#include "platform/headless/headless.h"

const std::vector<uint8_t>& TestImage() {
    static const std::vector<uint8_t> image = [] {
        std::ifstream in(UPDATER_TEST_IMAGE, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (bytes.size() != FW_IMAGE_SIZE) throw std::runtime_error("test image missing");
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
    sim::SetClock([] { return headless::Shell().nowMs; }, [](uint32_t ms) { headless::Advance(ms); });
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

headless::State& Shell() { return headless::Shell(); }

sim::DriveSpec Target(char letter) { return sim::TargetDrive(letter); }

sim::DriveSpec Ordinary(char letter) { return sim::OrdinaryDrive(letter); }

sim::DriveSpec Disk(char letter, sim::LetterType type) { return sim::OrdinaryDrive(letter, type); }

sim::Scenario World(std::vector<sim::DriveSpec> drives) {
    sim::Scenario s;
    s.name = "test";
    s.drives = std::move(drives);
    return s;
}

// Start of the demo build (updater-sim.exe): simulated drives stand behind the
// device calls. Unlike the product it reads two environment variables:
//   UPDATER_SIM_SCENARIO  which simulated drives to show (default "default")
//   UPDATER_SIM_TRACE     a file that receives one line per simulated device event
#include <windows.h>

#include <string>

#include "app/start_hook.h"
#include "platform/shell.h"
#include "sim/sim.h"

// Reads an environment variable into value; false when it is unset, empty or too long.
static bool ReadSetting(const char* name, char* value, DWORD size) {
    DWORD length = GetEnvironmentVariableA(name, value, size);
    return length > 0 && length < size;
}

bool AppPrepare(int* exitCode) {
    char name[128] = "default";
    bool named = GetEnvironmentVariableA("UPDATER_SIM_SCENARIO", nullptr, 0) > 0;
    if (named && !ReadSetting("UPDATER_SIM_SCENARIO", name, sizeof(name)))
        name[0] = '\0';

    sim::Scenario scenario;
    if (!sim::FindScenario(name, &scenario)) {
        std::string text = "Unknown simulation scenario \"";
        text += name;
        text += "\" in UPDATER_SIM_SCENARIO.\n\nKnown scenarios:";
        for (const std::string& known : sim::ScenarioNames()) text += "\n    " + known;
        MessageBoxA(NULL, text.c_str(), "VORN ODD FW Updater - simulation", MB_OK | MB_ICONERROR);
        *exitCode = 2;
        return false;
    }

    // The simulated drives take real time, as hardware would.
    sim::SetClock([] { return (uint64_t)GetTickCount64(); }, [](uint32_t ms) { Sleep(ms); });
    sim::Load(scenario);

    char trace[1024];
    if (ReadSetting("UPDATER_SIM_TRACE", trace, sizeof(trace)))
        sim::SetTraceFile(trace);

    *exitCode = 0;
    return true;
}

// The demo flashes only simulated drives, so the generated test image may go to them.
bool ShellFirmwareMayFlash(const uint8_t*) {
    return true;
}

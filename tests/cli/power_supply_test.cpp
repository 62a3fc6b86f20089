// The Linux program's power source, read from a power_supply folder laid out as
// sysfs lays it out: the battery rule of the update refuses only a computer known
// to run on its own battery below 25 %.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/power_supply.h"

namespace {

using Supply = std::map<std::string, std::string>;  // attribute -> value

std::string MakeSupplies(const std::string& name, const std::map<std::string, Supply>& supplies) {
    std::string root = ::testing::TempDir() + "power-" + name;
    std::string remove = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(remove.c_str()), 0);
    mkdir(root.c_str(), 0755);
    for (const auto& [supply, attributes] : supplies) {
        std::string folder = root + "/" + supply;
        mkdir(folder.c_str(), 0755);
        for (const auto& [attribute, value] : attributes)
            std::ofstream(folder + "/" + attribute) << value << "\n";
    }
    return root;
}

struct PowerCase {
    const char* name;
    std::map<std::string, Supply> supplies;
    PowerStatus expected;
};

const Supply kMainsOff{{"type", "Mains"}, {"online", "0"}};
const Supply kMainsOn{{"type", "Mains"}, {"online", "1"}};

TEST(PowerSupplies, TellMainsBatteryAndCharge) {
    const PowerCase cases[] = {
        {"desktop", {}, {kPowerUnknown, kBatteryFlagNoSystemBattery, kPowerUnknown}},
        {"desktop-with-adapter",
         {{"AC", kMainsOn}},
         {kAcLineOnline, kBatteryFlagNoSystemBattery, kPowerUnknown}},
        {"laptop-on-battery",
         {{"AC", kMainsOff},
          {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "24"}}}},
         {kAcLineOffline, 0, 24}},
        {"laptop-plugged-in",
         {{"ADP1", kMainsOn},
          {"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "10"}}}},
         {kAcLineOnline, 0, 10}},
        // No adapter reported: the battery's own status tells.
        {"battery-alone",
         {{"BAT1", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}}}},
         {kAcLineOffline, 0, 80}},
        // Two batteries: their charge together, by energy where they tell it.
        {"two-batteries",
         {{"AC", kMainsOff},
          {"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "5000000"},
            {"energy_full", "50000000"},
            {"capacity", "10"}}},
          {"BAT1",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "25000000"},
            {"energy_full", "50000000"},
            {"capacity", "50"}}}},
         {kAcLineOffline, 0, 30}},
        // A wireless mouse's battery is not the computer's.
        {"mouse-battery",
         {{"AC", kMainsOn},
          {"hidpp_battery_0",
           {{"type", "Battery"},
            {"scope", "Device"},
            {"status", "Discharging"},
            {"capacity", "5"}}}},
         {kAcLineOnline, kBatteryFlagNoSystemBattery, kPowerUnknown}},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(c.name);
        PowerStatus status{1, 2, 3};
        ASSERT_TRUE(ReadPowerSupplies(MakeSupplies(c.name, c.supplies).c_str(), &status));
        EXPECT_EQ(status.acLine, c.expected.acLine);
        EXPECT_EQ(status.batteryFlag, c.expected.batteryFlag);
        EXPECT_EQ(status.batteryPercent, c.expected.batteryPercent);
    }
}

TEST(PowerSupplies, AFolderThatCannotBeReadTellsNothing) {
    PowerStatus status{};
    EXPECT_FALSE(ReadPowerSupplies("/nonexistent/power_supply", &status));
}

}  // namespace

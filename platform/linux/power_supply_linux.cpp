// The computer's power source from /sys/class/power_supply: its mains adapters
// (online or not) and its own batteries (peripheral batteries, such as a mouse's,
// have the scope "Device" and do not count).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/power_supply.h"

namespace {

// One attribute of a supply, without its line end; false when it is missing.
bool Attribute(const char* root, const char* supply, const char* name, char* value, size_t size) {
    char path[512];
    snprintf(path, sizeof(path), "%s/%s/%s", root, supply, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte stays free for the terminator; a longer value is cut to size - 1 bytes.
    ssize_t length = read(fd, value, size - 1);
    close(fd);
    if (length <= 0)
        return false;
    value[length] = '\0';
    value[strcspn(value, "\n")] = '\0';
    return true;
}

// Takes a value only when strtoll uses all of it: "87" gives 87, while "87%" or an empty line
// fails. *number may be changed even then.
bool Number(const char* root, const char* supply, const char* name, long long* number) {
    char value[32];
    if (!Attribute(root, supply, name, value, sizeof(value)))
        return false;
    char* end = nullptr;
    *number = strtoll(value, &end, 10);
    return end != value && *end == '\0';
}

}  // namespace

bool ReadPowerSupplies(const char* root, PowerStatus* status) {
    DIR* folder = opendir(root);
    if (folder == nullptr)
        return false;
    bool mains = false, mainsOnline = false;
    int batteries = 0;
    bool discharging = false, charging = false;
    // The charge of all batteries together, by energy or charge where they tell it.
    long long now = 0, full = 0;
    int percentSum = 0, percents = 0;
    while (struct dirent* entry = readdir(folder)) {
        const char* supply = entry->d_name;
        // Passes over "." and "..", which readdir also returns.
        if (supply[0] == '.')
            continue;
        char type[32], value[32];
        if (!Attribute(root, supply, "type", type, sizeof(type)))
            continue;
        if (strcmp(type, "Mains") == 0 || strcmp(type, "USB") == 0) {
            mains = true;
            long long online = 0;
            if (Number(root, supply, "online", &online) && online == 1)
                mainsOnline = true;
            continue;
        }
        if (strcmp(type, "Battery") != 0)
            continue;
        // A battery without a scope attribute counts as the computer's own.
        if (Attribute(root, supply, "scope", value, sizeof(value)) && strcmp(value, "Device") == 0)
            continue;
        ++batteries;
        if (Attribute(root, supply, "status", value, sizeof(value))) {
            // Both flags gather over all batteries, so one that discharges is enough, and both can
            // end up true.
            discharging = discharging || strcmp(value, "Discharging") == 0;
            charging = charging || strcmp(value, "Charging") == 0 || strcmp(value, "Full") == 0;
        }
        long long n = 0, f = 0, capacity = 0;
        // The charge pair is read only when the energy pair is incomplete; charge_now then
        // replaces whatever energy_now left in n.
        if ((Number(root, supply, "energy_now", &n) && Number(root, supply, "energy_full", &f)) ||
            (Number(root, supply, "charge_now", &n) && Number(root, supply, "charge_full", &f))) {
            if (f > 0) {
                now += n;
                full += f;
            }
        }
        if (Number(root, supply, "capacity", &capacity) && capacity >= 0 && capacity <= 100) {
            percentSum += (int)capacity;
            ++percents;
        }
    }
    closedir(folder);

    status->batteryFlag = batteries > 0 ? 0 : kBatteryFlagNoSystemBattery;
    // The order decides: an online adapter outweighs a discharging battery. Charging batteries are
    // asked only when no adapter is listed and none discharges.
    if (mainsOnline) {
        status->acLine = kAcLineOnline;
    } else if (mains || discharging) {
        status->acLine = kAcLineOffline;
    } else {
        status->acLine = charging ? kAcLineOnline : kPowerUnknown;
    }
    // Sums weigh each battery by its size: 10 of 20 and 60 of 80 give 70 * 100 / 100 = 70, where
    // averaging 50 and 75 percent would give 62. The result is held to 0..100 before the cast, as
    // uint8_t would wrap a larger one.
    if (full > 0) {
        long long percent = now * 100 / full;
        status->batteryPercent = (uint8_t)(percent < 0 ? 0 : percent > 100 ? 100 : percent);
    } else if (percents > 0) {
        // Used only when no battery gave a full value above zero. The division drops the fraction:
        // 80 and 85 give 82.
        status->batteryPercent = (uint8_t)(percentSum / percents);
    } else {
        status->batteryPercent = kPowerUnknown;
    }
    return true;
}

bool ShellPowerStatus(PowerStatus* status) {
    return ReadPowerSupplies("/sys/class/power_supply", status);
}

// Device names on Linux: device files. The named files, or with none every
// /dev/srN, each get a letter of the device half's table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/device_names.h"
#include "platform/linux/device_table.h"
#include "platform/linux/optical_device.h"

// Fills the table of drive letters with device file paths and translates between the two.
// DeviceNamesSetup must run before either lookup gives an answer: it empties the table, then
// letters go out from A in the order paths are added. The table holds all the state, the
// exclusive-open flag included.
const char kDeviceNameExample[] = "/dev/sr0";

namespace {

// The numbers N of /dev/srN, ascending; at most kLinuxDevices of them.
int FindOpticalDrives(int* numbers) {
    DIR* dev = opendir("/dev");
    if (dev == nullptr)
        return 0;
    int count = 0;
    while (struct dirent* entry = readdir(dev)) {
        const char* name = entry->d_name;
        if (strncmp(name, "sr", 2) != 0 || name[2] < '0' || name[2] > '9')
            continue;
        char* end = nullptr;
        long number = strtol(name + 2, &end, 10);
        // A number too big for long comes back from strtol as LONG_MAX, so the 9999 limit drops it
        // too.
        if (*end != '\0' || number > 9999 || count == kLinuxDevices)
            continue;
        int at = count++;
        // readdir promises no order, so each number is inserted in place: with 0 and 2 held, 1
        // moves 2 up and takes index 1.
        while (at > 0 && numbers[at - 1] > number) {
            numbers[at] = numbers[at - 1];
            --at;
        }
        numbers[at] = (int)number;
    }
    closedir(dev);
    return count;
}

}  // namespace

bool DeviceNamesSetup(const char* const* names, int count, char* reason, size_t size) {
    LinuxClearDevices();
    for (int i = 0; i < count; ++i) {
        if (!LinuxAddDevice(names[i])) {
            snprintf(reason, size, "the device name %.64s... is too long", names[i]);
            return false;
        }
    }
    if (count > 0)
        return true;
    int numbers[kLinuxDevices];
    int found = FindOpticalDrives(numbers);
    for (int i = 0; i < found; ++i) {
        char path[32];
        snprintf(path, sizeof(path), "/dev/sr%d", numbers[i]);
        struct stat status;
        // A skipped node uses up no letter: sr0 and sr2 alone become A and B.
        if (stat(path, &status) == 0 && LinuxIsOpticalDevice(status))
            LinuxAddDevice(path);
    }
    return true;
}

bool DeviceNameMayOpen(const char* name, char* text, size_t size) {
    struct stat status;
    if (stat(name, &status) != 0 || LinuxIsOpticalDevice(status))
        return true;
    snprintf(text, size,
             "%s is not an optical drive device (/dev/srN or /dev/sgN): nothing was opened.", name);
    return false;
}

void DeviceNameOf(char letter, char* name, size_t size) {
    const char* path = LinuxDevicePath(letter);
    snprintf(name, size, "%s", path != nullptr ? path : "");
}

char DeviceLetterOf(const char* name) {
    for (char letter = 'A'; letter < 'A' + kLinuxDevices; ++letter) {
        const char* path = LinuxDevicePath(letter);
        // Paths are compared as text, so another link to the same drive does not match; a path
        // added twice yields its first letter.
        if (path != nullptr && strcmp(path, name) == 0)
            return letter;
    }
    return 0;
}

bool DeviceOpenExclusive(bool exclusive) {
    LinuxOpenExclusive(exclusive);
    // O_EXCL counts only at open, so a descriptor already open does not gain it.
    return true;
}

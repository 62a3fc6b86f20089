// Device names where the system itself names drives by letter (Windows, and the
// simulated drives of the host tests): "E:" is the drive at E:.
#include <cctype>
#include <cstdio>

#include "platform/device_names.h"

const char kDeviceNameExample[] = "E:";

namespace {

// "E:" or "E:\", any letter case; 0 for anything else.
char LetterOf(const char* name) {
    if (name == nullptr || !isalpha((unsigned char)name[0]) || name[1] != ':')
        return 0;
    if (name[2] != '\0' && !(name[2] == '\\' && name[3] == '\0'))
        return 0;
    return (char)toupper((unsigned char)name[0]);
}

}  // namespace

bool DeviceNamesSetup(const char* const* names, int count, char* reason, size_t size) {
    for (int i = 0; i < count; ++i) {
        if (LetterOf(names[i]) == 0) {
            snprintf(reason, size, "%s is not a drive letter such as E:", names[i]);
            return false;
        }
    }
    return true;
}

bool DeviceNameMayOpen(const char*, char*, size_t) {
    return true;  // a letter is a drive the system itself reports
}

void DeviceNameOf(char letter, char* name, size_t size) {
    if (isalpha((unsigned char)letter)) {
        snprintf(name, size, "%c:", letter);
    } else if (size > 0) {
        name[0] = '\0';
    }
}

char DeviceLetterOf(const char* name) {
    return LetterOf(name);
}

bool DeviceOpenExclusive(bool) {
    return false;
}

/*
 * Writes and parses list entries: "3 : NAME" gives index 3 and name "NAME".
 */
#include <cstdio>
#include <cstring>

#include "drive/drive.h"

// "0 : " before the name.
constexpr size_t kIndexLength = 4;

void FormatDriveEntry(int index, const char* name, char* text, size_t size) {
    snprintf(text, size, "%d : %s", index, name);
}

int DriveEntryIndex(const char* text) {
    if (text[0] < '0' || text[0] >= '0' + kMaxDrives)
        return -1;
    return text[0] - '0';
}

const char* DriveEntryName(const char* text) {
    // Four characters or fewer give "", so the pointer never passes the terminator.
    return strlen(text) > kIndexLength ? text + kIndexLength : "";
}

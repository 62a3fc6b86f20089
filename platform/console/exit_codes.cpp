#include "platform/console/exit_codes.h"

#include <cstring>

namespace {

struct MessageCode {
    const char* text;
    int code;
};

// Every message that ends an attempt, word for word as the update shows it.
const MessageCode kMessages[] = {
    {"FW Updating Completed Sucessfully", kExitDone},
    {"Your optical drive firmware is up to date", kExitDone},
    {"This drive does not need any FW changes.", kExitNoChange},
    {"There is no target drive.", kExitNoTarget},
    {"The selected drive is not target drive.", kExitNoTarget},
    {"FW Resource Load Error #1", kExitRefused},
    {"FW Resource Load Error #2", kExitRefused},
    {"Wrong FW file Size", kExitRefused},
    {"This program carries a test image, not the drive's firmware. Nothing was sent to the "
     "drive.",
     kExitRefused},
    {"Connect the computer to its power supply before updating the drive firmware.", kExitRefused},
    {"The update could not be started.", kExitRefused},
    {"Another copy of this program is running. Close it and start this one again.", kExitRefused},
};

const char kFailurePrefix[] = "Updating Failure #";

}  // namespace

int ExitCodeForMessage(const char* text, const char* caption) {
    // The executor's boxes report a device call; the attempt's own message follows.
    if (strcmp(caption, "ERROR") == 0)
        return -1;
    for (const MessageCode& message : kMessages) {
        if (strcmp(text, message.text) == 0)
            return message.code;
    }
    size_t prefix = sizeof(kFailurePrefix) - 1;
    if (strncmp(text, kFailurePrefix, prefix) == 0 && text[prefix] >= '1' && text[prefix] <= '7' &&
        strcmp(text + prefix + 1, ".") == 0) {
        return kExitFailureBase + (text[prefix] - '0');
    }
    // A refusal this table does not know yet: it came before the flash, like all
    // the others, and must never read as success.
    return kExitRefused;
}

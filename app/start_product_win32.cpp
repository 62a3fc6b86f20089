// The product reads no command line, environment or settings: it starts as is.
#include "app/start_hook.h"
#include "firmware_kind.h"  // generated at configure time from the embedded image
#include "platform/shell.h"

bool AppPrepare(int* exitCode) {
    *exitCode = 0;
    return true;
}

// A product built with a generated test image qualifies drives but never flashes one.
bool ShellFirmwareMayFlash(const uint8_t*) {
    return UPDATER_FIRMWARE_IS_TEST_IMAGE == 0;
}

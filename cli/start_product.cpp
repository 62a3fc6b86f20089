// The command-line program built for drives: it flashes the image it was built
// with, unless that is the generated test image.
#include "firmware_kind.h"  // generated at configure time from the embedded image
#include "platform/shell.h"

bool ShellFirmwareIsTestImage() {
    return UPDATER_FIRMWARE_IS_TEST_IMAGE != 0;
}

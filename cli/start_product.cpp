// The command-line program built for drives: it flashes the image it was built
// with, unless that is the generated test image.
#include "firmware_kind.h"  // generated at configure time from the embedded image
#include "cli/program.h"
#include "platform/shell.h"

bool ProgramCarriesTestImage() {
    return UPDATER_FIRMWARE_IS_TEST_IMAGE != 0;
}

// A generated image reaches no drive from this program, whichever drive it is.
bool ShellFirmwareMayFlash(const uint8_t*) {
    return !ProgramCarriesTestImage();
}

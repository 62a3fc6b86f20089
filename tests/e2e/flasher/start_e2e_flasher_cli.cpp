// Start of kr52t7q-fw-e2e, the command-line program built for the end-to-end tests
// with their generated image: it sends that image only to the tests' stand-in drive
// (tests/e2e/sgdrive), recognised by its INQUIRY answer. Any other drive, a real one
// included, gets the test-image refusal and is sent nothing.
#include "cli/program.h"
#include "firmware_kind.h"  // generated from the embedded image
#include "platform/shell.h"
#include "tests/e2e/standin_identity.h"

bool ProgramCarriesTestImage() {
    return UPDATER_FIRMWARE_IS_TEST_IMAGE != 0;
}

bool ShellFirmwareMayFlash(const uint8_t* inquiry) {
    return !ProgramCarriesTestImage() || InquiryIsStandIn(inquiry);
}

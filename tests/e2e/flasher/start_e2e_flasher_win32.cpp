// Start of updater-e2e.exe, the product's program built for the end-to-end tests
// with their generated image: it sends that image only to the tests' stand-in drive
// (tests/e2e/sgdrive), recognised by its INQUIRY answer. Any other drive, a real
// one included, gets the test-image refusal and is sent nothing.
#include "app/start_hook.h"
#include "firmware_kind.h"  // generated from the embedded image
#include "platform/shell.h"
#include "tests/e2e/standin_identity.h"

bool AppPrepare(int* exitCode) {
    *exitCode = 0;
    return true;
}

bool ShellFirmwareMayFlash(const uint8_t* inquiry) {
    return UPDATER_FIRMWARE_IS_TEST_IMAGE == 0 || InquiryIsStandIn(inquiry);
}

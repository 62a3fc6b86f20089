/* Who the end-to-end tests' stand-in drive (tests/e2e/sgdrive) says it is: fixed
 * bytes in the vendor-specific part of its INQUIRY answer (bytes 36 to 55), which no
 * real drive reports. The tests' flasher (updater-e2e.exe) carries a generated image
 * and sends it to a drive only when that drive answers with them.
 *
 * Plain C, so that the stand-in can include it as well as the flasher and the host
 * tests. */
#ifndef TESTS_E2E_STANDIN_IDENTITY_H
#define TESTS_E2E_STANDIN_IDENTITY_H

#include <stdint.h>
#include <string.h>

#define STANDIN_IDENTITY_OFFSET 36
#define STANDIN_IDENTITY_LENGTH 20
#define STANDIN_IDENTITY "updater e2e stand-in"

/* inquiry: a standard INQUIRY answer of at least 56 bytes. */
static inline int InquiryIsStandIn(const uint8_t* inquiry) {
    return memcmp(inquiry + STANDIN_IDENTITY_OFFSET, STANDIN_IDENTITY, STANDIN_IDENTITY_LENGTH) ==
           0;
}

#endif

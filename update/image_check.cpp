/*
 * Hashes the firmware image and accepts it only if the result equals the digest the program
 * carries, logging the reason for each refusal.
 */
#include <cstdio>
#include <cstring>

#include "platform/shell.h"
#include "update/update_internal.h"

// Writes the digest as 64 lower-case hex digits and a terminating zero into text.
static void FormatDigest(const uint8_t* digest, char* text) {
    // Size 3 holds two digits and a terminator, which the next pair overwrites; byte 0x0a gives
    // "0a", so leading zeros stay.
    for (uint32_t i = 0; i < kImageDigestSize; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
}

// A missing digest, a failed hash and a mismatch all return false, so the caller stops before any
// drive command; only the debug output tells them apart.
bool FirmwareImageIsIntact(const uint8_t* image, uint32_t size) {
    uint8_t expected[kImageDigestSize];
    uint8_t found[kImageDigestSize];
    if (!ShellFirmwareDigest(expected)) {
        ShellDebugOutput(
            "\n FlashSelectedDrive: The program carries no digest of its firmware image\n");
        return false;
    }
    if (!ShellImageDigest(image, size, found)) {
        ShellDebugOutput("\n FlashSelectedDrive: The firmware image could not be hashed\n");
        return false;
    }
    if (memcmp(expected, found, kImageDigestSize) == 0)
        return true;
    char expectedText[2 * kImageDigestSize + 1];
    char foundText[2 * kImageDigestSize + 1];
    FormatDigest(expected, expectedText);
    FormatDigest(found, foundText);
    // Two lines: each fits a debug line of the command line's log whole.
    char line[160];
    // The longer text takes 136 of the 160 bytes, terminator included; longer wording could cut
    // off the digest.
    snprintf(line, sizeof(line),
             "\n FlashSelectedDrive: The firmware image is damaged: SHA-256 expected %s\n",
             expectedText);
    ShellDebugOutput(line);
    snprintf(line, sizeof(line),
             "\n FlashSelectedDrive: The firmware image is damaged: SHA-256 found %s\n", foundText);
    ShellDebugOutput(line);
    return false;
}

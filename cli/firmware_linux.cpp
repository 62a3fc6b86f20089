// The firmware image inside the Linux program: the file the build was given,
// placed between two symbols that the Linux shell half reads it by
// (platform/linux/embedded_firmware.h), and right after it the SHA-256 the build
// recorded for it, which the program checks the image against before a flash.
#include "firmware_path.h"  // UPDATER_FIRMWARE_PATH, UPDATER_FIRMWARE_DIGEST_PATH

__asm__(
    "  .section .rodata.embedded_firmware,\"a\",@progbits\n"
    "  .balign 64\n"
    "  .globl kEmbeddedFirmware\n"
    "  .hidden kEmbeddedFirmware\n"
    "kEmbeddedFirmware:\n"
    "  .incbin \"" UPDATER_FIRMWARE_PATH
    "\"\n"
    "  .globl kEmbeddedFirmwareEnd\n"
    "  .hidden kEmbeddedFirmwareEnd\n"
    "kEmbeddedFirmwareEnd:\n"
    "  .globl kEmbeddedFirmwareDigest\n"
    "  .hidden kEmbeddedFirmwareDigest\n"
    "kEmbeddedFirmwareDigest:\n"
    "  .incbin \"" UPDATER_FIRMWARE_DIGEST_PATH
    "\"\n"
    "  .globl kEmbeddedFirmwareDigestEnd\n"
    "  .hidden kEmbeddedFirmwareDigestEnd\n"
    "kEmbeddedFirmwareDigestEnd:\n"
    "  .previous\n");

// The firmware image inside the Linux program: the file the build was given,
// placed between two symbols that the Linux shell half reads it by
// (platform/linux/embedded_firmware.h).
#include "firmware_path.h"  // UPDATER_FIRMWARE_PATH, generated at configure time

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
    "  .previous\n");

// The firmware image inside the Linux program: each program embeds the image it
// was built with between these two symbols (cli/firmware_linux.cpp).
#pragma once
#include <cstdint>

extern "C" const uint8_t kEmbeddedFirmware[];
extern "C" const uint8_t kEmbeddedFirmwareEnd[];

// The firmware image inside the Linux program: each program embeds the image it
// was built with between the first two symbols, and the SHA-256 the build recorded
// for it right after, between the other two (cli/firmware_linux.cpp).
#pragma once
#include <cstdint>

extern "C" const uint8_t kEmbeddedFirmware[];
extern "C" const uint8_t kEmbeddedFirmwareEnd[];
extern "C" const uint8_t kEmbeddedFirmwareDigest[];
extern "C" const uint8_t kEmbeddedFirmwareDigestEnd[];

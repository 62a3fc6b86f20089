// The command line's view of the commands the update sends. Each program builds
// its device half with DeviceControl named DeviceControlOnSystem (a compile
// definition, see cli/CMakeLists.txt), so every control call of drive access
// passes through the tap on its way to the drive: the tap tells the user which
// stage the update is at and logs what the drive answers, and changes nothing.
#pragma once
#include <cstdint>

#include "platform/device.h"

// The device half's own control call.
bool DeviceControlOnSystem(DeviceHandle device, uint32_t code, void* in, uint32_t inLength,
                           void* out, uint32_t outLength);

// Forgets the stages of an earlier attempt.
void TapReset();

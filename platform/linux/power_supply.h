// The power source as /sys/class/power_supply tells it, in the form the update's
// battery rule reads (platform/shell.h).
#pragma once
#include "platform/shell.h"

// Reads the supplies under `root` (a folder per supply, as sysfs has them). False
// when the folder cannot be read.
bool ReadPowerSupplies(const char* root, PowerStatus* status);

// The Linux device half's table of devices: the drive letters it hands out to the
// core, each standing for a device file (/dev/sr0, or any file that answers SG_IO).
// Letters never reach the user: the command line names devices by their files.
#pragma once
#include <cstddef>

constexpr int kLinuxDevices = 26;  // the letters A to Z
constexpr size_t kDevicePathSize = 256;

// Forgets every device.
void LinuxClearDevices();
// Gives the device file the next letter; false when the letters or the path's
// room have run out.
bool LinuxAddDevice(const char* path);
// The file behind a letter, or nullptr.
const char* LinuxDevicePath(char letter);
// From now on, devices are opened for pass-through with O_EXCL.
void LinuxOpenExclusive(bool exclusive);

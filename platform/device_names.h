// The devices a command names and the drive letters the core knows them by. On
// Windows the two are one ("E:"); on Linux the device half hands out a letter for
// each device file (/dev/sr0, or any file that answers SG_IO), and the user sees
// device files only.
#pragma once
#include <cstddef>

// A device name as the user gives it, for the help text ("/dev/sr0", "E:").
extern const char kDeviceNameExample[];

// Makes the devices known to the device half: those named on the command line, or
// with none every optical drive of the system. False, with the reason, when a
// name cannot be a device.
bool DeviceNamesSetup(const char* const* names, int count, char* reason, size_t size);

// Whether a named device may be opened as a drive; when not, *text* tells the user
// so. Nothing is opened: on Linux the file's kind and device number decide (a
// device that is not there is left for the open to report).
bool DeviceNameMayOpen(const char* name, char* text, size_t size);

// The name the user knows the drive at a letter by ("" for an unknown letter).
void DeviceNameOf(char letter, char* name, size_t size);

// The letter a named device was given; 0 when it is none of them.
char DeviceLetterOf(const char* name);

// From here on the drive is opened for this program alone (Linux: O_EXCL, which a
// mounted drive refuses); elsewhere nothing changes. True when a drive already
// open must be opened anew for it to hold.
bool DeviceOpenExclusive(bool exclusive);

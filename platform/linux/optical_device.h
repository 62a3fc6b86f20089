// The only device files the Linux program opens as drives: block devices of the
// SCSI CD-ROM driver (/dev/srN, also through a link such as /dev/cdrom) and
// character devices of the SCSI generic driver (/dev/sgN). Anything else (a plain
// file, /dev/null, /dev/watchdog, whose opening alone may arm a reboot) is never
// opened.
#pragma once
#include <sys/stat.h>

// Whether a file's status is that of such a device.
bool LinuxIsOpticalDevice(const struct stat& status);
// Whether an opened descriptor is still the very device file (the same inode of the
// same device number) checked before the open.
bool LinuxIsSameDevice(const struct stat& before, const struct stat& opened);

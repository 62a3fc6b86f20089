/*
 * Tells optical drives from other files by file type and major number together, and compares a
 * descriptor's status after the open with the one taken before it.
 */
#include "platform/linux/optical_device.h"

#include <sys/sysmacros.h>

namespace {

// The kernel's fixed device numbers (Documentation/admin-guide/devices.txt).
constexpr unsigned kScsiCdromMajor = 11;    // block: sr
constexpr unsigned kScsiGenericMajor = 21;  // character: sg

}  // namespace

bool LinuxIsOpticalDevice(const struct stat& status) {
    unsigned number = major(status.st_rdev);
    // Block and character devices are numbered apart, so a character device with major 11 is
    // refused.
    return (S_ISBLK(status.st_mode) && number == kScsiCdromMajor) ||
           (S_ISCHR(status.st_mode) && number == kScsiGenericMajor);
}

bool LinuxIsSameDevice(const struct stat& before, const struct stat& opened) {
    return LinuxIsOpticalDevice(opened) && (before.st_mode & S_IFMT) == (opened.st_mode & S_IFMT) &&
           before.st_rdev == opened.st_rdev && before.st_dev == opened.st_dev &&
           before.st_ino == opened.st_ino;
}

// Device half of the platform seam on Linux: the core's pass-through request block
// carried to the drive by ioctl(SG_IO) on its device file, with the direction,
// length, time-out and sense area the block names. Media change notification is
// the kernel's polling of the drive for media events (events_poll_msecs of the
// block device), switched off while the drive is flashed and restored afterwards.
// Error codes are errno values.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/device.h"
#include "platform/linux/device_table.h"
#include "platform/linux/optical_device.h"
#include "platform/pass_through.h"

namespace {

struct Device {
    char path[kDevicePathSize];
};
Device g_devices[kLinuxDevices];
int g_deviceCount = 0;
bool g_exclusive = false;

// Open handles: the core holds one for pass-through and one for notification.
struct Handle {
    bool used;
    char letter;  // the drive's
    int fd;       // -1 for a notification handle
    // A pass-through handle on an sg node opened for the update: the drive's sr block
    // device, claimed too (-1 when none).
    int claimFd;
    // A pass-through handle: the sr block device the kernel polls for this drive's
    // media events, from the descriptors opened and checked (0 when none).
    dev_t blockDevice;
    char pollPath[96];   // events_poll_msecs of the block device ("" when none)
    char savedPoll[24];  // the value before polling was switched off ("" when on)
};
constexpr int kHandles = 4;
Handle g_handles[kHandles];

thread_local uint32_t g_lastError = 0;

DeviceHandle Fail(int error) {
    g_lastError = (uint32_t)error;
    return nullptr;
}

bool FailCall(int error) {
    g_lastError = (uint32_t)error;
    return false;
}

// "X:\" and "\\.\X:" name the device at letter X.
const char* PathOfRoot(const char* rootPath) {
    if (rootPath == nullptr || rootPath[0] == '\0' || strcmp(rootPath + 1, ":\\") != 0)
        return nullptr;
    return LinuxDevicePath(rootPath[0]);
}

const char* PathOfDevice(const char* devicePath) {
    if (devicePath == nullptr || strncmp(devicePath, "\\\\.\\", 4) != 0 || devicePath[4] == '\0' ||
        strcmp(devicePath + 5, ":") != 0) {
        return nullptr;
    }
    return LinuxDevicePath(devicePath[4]);
}

bool ReadValue(const char* path, char* value, size_t size);

Handle* NewHandle(char letter) {
    for (Handle& handle : g_handles) {
        if (!handle.used) {
            memset(&handle, 0, sizeof(handle));
            handle.used = true;
            handle.letter = letter;
            handle.fd = -1;
            handle.claimFd = -1;
            return &handle;
        }
    }
    return nullptr;
}

// Opens the file a checked descriptor (O_PATH) names, through the descriptor itself.
int Reopen(int located, int flags) {
    char reopen[32];
    snprintf(reopen, sizeof(reopen), "/proc/self/fd/%d", located);
    return open(reopen, flags);
}

// The sr block device of the SCSI device an sg node belongs to, from sysfs
// (/sys/dev/char/21:N/device/block/srM, whose dev file gives its number): false
// when it has none (the CD-ROM driver is not loaded, or it is no CD-ROM).
bool BlockDeviceOfGeneric(dev_t generic, dev_t* block, char* name, size_t size) {
    char folder[96];
    snprintf(folder, sizeof(folder), "/sys/dev/char/%u:%u/device/block", major(generic),
             minor(generic));
    DIR* entries = opendir(folder);
    if (entries == nullptr)
        return false;
    bool found = false;
    while (struct dirent* entry = readdir(entries)) {
        size_t length = strlen(entry->d_name);
        if (entry->d_name[0] == '.' || length >= size)
            continue;
        char path[sizeof(folder) + 300], number[24];
        unsigned high, low;
        snprintf(path, sizeof(path), "%s/%s/dev", folder, entry->d_name);
        if (ReadValue(path, number, sizeof(number)) && sscanf(number, "%u:%u", &high, &low) == 2) {
            *block = makedev(high, low);
            memcpy(name, entry->d_name, length + 1);
            found = true;
            break;
        }
    }
    closedir(entries);
    return found;
}

// Claims the block device of an sg node for the update alone: /dev/NAME, checked to
// be that very block device before it is opened. -1 with errno when it cannot.
int ClaimBlockDevice(dev_t block, const char* name, int flags) {
    char path[64];
    snprintf(path, sizeof(path), "/dev/%.32s", name);
    int located = open(path, O_PATH | O_CLOEXEC);
    if (located < 0)
        return -1;
    struct stat before, opened;
    if (fstat(located, &before) != 0 || !S_ISBLK(before.st_mode) || before.st_rdev != block) {
        close(located);
        errno = ENODEV;
        return -1;
    }
    int fd = Reopen(located, flags);
    int error = errno;
    close(located);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    if (fstat(fd, &opened) != 0 || !LinuxIsSameDevice(before, opened)) {
        close(fd);
        errno = ENODEV;
        return -1;
    }
    return fd;
}

Handle* HandleOf(DeviceHandle device) {
    for (Handle& handle : g_handles) {
        if (handle.used && &handle == device)
            return &handle;
    }
    return nullptr;
}

// Reads a short sysfs value without its line end; false when it cannot.
bool ReadValue(const char* path, char* value, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t length = read(fd, value, size - 1);
    int error = errno;
    close(fd);
    if (length <= 0) {
        errno = length < 0 ? error : EIO;
        return false;
    }
    value[length] = '\0';
    value[strcspn(value, "\n")] = '\0';
    return true;
}

bool WriteValue(const char* path, const char* value) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = strlen(value);
    bool written = write(fd, value, length) == (ssize_t)length;
    int error = errno;
    close(fd);
    errno = error;
    return written;
}

// 1 switches the kernel's polling of the drive off, 0 back to what it was.
bool MediaNotification(Handle& handle, uint8_t off) {
    if (off == 0 && handle.savedPoll[0] == '\0')
        return true;  // never switched off
    if (handle.pollPath[0] == '\0')
        return FailCall(EOPNOTSUPP);
    if (off == 1) {
        char current[sizeof(handle.savedPoll)];
        if (handle.savedPoll[0] == '\0') {
            if (!ReadValue(handle.pollPath, current, sizeof(current)))
                return FailCall(errno);
        }
        if (!WriteValue(handle.pollPath, "0"))
            return FailCall(errno);
        if (handle.savedPoll[0] == '\0')
            snprintf(handle.savedPoll, sizeof(handle.savedPoll), "%s", current);
        return true;
    }
    if (off != 0)
        return FailCall(EINVAL);
    if (!WriteValue(handle.pollPath, handle.savedPoll))
        return FailCall(errno);
    handle.savedPoll[0] = '\0';
    return true;
}

// The kernel's statuses beside the SCSI status that mean the command itself did
// not complete (sg_io_hdr host_status and the driver status without DRIVER_SENSE).
constexpr unsigned kHostTimeOut = 0x03;
constexpr unsigned kDriverStatusMask = 0x07;
constexpr unsigned kDriverTimeOut = 0x06;

bool PassThrough(Handle& handle, PassThroughBlock* block) {
    ScsiPassThroughDirect& sptd = block->sptd;
    bool senseFits = sptd.SenseInfoOffset >= sizeof(ScsiPassThroughDirect) &&
                     sptd.SenseInfoOffset + sptd.SenseInfoLength <= sizeof(PassThroughBlock);
    if (handle.fd < 0 || sptd.Length != sizeof(ScsiPassThroughDirect) || sptd.CdbLength == 0 ||
        sptd.CdbLength > sizeof(sptd.Cdb) || !senseFits ||
        (sptd.DataTransferLength != 0 && sptd.DataBuffer == nullptr)) {
        return FailCall(EINVAL);
    }
    sg_io_hdr_t io;
    memset(&io, 0, sizeof(io));
    io.interface_id = 'S';
    if (sptd.DataTransferLength == 0) {
        io.dxfer_direction = SG_DXFER_NONE;
    } else {
        io.dxfer_direction = sptd.DataIn == kScsiDataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    }
    io.cmd_len = sptd.CdbLength;
    io.cmdp = sptd.Cdb;
    io.mx_sb_len = sptd.SenseInfoLength;
    io.sbp = reinterpret_cast<unsigned char*>(block) + sptd.SenseInfoOffset;
    io.dxfer_len = sptd.DataTransferLength;
    io.dxferp = sptd.DataBuffer;
    io.timeout = sptd.TimeOutValue * 1000u;

    int result;
    do {
        result = ioctl(handle.fd, SG_IO, &io);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return FailCall(errno);
    unsigned driver = io.driver_status & kDriverStatusMask;
    if (io.host_status == kHostTimeOut || driver == kDriverTimeOut)
        return FailCall(ETIMEDOUT);
    if (io.host_status != 0 || driver != 0)
        return FailCall(EIO);
    sptd.ScsiStatus = io.status;
    sptd.SenseInfoLength = io.sb_len_wr;
    int transferred = (int)io.dxfer_len - io.resid;
    sptd.DataTransferLength = transferred > 0 ? (uint32_t)transferred : 0;
    return true;
}

}  // namespace

void LinuxClearDevices() {
    g_deviceCount = 0;
    memset(g_devices, 0, sizeof(g_devices));
}

bool LinuxAddDevice(const char* path) {
    if (g_deviceCount == kLinuxDevices || strlen(path) >= kDevicePathSize)
        return false;
    snprintf(g_devices[g_deviceCount++].path, kDevicePathSize, "%s", path);
    return true;
}

const char* LinuxDevicePath(char letter) {
    int index = letter - 'A';
    return index >= 0 && index < g_deviceCount ? g_devices[index].path : nullptr;
}

void LinuxOpenExclusive(bool exclusive) {
    g_exclusive = exclusive;
}

// Every letter handed out is a drive to the core; whether it is an optical drive
// its own answer to the naming INQUIRY tells (see the command line).
bool DeviceIsOptical(const char* rootPath) {
    return PathOfRoot(rootPath) != nullptr;
}

DeviceHandle DeviceOpenPassThrough(const char* devicePath) {
    const char* path = PathOfDevice(devicePath);
    if (path == nullptr)
        return Fail(ENOENT);
    // Only an optical drive's device is opened. The path is looked up once, without
    // opening the device (O_PATH reaches no driver), the file it names is checked,
    // and that very file is then opened through its descriptor: a path swapped for
    // another file in between is never opened, and opening some devices has effects
    // of its own (a watchdog arms, a tape rewinds).
    int located = open(path, O_PATH | O_CLOEXEC);
    if (located < 0)
        return Fail(errno);
    struct stat before, opened;
    if (fstat(located, &before) != 0) {
        int error = errno;
        close(located);
        return Fail(error);
    }
    if (!LinuxIsOpticalDevice(before)) {
        close(located);
        return Fail(ENODEV);
    }
    Handle* handle = NewHandle(devicePath[4]);
    if (handle == nullptr) {
        close(located);
        return Fail(EMFILE);
    }
    // O_NONBLOCK: a drive opens without a disc in it. O_EXCL: for the update, no
    // one else may hold the drive, and a mounted drive is refused (EBUSY).
    int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (g_exclusive ? O_EXCL : 0);
    handle->fd = Reopen(located, flags);
    int error = errno;
    close(located);
    if (handle->fd < 0) {
        handle->used = false;
        return Fail(error);
    }
    if (fstat(handle->fd, &opened) != 0 || !LinuxIsSameDevice(before, opened)) {
        close(handle->fd);
        handle->used = false;
        return Fail(ENODEV);
    }
    handle->blockDevice = S_ISBLK(opened.st_mode) ? opened.st_rdev : 0;
    // An sg node reaches the same drive as its sr block device, the one the kernel
    // mounts discs from and polls for media events, and on which an exclusive open
    // sees a mounted disc: the update claims that one too, and a drive whose block
    // device cannot be claimed is not updated through its sg node.
    char name[32];
    dev_t block;
    if (S_ISCHR(opened.st_mode) &&
        BlockDeviceOfGeneric(opened.st_rdev, &block, name, sizeof(name))) {
        handle->blockDevice = block;
        if (g_exclusive) {
            handle->claimFd = ClaimBlockDevice(block, name, flags);
            if (handle->claimFd < 0) {
                error = errno;
                close(handle->fd);
                handle->used = false;
                return Fail(error);
            }
        }
    }
    return handle;
}

DeviceHandle DeviceOpenAttributes(const char* devicePath) {
    if (PathOfDevice(devicePath) == nullptr)
        return Fail(ENOENT);
    // The drive whose polling is switched is the one the pass-through handle opened
    // and checked (its block device, also for an sg node), never the path looked up
    // again: a link moved in between would land the switch on another drive. Without
    // that handle (the drive could not be opened) there is nothing to switch off.
    const Handle* passThrough = nullptr;
    for (const Handle& held : g_handles) {
        if (held.used && held.fd >= 0 && held.letter == devicePath[4])
            passThrough = &held;
    }
    Handle* handle = NewHandle(devicePath[4]);
    if (handle == nullptr)
        return Fail(EMFILE);
    // Only a block device (the sr driver's) is polled by the kernel.
    dev_t block = passThrough != nullptr ? passThrough->blockDevice : 0;
    if (block != 0) {
        snprintf(handle->pollPath, sizeof(handle->pollPath),
                 "/sys/dev/block/%u:%u/events_poll_msecs", major(block), minor(block));
    }
    return handle;
}

bool DeviceControl(DeviceHandle device, uint32_t code, void* in, uint32_t inLength, void* out,
                   uint32_t outLength) {
    Handle* handle = HandleOf(device);
    if (handle == nullptr)
        return FailCall(EBADF);
    if (code == kIoctlScsiPassThroughDirect) {
        if (in == nullptr || inLength < kPassThroughBlockSize)
            return FailCall(EINVAL);
        if (!PassThrough(*handle, static_cast<PassThroughBlock*>(in)))
            return false;
        if (out != nullptr && out != in && outLength >= kPassThroughBlockSize)
            memcpy(out, in, kPassThroughBlockSize);
        return true;
    }
    if (code == kIoctlStorageMcnControl) {
        if (in == nullptr || inLength != 1)
            return FailCall(EINVAL);
        return MediaNotification(*handle, *static_cast<const uint8_t*>(in));
    }
    return FailCall(ENOTTY);
}

void DeviceClose(DeviceHandle device) {
    Handle* handle = HandleOf(device);
    if (handle == nullptr)
        return;
    if (handle->savedPoll[0] != '\0')
        MediaNotification(*handle, 0);
    if (handle->fd >= 0)
        close(handle->fd);
    if (handle->claimFd >= 0)
        close(handle->claimFd);
    handle->used = false;
}

uint32_t DeviceLastError() {
    return g_lastError;
}

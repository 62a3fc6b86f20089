// A drive below the system call for the end-to-end tests: preloaded into the Wine
// process (LD_PRELOAD), it answers the SG_IO requests Wine makes for its two device
// files as the target drive and an ordinary DVD drive, and passes every other ioctl
// on. It checks each request the updater makes, records every command to a log and
// the image it was sent to a file, and fails commands on demand.
//
// Environment:
//   SGDRIVE_TARGET    file behind the target's letter (dosdevices/e::)
//   SGDRIVE_ORDINARY  file behind the ordinary drive's letter
//   SGDRIVE_OUT       folder for log.txt (one line per command) and image.bin
//   SGDRIVE_WRITE_MS, SGDRIVE_IDENTITY, SGDRIVE_FIRMWARE, SGDRIVE_QUALIFY_MS,
//   SGDRIVE_FAULT     what the drives hold and do (drive_model.c); a stalled
//                     command comes back at once as one the kernel timed out
//   SGDRIVE_DEVICE    "sr": stat, fstat, statx (and their 64-bit and l/at forms)
//                     report the two files as block devices of the SCSI CD-ROM
//                     driver (major 11), as the native program requires of a drive;
//                     unset for Wine, which keeps seeing the plain files
//   SGDRIVE_MOUNTED   "1": the target is mounted, so an open of it for the opener
//                     alone (O_EXCL) fails with EBUSY, as the kernel answers for a
//                     mounted block device; logged as "target open exclusive"
//
// Log lines as drive_model.c writes them, and "target open exclusive -> errno EBUSY".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "drive/protocol.h"
#include "tests/e2e/sgdrive/drive_model.h"
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The files the two drives stand behind, in the model's order (target, ordinary).
struct DriveFile {
    dev_t dev;
    ino_t ino;
    int known;
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_ready;
static struct DriveFile g_files[2];

// The C library's own status calls, under the ones below that disguise the files.
typedef int (*StatFn)(const char*, struct stat*);
typedef int (*FstatFn)(int, struct stat*);
typedef int (*FstatatFn)(int, const char*, struct stat*, int);
typedef int (*StatxFn)(int, const char*, int, unsigned, struct statx*);
static void* Real(const char* name) {
    return dlsym(RTLD_NEXT, name);
}
static int RealStat(const char* path, struct stat* st) {
    static StatFn real;
    if (!real)
        real = (StatFn)Real("stat");
    return real(path, st);
}
static int RealFstat(int fd, struct stat* st) {
    static FstatFn real;
    if (!real)
        real = (FstatFn)Real("fstat");
    return real(fd, st);
}

static void Know(struct DriveFile* file, const char* variable) {
    const char* path = getenv(variable);
    struct stat st;
    if (path && RealStat(path, &st) == 0) {
        file->dev = st.st_dev;
        file->ino = st.st_ino;
        file->known = 1;
    }
}

static void Init(void) {
    Know(&g_files[kModelTarget], "SGDRIVE_TARGET");
    Know(&g_files[kModelOrdinary], "SGDRIVE_ORDINARY");
    ModelInit(0);
    g_ready = 1;
}

// 0 the target, 1 the ordinary drive, -1 another file.
static int DriveIndexOf(dev_t dev, ino_t ino) {
    for (int i = 0; i < 2; ++i) {
        if (g_files[i].known && g_files[i].dev == dev && g_files[i].ino == ino)
            return i;
    }
    return -1;
}

static int DriveOf(int fd) {
    struct stat st;
    if (RealFstat(fd, &st) != 0)
        return -1;
    return DriveIndexOf(st.st_dev, st.st_ino);
}
// With SGDRIVE_DEVICE=sr, the drives' files as /dev/srN of their own numbers (11:240
// and 11:241, which no real drive here has). -1 when the file stays as it is.
static int DisguisedMinor(dev_t dev, ino_t ino) {
    const char* device = getenv("SGDRIVE_DEVICE");
    if (!device || strcmp(device, "sr") != 0)
        return -1;
    pthread_mutex_lock(&g_lock);
    if (!g_ready)
        Init();
    int index = DriveIndexOf(dev, ino);
    pthread_mutex_unlock(&g_lock);
    return index < 0 ? -1 : 240 + index;
}

static int Disguise(int result, struct stat* st) {
    int minor = result == 0 ? DisguisedMinor(st->st_dev, st->st_ino) : -1;
    if (minor >= 0) {
        st->st_mode = S_IFBLK | (st->st_mode & 07777);
        st->st_rdev = makedev(11, (unsigned)minor);
    }
    return result;
}

int stat(const char* path, struct stat* st) {
    return Disguise(RealStat(path, st), st);
}
int stat64(const char* path, struct stat64* st) __attribute__((alias("stat")));
int fstat(int fd, struct stat* st) {
    return Disguise(RealFstat(fd, st), st);
}
int fstat64(int fd, struct stat64* st) __attribute__((alias("fstat")));
int lstat(const char* path, struct stat* st) {
    static StatFn real;
    if (!real)
        real = (StatFn)Real("lstat");
    return Disguise(real(path, st), st);
}
int lstat64(const char* path, struct stat64* st) __attribute__((alias("lstat")));
int fstatat(int dir, const char* path, struct stat* st, int flags) {
    static FstatatFn real;
    if (!real)
        real = (FstatatFn)Real("fstatat");
    return Disguise(real(dir, path, st, flags), st);
}
int fstatat64(int dir, const char* path, struct stat64* st, int flags)
    __attribute__((alias("fstatat")));
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
    static StatxFn real;
    if (!real)
        real = (StatxFn)Real("statx");
    int result = real(dir, path, flags, mask, st);
    int minor = result == 0 ? DisguisedMinor(makedev(st->stx_dev_major, st->stx_dev_minor),
                                             (ino_t)st->stx_ino)
                            : -1;
    if (minor >= 0) {
        st->stx_mode = (uint16_t)(S_IFBLK | (st->stx_mode & 07777));
        st->stx_rdev_major = 11;
        st->stx_rdev_minor = (uint32_t)minor;
    }
    return result;
}

static enum ModelDirection DirectionOf(int sgDirection) {
    switch (sgDirection) {
        case SG_DXFER_FROM_DEV:
            return kModelIn;
        case SG_DXFER_TO_DEV:
            return kModelOut;
        case SG_DXFER_NONE:
            return kModelNone;
        default:
            return kModelOther;
    }
}

// Answers one request as the drive; 0, or minus the errno of a refused call.
static int PlayDrive(int drive, sg_io_hdr_t* io) {
    struct ModelRequest r = {io->cmdp,   io->cmd_len,   DirectionOf(io->dxfer_direction),
                             io->dxferp, io->dxfer_len, io->timeout,
                             NULL};
    if (io->interface_id != 'S' || (io->cmd_len != 6 && io->cmd_len != 12))
        r.malformed = "request header";
    else if (io->dxfer_len > 0 && io->dxferp == NULL)
        r.malformed = "no data buffer";
    else if (io->mx_sb_len < 18 || io->sbp == NULL)
        r.malformed = "no room for sense";
    struct ModelAnswer a = ModelRun(drive, &r);
    if (a.error)
        return -a.error;

    // What the kernel's SCSI generic driver hands back.
    io->status = (unsigned char)a.status;
    io->masked_status = (unsigned char)(a.status >> 1);
    io->msg_status = 0;
    io->host_status = 0;
    io->driver_status = a.status ? 0x08 : 0;  // DRIVER_SENSE
    io->sb_len_wr = 0;
    io->resid = (int)io->dxfer_len;
    if (a.stalled) {
        // The kernel gives up on the command when its time-out runs out.
        io->host_status = 0x03;  // DID_TIME_OUT
        io->info = SG_INFO_CHECK;
        io->duration = io->timeout;
        return 0;
    }
    if (a.status == 0) {
        io->resid =
            io->dxfer_direction == SG_DXFER_FROM_DEV ? (int)(io->dxfer_len - a.returned) : 0;
    } else {
        uint8_t sense[SENSE_FIXED_LENGTH];
        PutFixedSense(sense, a.key, a.asc, a.ascq, a.info);
        memcpy(io->sbp, sense, sizeof sense);
        io->sb_len_wr = sizeof sense;
    }
    io->info = a.status ? SG_INFO_CHECK : 0;
    io->duration = 1;
    return 0;
}

// SGDRIVE_MOUNTED: true, with errno EBUSY, for an exclusive open of the target.
static int RefusedAsMounted(const char* path, int flags) {
    if (!(flags & O_EXCL) || (flags & O_CREAT))
        return 0;  // never this library's own log, which it creates
    const char* mounted = getenv("SGDRIVE_MOUNTED");
    struct stat st;
    if (!mounted || strcmp(mounted, "1") != 0 || RealStat(path, &st) != 0)
        return 0;
    pthread_mutex_lock(&g_lock);
    if (!g_ready)
        Init();
    int target = DriveIndexOf(st.st_dev, st.st_ino) == 0;
    if (target)
        ModelLog("target open exclusive -> errno EBUSY\n");
    pthread_mutex_unlock(&g_lock);
    if (target)
        errno = EBUSY;
    return target;
}

int open(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    if (RefusedAsMounted(path, flags))
        return -1;
    if (!real)
        real = (int (*)(const char*, int, ...))Real("open");
    return real(path, flags, mode);
}

// What a program built with _FORTIFY_SOURCE calls for open(path, flags).
int __open_2(const char* path, int flags);
int __open_2(const char* path, int flags) {
    static int (*real)(const char*, int);
    if (RefusedAsMounted(path, flags))
        return -1;
    if (!real)
        real = (int (*)(const char*, int))Real("__open_2");
    return real(path, flags);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == SG_IO) {
        pthread_mutex_lock(&g_lock);
        if (!g_ready)
            Init();
        int drive = DriveOf(fd);
        int result = drive >= 0 ? PlayDrive(drive, (sg_io_hdr_t*)arg) : 0;
        pthread_mutex_unlock(&g_lock);
        if (drive >= 0 && result < 0) {
            errno = -result;
            return -1;
        }
        if (drive >= 0)
            return 0;
    }
    if (!real)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, arg);
}

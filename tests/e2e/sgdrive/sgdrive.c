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
//   SGDRIVE_WRITE_MS  how long the target writes the image after commit (4000)
//   SGDRIVE_IDENTITY  "plain": the target's INQUIRY answer carries nothing in its
//                     vendor-specific bytes, as a real drive's may; by default they
//                     hold the stand-in's own identity (tests/e2e/standin_identity.h),
//                     the only drive the tests' flasher sends its image to
//   SGDRIVE_FIRMWARE  a file with the firmware the target runs (2 MiB): read at
//                     start when it exists, written when a flash completes, so that
//                     the drive keeps its firmware from one program to the next
//   SGDRIVE_DEVICE    "sr": stat, fstat, statx (and their 64-bit and l/at forms)
//                     report the two files as block devices of the SCSI CD-ROM
//                     driver (major 11), as the native program requires of a drive;
//                     unset for Wine, which keeps seeing the plain files
//   SGDRIVE_MOUNTED   "1": the target is mounted, so an open of it for the opener
//                     alone (O_EXCL) fails with EBUSY, as the kernel answers for a
//                     mounted block device; logged as "target open exclusive"
//   SGDRIVE_QUALIFY_MS how long the target takes to answer READ BUFFER (its
//                     identification block): a program is held in qualification,
//                     before anything changes the drive, for the tests' signals
//   SGDRIVE_FAULT     SITE:ACTION, SITE one of prepare, commit, chunk=N (1-based),
//                     write-buffer (every WRITE BUFFER); ACTION one of check=KK/AA/QQ
//                     (CHECK CONDITION with that sense), enodev (the drive is gone
//                     from then on), eio, eperm
//
// Log lines: "target cdb=HEX dir=in|out|none len=N timeout=MS -> good", "-> check
// KK/AA/QQ [info=N]" or "-> errno NAME"; a request the updater must never make is
// answered ILLEGAL REQUEST and logged as "BAD target: why" before its line.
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
#include "tests/e2e/standin_identity.h"
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

enum { kImageSize = FW_IMAGE_SIZE, kChunkSize = FW_CHUNK_SIZE, kChunks = kImageSize / kChunkSize };
enum { kInfoOffset = FW_INFO_OFFSET, kProgressStep = 65536 };

struct Answer {
    int status;  // 0 GOOD, 2 CHECK CONDITION
    uint8_t key, asc, ascq;
    uint32_t info;
    uint32_t returned;  // data-in bytes
    int error;          // errno of a refused call
};

struct Drive {
    const char* name;
    int ordinary;
    dev_t dev;
    ino_t ino;
    int known;
    char revision[5];
    int trayOpen, inDownload, chunks, writing, unitAttention, gone;
    uint64_t writeStartMs;
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_ready;
static struct Drive g_target = {.name = "target"}, g_ordinary = {.name = "ordinary", .ordinary = 1};
static uint8_t g_memory[kImageSize];    // the firmware the target runs
static uint8_t g_download[kImageSize];  // the image being sent to it
static const char* g_out;
static uint32_t g_writeMs = 4000;
static uint32_t g_qualifyMs;  // the target's delay before it answers READ BUFFER
static int g_plainIdentity;   // no stand-in identity in the target's INQUIRY answer
static struct {
    int opcode;     // -2: no fault
    int mode, nth;  // -1: any
    int error;
    uint8_t key, asc, ascq;
} g_fault = {-2, -1, -1, 0, 0, 0, 0};
static int g_chunkCount;  // WRITE BUFFER data commands seen, for chunk=N

static uint64_t NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

static void Log(const char* format, ...) {
    if (!g_out)
        return;
    char path[4096], line[512];
    snprintf(path, sizeof path, "%s/log.txt", g_out);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line, n < (int)sizeof line ? (size_t)n : sizeof line - 1);
    (void)written;  // a lost line shows as a missing command in the test
    close(fd);
}

static void SaveImage(const uint8_t* image) {
    char path[4096];
    snprintf(path, sizeof path, "%s/image.bin", g_out ? g_out : ".");
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(image, 1, kImageSize, f) != kImageSize)
        Log("BAD cannot write %s\n", path);
    if (f)
        fclose(f);
}

// The firmware the target runs, kept from an earlier program when SGDRIVE_FIRMWARE
// names a file that holds it.
static int LoadFirmware(void) {
    const char* path = getenv("SGDRIVE_FIRMWARE");
    FILE* f = path ? fopen(path, "rb") : NULL;
    if (!f)
        return 0;
    int loaded = fread(g_memory, 1, kImageSize, f) == kImageSize;
    fclose(f);
    if (!loaded)
        Log("BAD cannot read %s\n", path);
    return loaded;
}

static void SaveFirmware(void) {
    const char* path = getenv("SGDRIVE_FIRMWARE");
    FILE* f = path ? fopen(path, "wb") : NULL;
    if (path && (!f || fwrite(g_memory, 1, kImageSize, f) != kImageSize))
        Log("BAD cannot write %s\n", path);
    if (f)
        fclose(f);
}

// The revision the target reports: the one in its identification block.
static void RevisionFromMemory(struct Drive* drive) {
    const uint8_t* revision = g_memory + kInfoOffset + ID_BLOCK_REVISION_OFFSET;
    int printable = 1;
    for (int i = 0; i < 4; ++i) printable &= revision[i] >= 0x20 && revision[i] <= 0x7E;
    if (printable)
        memcpy(drive->revision, revision, 4);
}

static void Padded(uint8_t* dest, const char* text, size_t width) {
    memset(dest, ' ', width);
    memcpy(dest, text, strlen(text) < width ? strlen(text) : width);
}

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

static void Know(struct Drive* drive, const char* variable) {
    const char* path = getenv(variable);
    struct stat st;
    if (path && RealStat(path, &st) == 0) {
        drive->dev = st.st_dev;
        drive->ino = st.st_ino;
        drive->known = 1;
    }
}

static void ParseFault(const char* spec) {
    if (!spec || !*spec)
        return;
    const char* action = strchr(spec, ':');
    if (!action)
        return;
    size_t site = (size_t)(action - spec);
    ++action;
    g_fault.opcode = SCSI_OP_WRITE_BUFFER;
    if (site == 7 && strncmp(spec, "prepare", 7) == 0) {
        g_fault.mode = BUFFER_MODE_PREPARE;
    } else if (site == 6 && strncmp(spec, "commit", 6) == 0) {
        g_fault.mode = BUFFER_MODE_COMMIT;
    } else if (strncmp(spec, "chunk=", 6) == 0) {
        g_fault.mode = BUFFER_MODE_DATA;
        g_fault.nth = atoi(spec + 6);
    } else if (site != 12 || strncmp(spec, "write-buffer", 12) != 0) {
        g_fault.opcode = -2;  // unknown site: no fault, and the log says so
    }
    unsigned key, asc, ascq;
    if (sscanf(action, "check=%x/%x/%x", &key, &asc, &ascq) == 3) {
        g_fault.key = (uint8_t)key;
        g_fault.asc = (uint8_t)asc;
        g_fault.ascq = (uint8_t)ascq;
    } else if (strcmp(action, "enodev") == 0) {
        g_fault.error = ENODEV;
    } else if (strcmp(action, "eio") == 0) {
        g_fault.error = EIO;
    } else if (strcmp(action, "eperm") == 0) {
        g_fault.error = EPERM;
    } else {
        g_fault.opcode = -2;
    }
    if (g_fault.opcode == -2)
        Log("BAD unknown SGDRIVE_FAULT %s\n", spec);
}

static void Init(void) {
    g_out = getenv("SGDRIVE_OUT");
    Know(&g_target, "SGDRIVE_TARGET");
    Know(&g_ordinary, "SGDRIVE_ORDINARY");
    if (getenv("SGDRIVE_WRITE_MS"))
        g_writeMs = (uint32_t)atoi(getenv("SGDRIVE_WRITE_MS"));
    ParseFault(getenv("SGDRIVE_FAULT"));
    if (getenv("SGDRIVE_QUALIFY_MS"))
        g_qualifyMs = (uint32_t)atoi(getenv("SGDRIVE_QUALIFY_MS"));
    const char* identity = getenv("SGDRIVE_IDENTITY");
    g_plainIdentity = identity && strcmp(identity, "plain") == 0;
    if (identity && *identity && !g_plainIdentity)
        Log("BAD unknown SGDRIVE_IDENTITY %s\n", identity);
    // The firmware the target runs now: an identification block that asks for the
    // update, unless an earlier program flashed it.
    strcpy(g_target.revision, "D110");
    strcpy(g_ordinary.revision, "1.02");
    if (LoadFirmware()) {
        RevisionFromMemory(&g_target);
    } else {
        uint8_t* block = g_memory + kInfoOffset;
        memset(block, ' ', 80);
        memcpy(block, "VORNFWID", 8);
        Padded(block + 8, "KR-52T7Q-X", 16);
        Padded(block + 64, "D110", 4);
        Padded(block + 70, "RT6", 3);
    }
    g_ready = 1;
}

// 0 the target, 1 the ordinary drive, -1 another file.
static int DriveIndexOf(dev_t dev, ino_t ino) {
    struct Drive* drives[2] = {&g_target, &g_ordinary};
    for (int i = 0; i < 2; ++i) {
        if (drives[i]->known && drives[i]->dev == dev && drives[i]->ino == ino)
            return i;
    }
    return -1;
}

static struct Drive* DriveOf(int fd) {
    struct stat st;
    if (RealFstat(fd, &st) != 0)
        return NULL;
    int index = DriveIndexOf(st.st_dev, st.st_ino);
    return index == 0 ? &g_target : index == 1 ? &g_ordinary : NULL;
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

static struct Answer Check(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t info) {
    struct Answer a = {SCSI_STATUS_CHECK_CONDITION, key, asc, ascq, info, 0, 0};
    return a;
}

static const struct Answer kGood = {0, 0, 0, 0, 0, 0, 0};

// The request is one the updater must never make: say why, answer ILLEGAL REQUEST.
static struct Answer Bad(const struct Drive* drive, const char* why) {
    Log("BAD %s: %s\n", drive->name, why);
    return Check(SENSE_CODE(INVALID_FIELD), 0);
}

static int ZeroFrom(const uint8_t* cdb, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (cdb[i] != 0)
            return 0;
    }
    return 1;
}

static void WriteProgress(struct Drive* drive) {
    if (!drive->writing || NowMs() - drive->writeStartMs < g_writeMs)
        return;
    // The write is done: the drive resets and runs what it received.
    drive->writing = 0;
    memcpy(g_memory, g_download, kImageSize);
    RevisionFromMemory(drive);
    SaveFirmware();
    drive->unitAttention = 1;
}

static uint32_t BytesWritten(const struct Drive* drive) {
    uint64_t elapsed = NowMs() - drive->writeStartMs;
    uint64_t steps = elapsed * (kImageSize / kProgressStep) / (g_writeMs ? g_writeMs : 1);
    return (uint32_t)(steps * kProgressStep);
}

static struct Answer Inquiry(struct Drive* drive, const sg_io_hdr_t* io) {
    const uint8_t* cdb = io->cmdp;
    uint32_t allocation = (cdb[3] << 8) | cdb[4];
    // The list names a drive with a 6-byte INQUIRY for 192 bytes and 2 s; the update
    // asks for 96 bytes with a 12-byte command and 5 s.
    int naming = io->cmd_len == 6;
    if (cdb[1] != 0 || cdb[2] != 0 || !ZeroFrom(cdb, 5, io->cmd_len))
        return Bad(drive, "INQUIRY fields");
    if (allocation != (naming ? INQUIRY_NAMING_LENGTH : INQUIRY_LENGTH) ||
        io->dxfer_len != allocation)
        return Bad(drive, "INQUIRY length");
    if (io->dxfer_direction != SG_DXFER_FROM_DEV)
        return Bad(drive, "INQUIRY direction");
    if (io->timeout != (naming ? kNamingTimeout : kShortTimeout) * 1000u)
        return Bad(drive, "INQUIRY time-out");
    // A CD/DVD device with a removable medium, standard data of 96 bytes.
    uint8_t answer[INQUIRY_LENGTH] = {0x05, 0x80, 0x05, 0x02, INQUIRY_LENGTH - 5};
    Padded(answer + INQUIRY_VENDOR_OFFSET, drive->ordinary ? "ASTRAL" : "VORN", 8);
    Padded(answer + INQUIRY_PRODUCT_OFFSET, drive->ordinary ? "DVD-RW DR8S" : "KR-52T7Q-X", 16);
    memcpy(answer + INQUIRY_REVISION_OFFSET, drive->revision, 4);
    if (!drive->ordinary && !g_plainIdentity)
        memcpy(answer + STANDIN_IDENTITY_OFFSET, STANDIN_IDENTITY, STANDIN_IDENTITY_LENGTH);
    memcpy(io->dxferp, answer, sizeof answer);
    struct Answer a = kGood;
    a.returned = sizeof answer;
    return a;
}

static struct Answer BufferCommand(struct Drive* drive, const sg_io_hdr_t* io) {
    const uint8_t* cdb = io->cmdp;
    uint8_t mode = cdb[1];
    uint32_t offset = BigEndian24(cdb + 3), count = BigEndian24(cdb + 6);
    if (io->timeout != kLongTimeout * 1000u)
        return Bad(drive, "buffer command time-out");
    if (cdb[2] != 0)
        return Bad(drive, "buffer id");
    if (cdb[0] == SCSI_OP_READ_BUFFER) {
        if (mode != BUFFER_MODE_DATA || count == 0 || offset + count > kImageSize ||
            !ZeroFrom(cdb, 9, 12))
            return Bad(drive, "READ BUFFER fields");
        if (io->dxfer_direction != SG_DXFER_FROM_DEV || io->dxfer_len != count)
            return Bad(drive, "READ BUFFER transfer");
        memcpy(io->dxferp, g_memory + offset, count);
        struct Answer a = kGood;
        a.returned = count;
        return a;
    }
    if (mode == BUFFER_MODE_PREPARE) {
        if (offset || count || cdb[9] != kPrepareDownloadValue || !ZeroFrom(cdb, 10, 12) ||
            io->dxfer_len)
            return Bad(drive, "prepare fields");
        drive->inDownload = 1;
        drive->chunks = 0;
        memset(g_download, 0, kImageSize);
        return kGood;
    }
    if (mode == BUFFER_MODE_DATA) {
        if (count != kChunkSize || !ZeroFrom(cdb, 9, 12))
            return Bad(drive, "chunk fields");
        if (io->dxfer_direction != SG_DXFER_TO_DEV || io->dxfer_len != kChunkSize)
            return Bad(drive, "chunk transfer");
        if (!drive->inDownload || drive->chunks >= kChunks)
            return Bad(drive, "chunk out of turn");
        if (offset != (uint32_t)drive->chunks * kChunkSize)
            return Bad(drive, "chunk out of order");
        memcpy(g_download + offset, io->dxferp, kChunkSize);
        ++drive->chunks;
        return kGood;
    }
    if (mode == BUFFER_MODE_COMMIT) {
        if (offset || count || cdb[9] || cdb[10] != (kCommitDownloadValue >> 8) ||
            cdb[11] != (kCommitDownloadValue & 0xFF) || io->dxfer_len)
            return Bad(drive, "commit fields");
        if (!drive->inDownload || drive->chunks != kChunks)
            return Bad(drive, "commit out of turn");
        SaveImage(g_download);
        drive->inDownload = 0;
        drive->writing = 1;
        drive->writeStartMs = NowMs();
        return kGood;
    }
    return Bad(drive, "WRITE BUFFER mode");
}

static struct Answer Run(struct Drive* drive, const sg_io_hdr_t* io) {
    const uint8_t* cdb = io->cmdp;
    if (io->interface_id != 'S' || (io->cmd_len != 6 && io->cmd_len != 12))
        return Bad(drive, "request header");
    if (io->dxfer_len > 0 && io->dxferp == NULL)
        return Bad(drive, "no data buffer");
    if (io->mx_sb_len < 18 || io->sbp == NULL)
        return Bad(drive, "no room for sense");
    WriteProgress(drive);
    if (cdb[0] == SCSI_OP_INQUIRY)
        return Inquiry(drive, io);  // answers even while busy
    int noData = io->dxfer_len == 0;
    if (cdb[0] == SCSI_OP_TEST_UNIT_READY &&
        (!noData || !ZeroFrom(cdb, 1, io->cmd_len) || io->timeout != kShortTimeout * 1000u))
        return Bad(drive, "TEST UNIT READY fields");
    if (cdb[0] == SCSI_OP_START_STOP_UNIT &&
        (!noData || (cdb[4] != kTrayOpen && cdb[4] != kTrayClose) || !ZeroFrom(cdb, 1, 4) ||
         !ZeroFrom(cdb, 5, io->cmd_len) || io->timeout != kLongTimeout * 1000u))
        return Bad(drive, "START STOP UNIT fields");
    int known =
        cdb[0] == SCSI_OP_TEST_UNIT_READY || cdb[0] == SCSI_OP_START_STOP_UNIT ||
        (!drive->ordinary && (cdb[0] == SCSI_OP_WRITE_BUFFER || cdb[0] == SCSI_OP_READ_BUFFER));
    if (!known)
        return Check(SENSE_CODE(INVALID_OPCODE), 0);
    if (drive->writing)
        return Check(SENSE_CODE(FLASH_IN_PROGRESS), BytesWritten(drive));
    if (drive->unitAttention) {
        drive->unitAttention = 0;
        return Check(SENSE_CODE(DRIVE_RESET), 0);
    }
    if (cdb[0] == SCSI_OP_TEST_UNIT_READY) {
        if (!drive->trayOpen)
            return Check(SENSE_CODE(TRAY_CLOSED), 0);
        return Check(SENSE_CODE(READY_TO_FLASH), 0);
    }
    if (cdb[0] == SCSI_OP_START_STOP_UNIT) {
        drive->trayOpen = cdb[4] == kTrayOpen;
        return kGood;
    }
    return BufferCommand(drive, io);
}

// The fault set for this command, if it acts now.
static int FaultActs(const struct Drive* drive, const uint8_t* cdb, struct Answer* a) {
    if (drive->ordinary || g_fault.opcode != cdb[0])
        return 0;
    if (g_fault.mode >= 0 && g_fault.mode != cdb[1])
        return 0;
    if (g_fault.nth > 0 && g_chunkCount != g_fault.nth)
        return 0;
    *a = Check(g_fault.key, g_fault.asc, g_fault.ascq, 0);
    a->error = g_fault.error;
    return 1;
}

static const char* ErrnoName(int error) {
    switch (error) {
        case ENODEV:
            return "ENODEV";
        case EIO:
            return "EIO";
        case EPERM:
            return "EPERM";
        default:
            return "other";
    }
}

// Answers one request as the drive; 0, or minus the errno of a refused call.
static int PlayDrive(struct Drive* drive, sg_io_hdr_t* io) {
    const uint8_t* cdb = io->cmdp;
    char hex[40] = "";
    for (int i = 0; i < io->cmd_len && i < 16; ++i) sprintf(hex + 2 * i, "%02X", cdb[i]);
    const char* dir = io->dxfer_direction == SG_DXFER_FROM_DEV ? "in"
                      : io->dxfer_direction == SG_DXFER_TO_DEV ? "out"
                      : io->dxfer_direction == SG_DXFER_NONE   ? "none"
                                                               : "other";
    if (!drive->ordinary && cdb[0] == SCSI_OP_WRITE_BUFFER && cdb[1] == BUFFER_MODE_DATA)
        ++g_chunkCount;

    if (!drive->ordinary && cdb[0] == SCSI_OP_READ_BUFFER && g_qualifyMs > 0) {
        struct timespec delay = {g_qualifyMs / 1000, (long)(g_qualifyMs % 1000) * 1000000};
        while (nanosleep(&delay, &delay) != 0) {
        }
    }
    struct Answer a;
    if (drive->gone) {
        a = kGood;
        a.error = ENODEV;
    } else if (!FaultActs(drive, cdb, &a)) {
        a = Run(drive, io);
    }
    char result[48];
    if (a.error) {
        snprintf(result, sizeof result, "errno %s", ErrnoName(a.error));
    } else if (a.status == 0) {
        snprintf(result, sizeof result, "good");
    } else {
        int n = snprintf(result, sizeof result, "check %02X/%02X/%02X", a.key, a.asc, a.ascq);
        if (a.info)
            snprintf(result + n, sizeof result - n, " info=%u", a.info);
    }
    Log("%s cdb=%s dir=%s len=%u timeout=%u -> %s\n", drive->name, hex, dir, io->dxfer_len,
        io->timeout, result);
    if (a.error) {
        if (a.error == ENODEV)
            drive->gone = 1;
        return -a.error;
    }

    // What the kernel's SCSI generic driver hands back.
    io->status = (unsigned char)a.status;
    io->masked_status = (unsigned char)(a.status >> 1);
    io->msg_status = 0;
    io->host_status = 0;
    io->driver_status = a.status ? 0x08 : 0;  // DRIVER_SENSE
    io->sb_len_wr = 0;
    io->resid = (int)io->dxfer_len;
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
        Log("target open exclusive -> errno EBUSY\n");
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
        struct Drive* drive = DriveOf(fd);
        int result = drive ? PlayDrive(drive, (sg_io_hdr_t*)arg) : 0;
        pthread_mutex_unlock(&g_lock);
        if (drive && result < 0) {
            errno = -result;
            return -1;
        }
        if (drive)
            return 0;
    }
    if (!real)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, arg);
}

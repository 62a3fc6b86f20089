// The stand-in drives: what they hold and how they answer (drive_model.h).
//
// Environment:
//   SGDRIVE_OUT       folder for log.txt (one line per command) and image.bin
//   SGDRIVE_WRITE_MS  how long the target writes the image after commit (4000)
//   SGDRIVE_IDENTITY  "plain": the target's INQUIRY answer carries nothing in its
//                     vendor-specific bytes, as a real drive's may; by default they
//                     hold the stand-in's own identity (tests/e2e/standin_identity.h),
//                     the only drive the tests' flasher sends its image to
//   SGDRIVE_FIRMWARE  a file with the firmware the target runs (2 MiB): read at
//                     start when it exists, written when a flash completes, so that
//                     the drive keeps its firmware from one program to the next
//   SGDRIVE_QUALIFY_MS how long the target takes to answer READ BUFFER (its
//                     identification block): a program is held in qualification,
//                     before anything changes the drive, for the tests' signals
//   SGDRIVE_FAULT     SITE:ACTION, SITE one of prepare, commit, chunk=N (1-based),
//                     write-buffer (every WRITE BUFFER); ACTION one of check=KK/AA/QQ
//                     (CHECK CONDITION with that sense), enodev (the drive is gone
//                     from then on), eio, eperm, stall (the drive never completes
//                     the command; its carrier decides what the host then sees)
//   SGDRIVE_STALL_FOREVER "1": after a stall the target completes nothing again
//   SGDRIVE_MEDIUM    an ISO 9660 image (2048-byte blocks): the disc in the closed
//                     tray, for a kernel to read (over a kernel only)
//
// Log lines: "target cdb=HEX dir=in|out|none len=N timeout=MS -> good", "-> check
// KK/AA/QQ [info=N]" or "-> errno NAME"; a request the updater must never make is
// answered ILLEGAL REQUEST and logged as "BAD target: why" before its line. Over a
// kernel each line starts with the milliseconds since the start, and a command that
// reaches the drive with no time-out has no "timeout=".
#define _GNU_SOURCE
#include "tests/e2e/sgdrive/drive_model.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "drive/protocol.h"
#include "tests/e2e/standin_identity.h"

enum { kImageSize = FW_IMAGE_SIZE, kChunkSize = FW_CHUNK_SIZE, kChunks = kImageSize / kChunkSize };
enum { kInfoOffset = FW_INFO_OFFSET, kProgressStep = 65536 };
enum { kBlockSize = 2048 };

// The commands a kernel sends a CD/DVD drive of its own accord.
enum {
    kOpRequestSense = 0x03,
    kOpModeSense6 = 0x1A,
    kOpPreventAllow = 0x1E,
    kOpReadCapacity = 0x25,
    kOpRead10 = 0x28,
    kOpReadToc = 0x43,
    kOpGetConfiguration = 0x46,
    kOpGetEventStatus = 0x4A,
    kOpModeSense10 = 0x5A,
};

typedef struct ModelAnswer Answer;

struct Drive {
    const char* name;
    int ordinary;
    char revision[5];
    int trayOpen, inDownload, chunks, writing, unitAttention, gone;
    int prevented;  // the host holds the tray shut (PREVENT ALLOW MEDIUM REMOVAL)
    uint64_t writeStartMs;
    uint8_t pendingSense[SENSE_FIXED_LENGTH];  // over a kernel: for REQUEST SENSE
    int sensePending;
};

static struct Drive g_drives[2] = {{.name = "target"}, {.name = "ordinary", .ordinary = 1}};
static uint8_t g_memory[kImageSize];    // the firmware the target runs
static uint8_t g_download[kImageSize];  // the image being sent to it
static const char* g_out;
static uint32_t g_writeMs = 4000;
static uint32_t g_qualifyMs;  // the target's delay before it answers READ BUFFER
static int g_plainIdentity;   // no stand-in identity in the target's INQUIRY answer
static struct {
    int opcode;     // -2: no fault
    int mode, nth;  // -1: any
    int error, stall;
    uint8_t key, asc, ascq;
} g_fault = {-2, -1, -1, 0, 0, 0, 0, 0};
static int g_chunkCount;  // WRITE BUFFER data commands seen, for chunk=N
static int g_overKernel;
static uint64_t g_startMs;
static int g_stallForever, g_stuck;  // SGDRIVE_STALL_FOREVER, and a stall has happened
static int g_medium = -1;            // SGDRIVE_MEDIUM, open
static uint32_t g_mediumBlocks;

static uint64_t NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

void ModelLog(const char* format, ...) {
    if (!g_out)
        return;
    char path[4096], line[512];
    snprintf(path, sizeof path, "%s/log.txt", g_out);
    int n = 0;
    if (g_overKernel)
        n = snprintf(line, sizeof line, "%llu ", (unsigned long long)(NowMs() - g_startMs));
    va_list args;
    va_start(args, format);
    n += vsnprintf(line + n, sizeof line - n, format, args);
    va_end(args);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line, n < (int)sizeof line ? (size_t)n : sizeof line - 1);
    (void)written;  // a lost line shows as a missing command in the test
    close(fd);
}
#define Log ModelLog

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

static void ParseFault(const char* setting) {
    if (!setting || !*setting)
        return;
    const char* action = strchr(setting, ':');
    if (!action)
        return;
    size_t site = (size_t)(action - setting);
    ++action;
    g_fault.opcode = SCSI_OP_WRITE_BUFFER;
    if (site == 7 && strncmp(setting, "prepare", 7) == 0) {
        g_fault.mode = BUFFER_MODE_PREPARE;
    } else if (site == 6 && strncmp(setting, "commit", 6) == 0) {
        g_fault.mode = BUFFER_MODE_COMMIT;
    } else if (strncmp(setting, "chunk=", 6) == 0) {
        g_fault.mode = BUFFER_MODE_DATA;
        g_fault.nth = atoi(setting + 6);
    } else if (site != 12 || strncmp(setting, "write-buffer", 12) != 0) {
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
    } else if (strcmp(action, "stall") == 0) {
        g_fault.stall = 1;
    } else {
        g_fault.opcode = -2;
    }
    if (g_fault.opcode == -2)
        Log("BAD unknown SGDRIVE_FAULT %s\n", setting);
}

static void OpenMedium(void) {
    const char* path = getenv("SGDRIVE_MEDIUM");
    if (!path || !*path)
        return;
    struct stat st;
    g_medium = open(path, O_RDONLY | O_CLOEXEC);
    if (g_medium < 0 || fstat(g_medium, &st) != 0 || st.st_size < kBlockSize) {
        Log("BAD cannot read medium %s\n", path);
        if (g_medium >= 0)
            close(g_medium);
        g_medium = -1;
        return;
    }
    g_mediumBlocks = (uint32_t)(st.st_size / kBlockSize);
}

void ModelInit(int overKernel) {
    g_overKernel = overKernel;
    g_startMs = NowMs();
    g_out = getenv("SGDRIVE_OUT");
    if (getenv("SGDRIVE_WRITE_MS"))
        g_writeMs = (uint32_t)atoi(getenv("SGDRIVE_WRITE_MS"));
    ParseFault(getenv("SGDRIVE_FAULT"));
    if (getenv("SGDRIVE_QUALIFY_MS"))
        g_qualifyMs = (uint32_t)atoi(getenv("SGDRIVE_QUALIFY_MS"));
    const char* identity = getenv("SGDRIVE_IDENTITY");
    g_plainIdentity = identity && strcmp(identity, "plain") == 0;
    if (identity && *identity && !g_plainIdentity)
        Log("BAD unknown SGDRIVE_IDENTITY %s\n", identity);
    const char* forever = getenv("SGDRIVE_STALL_FOREVER");
    g_stallForever = forever && strcmp(forever, "1") == 0;
    if (overKernel)
        OpenMedium();
    // The firmware the target runs now: an identification block that asks for the
    // update, unless an earlier program flashed it.
    strcpy(g_drives[kModelTarget].revision, "D110");
    strcpy(g_drives[kModelOrdinary].revision, "1.02");
    if (LoadFirmware()) {
        RevisionFromMemory(&g_drives[kModelTarget]);
    } else {
        uint8_t* block = g_memory + kInfoOffset;
        memset(block, ' ', 80);
        memcpy(block, "VORNFWID", 8);
        Padded(block + 8, "KR-52T7Q-X", 16);
        Padded(block + 64, "D110", 4);
        Padded(block + 70, "RT6", 3);
    }
}

static Answer Check(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t info) {
    Answer a = {SCSI_STATUS_CHECK_CONDITION, key, asc, ascq, info, 0, 0, 0};
    return a;
}

static const Answer kGood = {0, 0, 0, 0, 0, 0, 0, 0};

static Answer Returning(uint32_t returned) {
    Answer a = kGood;
    a.returned = returned;
    return a;
}

// The request is one the updater must never make: say why, answer ILLEGAL REQUEST.
static Answer Bad(const struct Drive* drive, const char* why) {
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

static int TimeoutIs(const struct ModelRequest* r, uint32_t seconds) {
    return r->timeoutMs == MODEL_TIMEOUT_UNKNOWN || r->timeoutMs == seconds * 1000u;
}

static uint32_t Min3(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t m = a < b ? a : b;
    return m < c ? m : c;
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

int ModelTick(void) {
    struct Drive* target = &g_drives[kModelTarget];
    int was = target->writing;
    WriteProgress(target);
    return was && !target->writing;
}

static uint32_t BytesWritten(const struct Drive* drive) {
    uint64_t elapsed = NowMs() - drive->writeStartMs;
    uint64_t steps = elapsed * (kImageSize / kProgressStep) / (g_writeMs ? g_writeMs : 1);
    return (uint32_t)(steps * kProgressStep);
}

// While it writes or has just reset the drive answers with that, not the command.
static int Busy(struct Drive* drive, Answer* a) {
    if (drive->writing) {
        *a = Check(SENSE_CODE(FLASH_IN_PROGRESS), BytesWritten(drive));
        return 1;
    }
    if (drive->unitAttention) {
        drive->unitAttention = 0;
        *a = Check(SENSE_CODE(DRIVE_RESET), 0);
        return 1;
    }
    return 0;
}

static int HasDisc(const struct Drive* drive) {
    return g_medium >= 0 && !drive->ordinary && !drive->trayOpen;
}

static Answer NoDisc(const struct Drive* drive) {
    return drive->trayOpen ? Check(SENSE_CODE(READY_TO_FLASH), 0)
                           : Check(SENSE_CODE(TRAY_CLOSED), 0);
}

static void InquiryData(const struct Drive* drive, uint8_t answer[INQUIRY_LENGTH]) {
    // A CD/DVD device with a removable medium, standard data of 96 bytes.
    memset(answer, 0, INQUIRY_LENGTH);
    answer[0] = 0x05;
    answer[1] = 0x80;
    answer[2] = 0x05;
    answer[3] = 0x02;
    answer[4] = INQUIRY_LENGTH - 5;
    Padded(answer + INQUIRY_VENDOR_OFFSET, drive->ordinary ? "ASTRAL" : "VORN", 8);
    Padded(answer + INQUIRY_PRODUCT_OFFSET, drive->ordinary ? "DVD-RW DR8S" : "KR-52T7Q-X", 16);
    memcpy(answer + INQUIRY_REVISION_OFFSET, drive->revision, 4);
    if (!drive->ordinary && !g_plainIdentity)
        memcpy(answer + STANDIN_IDENTITY_OFFSET, STANDIN_IDENTITY, STANDIN_IDENTITY_LENGTH);
}

static Answer Inquiry(struct Drive* drive, const struct ModelRequest* r) {
    const uint8_t* cdb = r->cdb;
    uint32_t allocation = (cdb[3] << 8) | cdb[4];
    uint8_t answer[INQUIRY_LENGTH];
    if (g_overKernel) {
        // The kernel's scan asks in its own ways; vital product data is not kept.
        if (cdb[1] != 0 || cdb[2] != 0)
            return Check(SENSE_CODE(INVALID_FIELD), 0);
        InquiryData(drive, answer);
        uint32_t n = Min3(sizeof answer, allocation, r->dataLength);
        memcpy(r->data, answer, n);
        return Returning(n);
    }
    // The list names a drive with a 6-byte INQUIRY for 192 bytes and 2 s; the update
    // asks for 96 bytes with a 12-byte command and 5 s.
    int naming = r->cdbLength == 6;
    if (cdb[1] != 0 || cdb[2] != 0 || !ZeroFrom(cdb, 5, r->cdbLength))
        return Bad(drive, "INQUIRY fields");
    if (allocation != (naming ? INQUIRY_NAMING_LENGTH : INQUIRY_LENGTH) ||
        r->dataLength != allocation)
        return Bad(drive, "INQUIRY length");
    if (r->direction != kModelIn)
        return Bad(drive, "INQUIRY direction");
    if (!TimeoutIs(r, naming ? kNamingTimeout : kShortTimeout))
        return Bad(drive, "INQUIRY time-out");
    InquiryData(drive, answer);
    memcpy(r->data, answer, sizeof answer);
    return Returning(sizeof answer);
}

static Answer BufferCommand(struct Drive* drive, const struct ModelRequest* r) {
    const uint8_t* cdb = r->cdb;
    uint8_t mode = cdb[1];
    uint32_t offset = BigEndian24(cdb + 3), count = BigEndian24(cdb + 6);
    if (!TimeoutIs(r, kLongTimeout))
        return Bad(drive, "buffer command time-out");
    if (cdb[2] != 0)
        return Bad(drive, "buffer id");
    if (cdb[0] == SCSI_OP_READ_BUFFER) {
        if (mode != BUFFER_MODE_DATA || count == 0 || offset + count > kImageSize ||
            !ZeroFrom(cdb, 9, 12))
            return Bad(drive, "READ BUFFER fields");
        if (r->direction != kModelIn || r->dataLength != count)
            return Bad(drive, "READ BUFFER transfer");
        memcpy(r->data, g_memory + offset, count);
        return Returning(count);
    }
    if (mode == BUFFER_MODE_PREPARE) {
        if (offset || count || cdb[9] != kPrepareDownloadValue || !ZeroFrom(cdb, 10, 12) ||
            r->dataLength)
            return Bad(drive, "prepare fields");
        drive->inDownload = 1;
        drive->chunks = 0;
        memset(g_download, 0, kImageSize);
        return kGood;
    }
    if (mode == BUFFER_MODE_DATA) {
        if (count != kChunkSize || !ZeroFrom(cdb, 9, 12))
            return Bad(drive, "chunk fields");
        if (r->direction != kModelOut || r->dataLength != kChunkSize)
            return Bad(drive, "chunk transfer");
        if (!drive->inDownload || drive->chunks >= kChunks)
            return Bad(drive, "chunk out of turn");
        if (offset != (uint32_t)drive->chunks * kChunkSize)
            return Bad(drive, "chunk out of order");
        memcpy(g_download + offset, r->data, kChunkSize);
        ++drive->chunks;
        return kGood;
    }
    if (mode == BUFFER_MODE_COMMIT) {
        if (offset || count || cdb[9] || cdb[10] != (kCommitDownloadValue >> 8) ||
            cdb[11] != (kCommitDownloadValue & 0xFF) || r->dataLength)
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

static void PutBigEndian32(uint8_t* p, uint32_t value) {
    p[0] = (uint8_t)(value >> 24);
    PutBigEndian24(p + 1, value);
}

static uint32_t BigEndian16(const uint8_t* p) {
    return ((uint32_t)p[0] << 8) | p[1];
}

// Copies what the drive has to say, cut to what the host asked for.
static Answer Reply(const struct ModelRequest* r, const uint8_t* data, uint32_t length,
                    uint32_t allocation) {
    uint32_t n = Min3(length, allocation, r->dataLength);
    memcpy(r->data, data, n);
    return Returning(n);
}

// A track start in a READ TOC descriptor: an LBA, or minute/second/frame.
static void PutAddress(uint8_t* p, uint32_t lba, int msf) {
    if (!msf) {
        PutBigEndian32(p, lba);
        return;
    }
    uint32_t frames = lba + 150;
    p[0] = 0;
    p[1] = (uint8_t)(frames / (75 * 60));
    p[2] = (uint8_t)(frames / 75 % 60);
    p[3] = (uint8_t)(frames % 75);
}

// The disc is one data track: its table of contents, or its session (format 1).
static Answer ReadToc(const struct ModelRequest* r) {
    const uint8_t* cdb = r->cdb;
    int msf = (cdb[1] & 0x02) != 0;
    int format = cdb[2] & 0x0F;
    if (format == 0)
        format = cdb[9] >> 6;  // the older place of the format
    uint8_t start = cdb[6];
    uint8_t toc[4 + 2 * 8] = {0};
    int n = 0;
    toc[2] = 1;
    toc[3] = 1;
    if (format == 0) {
        if (start <= 1) {
            uint8_t* d = toc + 4 + 8 * n++;
            d[1] = 0x14;  // a data track
            d[2] = 1;
            PutAddress(d + 4, 0, msf);
        }
        if (start <= 1 || start == 0xAA) {
            uint8_t* d = toc + 4 + 8 * n++;
            d[1] = 0x14;
            d[2] = 0xAA;  // the lead-out
            PutAddress(d + 4, g_mediumBlocks, msf);
        }
        if (n == 0)
            return Check(SENSE_CODE(INVALID_FIELD), 0);
    } else if (format == 1) {
        uint8_t* d = toc + 4 + 8 * n++;
        d[1] = 0x14;
        d[2] = 1;
        PutAddress(d + 4, 0, msf);
    } else {
        return Check(SENSE_CODE(INVALID_FIELD), 0);
    }
    uint32_t length = 4 + 8 * (uint32_t)n;
    toc[0] = (uint8_t)((length - 2) >> 8);
    toc[1] = (uint8_t)(length - 2);
    return Reply(r, toc, length, BigEndian16(cdb + 7));
}

static Answer Read10(const struct ModelRequest* r) {
    uint32_t lba = ((uint32_t)r->cdb[2] << 24) | BigEndian24(r->cdb + 3);
    uint32_t blocks = BigEndian16(r->cdb + 7);
    if ((uint64_t)lba + blocks > g_mediumBlocks)
        return Check(SENSE_KEY_ILLEGAL_REQUEST, 0x21, 0x00, 0);  // LBA out of range
    uint32_t n = blocks * kBlockSize < r->dataLength ? blocks * kBlockSize : r->dataLength;
    if (pread(g_medium, r->data, n, (off_t)lba * kBlockSize) != (ssize_t)n)
        return Check(0x03, 0x11, 0x00, lba);  // medium error, unrecovered read error
    return Returning(n);
}

static Answer ModeSense(const struct ModelRequest* r) {
    const uint8_t* cdb = r->cdb;
    if ((cdb[2] & 0x3F) != 0x2A)
        return Check(SENSE_CODE(INVALID_FIELD), 0);
    // The capabilities page: reads CD-R and CD-RW, locks, ejects a tray, 52x.
    uint8_t page[22] = {0x2A, sizeof page - 2, 0x03, 0x00, 0x00, 0x00, 0x29};
    page[8] = 9152 >> 8;
    page[9] = 9152 & 0xFF;
    page[12] = 0x08;  // 2 MiB of buffer
    page[14] = page[8];
    page[15] = page[9];
    uint8_t answer[8 + sizeof page] = {0};
    int ten = cdb[0] == kOpModeSense10;
    int header = ten ? 8 : 4;
    uint32_t length = (uint32_t)header + sizeof page;
    if (ten) {
        answer[1] = (uint8_t)(length - 2);
    } else {
        answer[0] = (uint8_t)(length - 1);
    }
    memcpy(answer + header, page, sizeof page);
    return Reply(r, answer, length, ten ? BigEndian16(cdb + 7) : cdb[4]);
}

// The commands a kernel's SCSI CD-ROM driver and its scan send; 0 for another.
static int KernelCommand(struct Drive* drive, const struct ModelRequest* r, Answer* a) {
    const uint8_t* cdb = r->cdb;
    switch (cdb[0]) {
        case kOpRequestSense: {
            uint8_t sense[SENSE_FIXED_LENGTH];
            PutFixedSense(sense, 0, 0, 0, 0);
            if (drive->sensePending)
                memcpy(sense, drive->pendingSense, sizeof sense);
            drive->sensePending = 0;
            *a = Reply(r, sense, sizeof sense, cdb[4]);
            return 1;
        }
        case kOpGetEventStatus: {
            if (!(cdb[1] & 0x01)) {  // polled only
                *a = Check(SENSE_CODE(INVALID_FIELD), 0);
                return 1;
            }
            // The media class, nothing new: the tray and whether a disc is in it.
            uint8_t event[8] = {0, 6, 0x04, 0x10, 0, 0, 0, 0};
            event[5] = (uint8_t)((drive->trayOpen ? 0x01 : 0) | (HasDisc(drive) ? 0x02 : 0));
            if (!(cdb[4] & 0x10)) {
                event[1] = 2;
                event[2] = 0x80;  // no event of the classes asked for
            }
            *a = Reply(r, event, event[1] + 2u, BigEndian16(cdb + 7));
            return 1;
        }
        case kOpGetConfiguration: {
            uint8_t header[8] = {0, 0, 0, 4, 0, 0, 0, 0};
            header[7] = HasDisc(drive) ? 0x08 : 0x00;  // CD-ROM, or no profile
            *a = Reply(r, header, sizeof header, BigEndian16(cdb + 7));
            return 1;
        }
        case kOpPreventAllow:
        case kOpModeSense6:
        case kOpModeSense10:
        case kOpReadCapacity:
        case kOpReadToc:
        case kOpRead10:
            break;
        default:
            return 0;
    }
    if (Busy(drive, a))
        return 1;
    if (cdb[0] == kOpPreventAllow) {
        drive->prevented = cdb[4] & 0x01;
        *a = kGood;
    } else if (cdb[0] == kOpModeSense6 || cdb[0] == kOpModeSense10) {
        *a = ModeSense(r);
    } else if (!HasDisc(drive)) {
        *a = NoDisc(drive);
    } else if (cdb[0] == kOpReadCapacity) {
        uint8_t capacity[8];
        PutBigEndian32(capacity, g_mediumBlocks - 1);
        PutBigEndian32(capacity + 4, kBlockSize);
        *a = Reply(r, capacity, sizeof capacity, sizeof capacity);
    } else if (cdb[0] == kOpReadToc) {
        *a = ReadToc(r);
    } else {
        *a = Read10(r);
    }
    return 1;
}

static Answer Run(struct Drive* drive, const struct ModelRequest* r) {
    const uint8_t* cdb = r->cdb;
    if (r->malformed)
        return Bad(drive, r->malformed);
    WriteProgress(drive);
    if (cdb[0] == SCSI_OP_INQUIRY)
        return Inquiry(drive, r);  // answers even while busy
    Answer a;
    if (g_overKernel && KernelCommand(drive, r, &a))
        return a;
    int noData = r->dataLength == 0;
    if (cdb[0] == SCSI_OP_TEST_UNIT_READY &&
        (!noData || !ZeroFrom(cdb, 1, r->cdbLength) || !TimeoutIs(r, kShortTimeout)))
        return Bad(drive, "TEST UNIT READY fields");
    if (cdb[0] == SCSI_OP_START_STOP_UNIT &&
        (!noData || (cdb[4] != kTrayOpen && cdb[4] != kTrayClose) || !ZeroFrom(cdb, 1, 4) ||
         !ZeroFrom(cdb, 5, r->cdbLength) || !TimeoutIs(r, kLongTimeout)))
        return Bad(drive, "START STOP UNIT fields");
    int known =
        cdb[0] == SCSI_OP_TEST_UNIT_READY || cdb[0] == SCSI_OP_START_STOP_UNIT ||
        (!drive->ordinary && (cdb[0] == SCSI_OP_WRITE_BUFFER || cdb[0] == SCSI_OP_READ_BUFFER));
    if (!known)
        return Check(SENSE_CODE(INVALID_OPCODE), 0);
    if (Busy(drive, &a))
        return a;
    if (cdb[0] == SCSI_OP_TEST_UNIT_READY) {
        if (HasDisc(drive))
            return kGood;
        if (!drive->trayOpen)
            return Check(SENSE_CODE(TRAY_CLOSED), 0);
        return Check(SENSE_CODE(READY_TO_FLASH), 0);
    }
    if (cdb[0] == SCSI_OP_START_STOP_UNIT) {
        if (cdb[4] == kTrayOpen && drive->prevented)
            return Check(SENSE_CODE(REMOVAL_PREVENTED), 0);
        drive->trayOpen = cdb[4] == kTrayOpen;
        return kGood;
    }
    return BufferCommand(drive, r);
}

// The fault set for this command, if it acts now.
static int FaultActs(const struct Drive* drive, const uint8_t* cdb, Answer* a) {
    if (!drive->ordinary && g_stuck) {
        *a = kGood;
        a->stalled = 1;  // a drive that never came back from its stall
        return 1;
    }
    if (drive->ordinary || g_fault.opcode != cdb[0])
        return 0;
    if (g_fault.mode >= 0 && g_fault.mode != cdb[1])
        return 0;
    if (g_fault.nth > 0 && g_chunkCount != g_fault.nth)
        return 0;
    *a = Check(g_fault.key, g_fault.asc, g_fault.ascq, 0);
    a->error = g_fault.error;
    if (g_fault.stall) {
        *a = kGood;
        a->stalled = 1;
        g_stuck = g_stallForever;
    }
    return 1;
}

int ModelWillStall(int index, const uint8_t* cdb) {
    const struct Drive* drive = &g_drives[index];
    if (drive->ordinary || drive->gone)
        return 0;
    if (g_stuck)
        return 1;
    int count = g_chunkCount + (cdb[0] == SCSI_OP_WRITE_BUFFER && cdb[1] == BUFFER_MODE_DATA);
    return g_fault.stall && g_fault.opcode == cdb[0] &&
           (g_fault.mode < 0 || g_fault.mode == cdb[1]) &&
           (g_fault.nth <= 0 || count == g_fault.nth);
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

struct ModelAnswer ModelRun(int index, const struct ModelRequest* r) {
    struct Drive* drive = &g_drives[index];
    const uint8_t* cdb = r->cdb;
    char hex[40] = "";
    for (unsigned i = 0; i < r->cdbLength && i < 16; ++i) sprintf(hex + 2 * i, "%02X", cdb[i]);
    const char* dir = r->direction == kModelIn     ? "in"
                      : r->direction == kModelOut  ? "out"
                      : r->direction == kModelNone ? "none"
                                                   : "other";
    if (!drive->ordinary && cdb[0] == SCSI_OP_WRITE_BUFFER && cdb[1] == BUFFER_MODE_DATA)
        ++g_chunkCount;

    if (!drive->ordinary && cdb[0] == SCSI_OP_READ_BUFFER && g_qualifyMs > 0) {
        struct timespec delay = {g_qualifyMs / 1000, (long)(g_qualifyMs % 1000) * 1000000};
        while (nanosleep(&delay, &delay) != 0) {
        }
    }
    Answer a;
    if (drive->gone) {
        a = kGood;
        a.error = ENODEV;
    } else if (!FaultActs(drive, cdb, &a)) {
        a = Run(drive, r);
    }
    char timeout[24] = "";
    if (r->timeoutMs != MODEL_TIMEOUT_UNKNOWN)
        snprintf(timeout, sizeof timeout, " timeout=%u", r->timeoutMs);
    if (a.stalled) {
        Log("%s stalled cdb=%s dir=%s len=%u%s (not completed)\n", drive->name, hex, dir,
            r->dataLength, timeout);
        return a;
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
    Log("%s cdb=%s dir=%s len=%u%s -> %s\n", drive->name, hex, dir, r->dataLength, timeout, result);
    if (a.error == ENODEV)
        drive->gone = 1;
    // Over a kernel the sense waits for the REQUEST SENSE that follows the command.
    if (g_overKernel && cdb[0] != kOpRequestSense && !a.error) {
        drive->sensePending = a.status != 0;
        if (a.status)
            PutFixedSense(drive->pendingSense, a.key, a.asc, a.ascq, a.info);
    }
    return a;
}

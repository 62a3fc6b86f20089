// The stand-in target drive on a real USB bus: a FunctionFS function that is a USB
// mass-storage CD-ROM (Bulk-Only Transport), so that a kernel's usb-storage, sr and
// sg drivers carry a program's SG_IO to the drive model the preloaded stand-in
// answers with (tests/e2e/sgdrive/drive_model.h), and the kernel's own commands too.
//
// Usage: usbdrive FFS_MOUNT_DIR
//   writes the descriptors to FFS_MOUNT_DIR/ep0, then serves in the foreground until
//   SIGTERM or SIGINT. Ready to be bound to a UDC once $SGDRIVE_OUT/ready exists
//   (and "usbdrive: ready" is on stderr).
//
// Environment: the model's (SGDRIVE_OUT, SGDRIVE_FAULT, SGDRIVE_MEDIUM, ...; see
// drive_model.c), and
//   USBDRIVE_REBIND   UDC_FILE:UDC_NAME: when the flashed drive resets, it leaves the
//                     bus (an empty line to UDC_FILE), and comes back a second later
//                     (UDC_NAME to it), as a drive with its own USB controller does
//
// A stalled command (SGDRIVE_FAULT ...:stall) gets no data and no status until the
// host resets: a Bulk-Only Mass Storage Reset, or a USB reset (as usb-storage does
// after a time-out). An errno fault: enodev, the drive stops answering on its bulk
// endpoints (and leaves the bus, with USBDRIVE_REBIND); eio and eperm, a phase error.
//
// Log lines (log.txt): the model's, each after the milliseconds since the start, and
// "reset: bulk-only reset", "reset: usb reset", "rebind: off the bus", "rebind: on the
// bus again", "gone: off the bus".
#define _GNU_SOURCE
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tests/e2e/sgdrive/drive_model.h"
#include "tests/kernel/usbdrive/ffs_descriptors.h"

enum { kCbwLength = 31, kCswLength = 13, kMaxTransfer = 4 << 20 };
enum { kCbwSignature = 0x43425355, kCswSignature = 0x53425355 };
enum { kCswGood = 0, kCswFailed = 1, kCswPhaseError = 2 };
// Class requests on ep0.
enum { kGetMaxLun = 0xFE, kBulkOnlyReset = 0xFF };

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;  // the model, and what follows
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static int g_enabled;      // the host has configured the function
static unsigned g_resets;  // resets seen, to end a stalled command
static int g_rebinding;    // our own trip off the bus: its disable is no reset
// Counts our trips off the bus: a command read before one belongs to the connection it
// came on, and is neither run nor answered after it (its answer would reach the host's
// next connection and break its first command).
static unsigned g_connection;
static int g_ep0, g_in, g_out;
static uint8_t g_data[kMaxTransfer];
static const char* g_rebind;  // USBDRIVE_REBIND

static void Reset(const char* kind) {
    pthread_mutex_lock(&g_lock);
    ++g_resets;
    ModelLog("reset: %s\n", kind);
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
}

static void SetEnabled(int enabled) {
    pthread_mutex_lock(&g_lock);
    int reset = g_enabled && !enabled && !g_rebinding;
    g_enabled = enabled;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
    if (reset)
        Reset("usb reset");
}

// Answers a request on ep0: Get Max LUN and the reset are this class's; any other
// request addressed to the function is stalled.
static void Setup(const struct usb_ctrlrequest* setup) {
    int in = (setup->bRequestType & USB_DIR_IN) != 0;
    int classInterface = (setup->bRequestType & (USB_TYPE_MASK | USB_RECIP_MASK)) ==
                         (USB_TYPE_CLASS | USB_RECIP_INTERFACE);
    if (classInterface && in && setup->bRequest == kGetMaxLun && le16toh(setup->wLength) >= 1) {
        uint8_t lun = 0;  // one logical unit
        if (write(g_ep0, &lun, 1) != 1)
            perror("usbdrive: Get Max LUN");
        return;
    }
    if (classInterface && !in && setup->bRequest == kBulkOnlyReset && setup->wLength == 0) {
        if (read(g_ep0, NULL, 0) < 0)  // the status stage
            perror("usbdrive: Bulk-Only Mass Storage Reset");
        Reset("bulk-only reset");
        return;
    }
    // I/O against the direction of the request stalls ep0.
    ssize_t ignored = in ? read(g_ep0, NULL, 0) : write(g_ep0, NULL, 0);
    (void)ignored;
}

static void* ServeEp0(void* unused) {
    (void)unused;
    struct usb_functionfs_event events[4];
    for (;;) {
        ssize_t n = read(g_ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("usbdrive: ep0");
            return NULL;
        }
        for (ssize_t i = 0; i < n / (ssize_t)sizeof events[0]; ++i) {
            switch (events[i].type) {
                case FUNCTIONFS_ENABLE:
                    SetEnabled(1);
                    break;
                case FUNCTIONFS_DISABLE:
                case FUNCTIONFS_UNBIND:
                    SetEnabled(0);
                    break;
                case FUNCTIONFS_SETUP:
                    Setup(&events[i].u.setup);
                    break;
                default:
                    break;
            }
        }
    }
}

// Moves exactly length bytes on a bulk endpoint; 0, or -1 when the host reset or
// left (the command is then over).
static int Transfer(int fd, uint8_t* data, uint32_t length, int toHost) {
    while (length > 0) {
        ssize_t n = toHost ? write(fd, data, length) : read(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data += n;
        length -= (uint32_t)n;
    }
    return 0;
}

static void WaitEnabled(void) {
    pthread_mutex_lock(&g_lock);
    while (!g_enabled) pthread_cond_wait(&g_changed, &g_lock);
    pthread_mutex_unlock(&g_lock);
}

// A stalled command: nothing moves until the host resets the device.
static void WaitForReset(unsigned resetsBefore) {
    pthread_mutex_lock(&g_lock);
    while (g_resets == resetsBefore) pthread_cond_wait(&g_changed, &g_lock);
    pthread_mutex_unlock(&g_lock);
}

static void WriteUdc(const char* file, const char* name) {
    FILE* f = fopen(file, "w");
    if (!f || fprintf(f, "%s\n", name) < 0 || fclose(f) != 0)
        fprintf(stderr, "usbdrive: cannot write %s to %s\n", name, file);
}

// Off the bus; and, unless the drive is gone for good, on it again a second later.
// Never from the thread serving ep0: the unbind waits on FunctionFS's events.
static void LeaveBus(int comeBack) {
    char file[4096];
    const char* colon = g_rebind ? strrchr(g_rebind, ':') : NULL;
    if (!colon || (size_t)(colon - g_rebind) >= sizeof file)
        return;
    memcpy(file, g_rebind, (size_t)(colon - g_rebind));
    file[colon - g_rebind] = 0;
    pthread_mutex_lock(&g_lock);
    g_rebinding = 1;
    ++g_connection;
    ModelLog(comeBack ? "rebind: off the bus\n" : "gone: off the bus\n");
    pthread_mutex_unlock(&g_lock);
    WriteUdc(file, "");
    if (!comeBack)
        return;
    struct timespec second = {1, 0};
    nanosleep(&second, NULL);
    pthread_mutex_lock(&g_lock);
    g_rebinding = 0;
    pthread_mutex_unlock(&g_lock);
    WriteUdc(file, colon + 1);
    pthread_mutex_lock(&g_lock);
    ModelLog("rebind: on the bus again\n");
    pthread_mutex_unlock(&g_lock);
}

// Watches the target's write: the moment it resets, it leaves the bus and comes back.
static void* Watch(void* unused) {
    (void)unused;
    for (;;) {
        struct timespec tick = {0, 50 * 1000000};
        nanosleep(&tick, NULL);
        pthread_mutex_lock(&g_lock);
        int reset = ModelTick();
        pthread_mutex_unlock(&g_lock);
        if (reset && g_rebind)
            LeaveBus(1);
    }
    return NULL;
}

static uint32_t Le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void PutLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(value >> (8 * i));
}

// Whether the connection a command came on is still the one the drive is on.
static int SameConnection(unsigned connection) {
    pthread_mutex_lock(&g_lock);
    int same = connection == g_connection && !g_rebinding;
    pthread_mutex_unlock(&g_lock);
    return same;
}

static void SendStatus(uint32_t tag, uint32_t residue, uint8_t status) {
    uint8_t csw[kCswLength];
    PutLe32(csw, kCswSignature);
    PutLe32(csw + 4, tag);
    PutLe32(csw + 8, residue);
    csw[12] = status;
    Transfer(g_in, csw, sizeof csw, 1);
}

// One command: its CBW is read (on connection); the data phase, the model, the status.
static void Serve(const uint8_t* cbw, unsigned connection) {
    uint32_t tag = Le32(cbw + 4), length = Le32(cbw + 8);
    int toHost = (cbw[12] & 0x80) != 0;
    const uint8_t* cdb = cbw + 15;
    struct ModelRequest r = {
        cdb,    cbw[14] & 0x1F, length == 0 ? kModelNone : toHost ? kModelIn : kModelOut,
        g_data, length,         MODEL_TIMEOUT_UNKNOWN,
        NULL};
    if (length > kMaxTransfer) {
        SendStatus(tag, length, kCswPhaseError);
        return;
    }
    pthread_mutex_lock(&g_lock);
    unsigned resets = g_resets;
    int reset = ModelTick();
    int stall = ModelWillStall(kModelTarget, cdb);
    pthread_mutex_unlock(&g_lock);
    if (reset && g_rebind) {
        LeaveBus(1);  // the command goes with the connection it came on
        return;
    }
    if (!stall && !toHost && length > 0 && Transfer(g_out, g_data, length, 0) != 0)
        return;
    pthread_mutex_lock(&g_lock);
    // Off the bus since the command came (the watcher saw the reset first): it goes
    // with its connection, the model untouched.
    if (connection != g_connection || g_rebinding) {
        char hex[2 * 16 + 1] = "";
        for (unsigned i = 0; i < r.cdbLength && i < 16; ++i)
            snprintf(hex + 2 * i, 3, "%02X", cdb[i]);
        ModelLog("target cdb=%s came before the drive left the bus: not run\n", hex);
        pthread_mutex_unlock(&g_lock);
        return;
    }
    struct ModelAnswer a = ModelRun(kModelTarget, &r);
    pthread_mutex_unlock(&g_lock);
    if (a.stalled || a.error == ENODEV) {
        if (a.error == ENODEV && g_rebind)
            LeaveBus(0);
        WaitForReset(resets);
        return;
    }
    if (a.error) {
        SendStatus(tag, length, kCswPhaseError);
        return;
    }
    uint32_t residue = 0;
    if (toHost) {
        // Exactly the length the host asked for, padded; the residue tells the rest.
        uint32_t returned = a.status == 0 ? a.returned : 0;
        memset(g_data + returned, 0, length - returned);
        if (!SameConnection(connection) || Transfer(g_in, g_data, length, 1) != 0)
            return;
        residue = length - returned;
    }
    if (SameConnection(connection))
        SendStatus(tag, residue, a.status == 0 ? kCswGood : kCswFailed);
}

static void* ServeBulk(void* unused) {
    (void)unused;
    uint8_t cbw[512];
    for (;;) {
        WaitEnabled();
        pthread_mutex_lock(&g_lock);
        unsigned connection = g_connection;
        pthread_mutex_unlock(&g_lock);
        ssize_t n = read(g_out, cbw, sizeof cbw);
        if (n < 0) {
            if (errno != EINTR && errno != ESHUTDOWN && errno != ECONNRESET)
                perror("usbdrive: bulk-out");
            continue;  // reset or disabled: wait for the host to enable it again
        }
        if (n != kCbwLength || Le32(cbw) != kCbwSignature) {
            pthread_mutex_lock(&g_lock);
            ModelLog("BAD target: command block wrapper of %zd bytes\n", n);
            pthread_mutex_unlock(&g_lock);
            continue;
        }
        Serve(cbw, connection);
    }
    return NULL;
}

static int OpenIn(const char* dir, const char* name, int flags) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0)
        fprintf(stderr, "usbdrive: cannot open %s: %s\n", path, strerror(errno));
    return fd;
}

static void SayReady(void) {
    const char* out = getenv("SGDRIVE_OUT");
    if (out) {
        char path[4096];
        snprintf(path, sizeof path, "%s/ready", out);
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    fprintf(stderr, "usbdrive: ready\n");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: usbdrive FFS_MOUNT_DIR\n");
        return 2;
    }
    // The threads leave the end signals to the main thread, which waits for them.
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ends, NULL);
    signal(SIGPIPE, SIG_IGN);

    g_rebind = getenv("USBDRIVE_REBIND");
    ModelInit(1);
    g_ep0 = OpenIn(argv[1], "ep0", O_RDWR);
    if (g_ep0 < 0)
        return 1;
    if (WriteFfsDescriptors(g_ep0) != 0) {
        perror("usbdrive: descriptors");
        return 1;
    }
    g_in = OpenIn(argv[1], FFS_BULK_IN_FILE, O_RDWR);
    g_out = OpenIn(argv[1], FFS_BULK_OUT_FILE, O_RDWR);
    if (g_in < 0 || g_out < 0)
        return 1;
    pthread_t ep0, bulk, watch;
    if (pthread_create(&ep0, NULL, ServeEp0, NULL) != 0 ||
        pthread_create(&bulk, NULL, ServeBulk, NULL) != 0 ||
        pthread_create(&watch, NULL, Watch, NULL) != 0) {
        fprintf(stderr, "usbdrive: cannot start its threads\n");
        return 1;
    }
    SayReady();
    int signal;
    sigwait(&ends, &signal);
    pthread_mutex_lock(&g_lock);
    ModelLog("stopped\n");
    pthread_mutex_unlock(&g_lock);
    return 0;
}

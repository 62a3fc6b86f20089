// A stand-in for libsystemd.so.0 in the native end-to-end tests: found through
// LD_LIBRARY_PATH when kr52t7q-fw loads sd-bus, it answers logind's Inhibit call
// with one end of a pipe as the lock, or plays a system without logind. It writes a line to the
// stand-in drive's log
// ($SGDRIVE_OUT/log.txt) when the lock is taken, so that the log shows where among
// the drive commands that happened, and one when the program ends: whether it had
// given the lock back by then.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct sd_bus {
    int unused;
} sd_bus;
typedef struct sd_bus_message {
    int fd;
} sd_bus_message;
typedef struct sd_bus_error {
    const char* name;
    const char* message;
    int _need_free;
} sd_bus_error;

static sd_bus g_bus;
static sd_bus_message g_reply = {-1};
static int g_lockWriteEnd = -1;

static void Log(const char* format, ...) {
    const char* out = getenv("SGDRIVE_OUT");
    char path[4096], line[512];
    if (!out)
        return;
    snprintf(path, sizeof path, "%s/log.txt", out);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, (size_t)n) != n) {
        // a lost line shows as a difference in the test
    }
    close(fd);
}

// At the program's end: a write to the lock's pipe fails (EPIPE) only when every
// copy of the read end, the program's lock, has been closed.
static void AtEnd(void) {
    if (g_lockWriteEnd < 0)
        return;
    char byte = 0;
    if (write(g_lockWriteEnd, &byte, 1) < 0 && errno == EPIPE) {
        Log("logind lock given back\n");
    } else {
        Log("logind lock still held when the program ended\n");
    }
}

// FAKE_LOGIND_ABSENT=1: a system without logind (no system bus to reach).
int sd_bus_open_system(sd_bus** bus) {
    const char* absent = getenv("FAKE_LOGIND_ABSENT");
    if (absent && strcmp(absent, "1") == 0)
        return -ENOENT;
    *bus = &g_bus;
    return 0;
}

int sd_bus_call_method(sd_bus* bus, const char* destination, const char* path,
                       const char* interface, const char* member, sd_bus_error* error,
                       sd_bus_message** reply, const char* types, ...) {
    (void)bus;
    (void)error;
    va_list args;
    va_start(args, types);
    const char* what = va_arg(args, const char*);
    const char* who = va_arg(args, const char*);
    const char* why = va_arg(args, const char*);
    const char* mode = va_arg(args, const char*);
    va_end(args);
    int pipeEnds[2];
    if (strcmp(types, "ssss") != 0 || pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -EINVAL;
    Log("logind %s %s %s.%s %s what=%s who=%s why=\"%s\" mode=%s\n", destination, path, interface,
        member, types, what, who, why, mode);
    g_lockWriteEnd = pipeEnds[1];
    g_reply.fd = pipeEnds[0];
    *reply = &g_reply;
    atexit(AtEnd);
    return 1;
}

int sd_bus_message_read(sd_bus_message* message, const char* types, ...) {
    if (strcmp(types, "h") != 0)
        return -EINVAL;
    va_list args;
    va_start(args, types);
    int* fd = va_arg(args, int*);
    va_end(args);
    *fd = message->fd;
    return 1;
}

// The reply owns its descriptor, as sd-bus's does.
sd_bus_message* sd_bus_message_unref(sd_bus_message* message) {
    if (message && message->fd >= 0) {
        close(message->fd);
        message->fd = -1;
    }
    return NULL;
}

sd_bus* sd_bus_flush_close_unref(sd_bus* bus) {
    (void)bus;
    return NULL;
}

void sd_bus_error_free(sd_bus_error* error) {
    (void)error;
}

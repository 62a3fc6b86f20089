// A stand-in for the system log, preloaded into the native program in the end-to-end
// tests: openlog and syslog (and the fortified and va_list forms the C library's
// headers turn them into) append "LEVEL IDENT: TEXT" lines to $SYSLOG_SHIM_OUT
// instead of reaching the machine's journal. Without the variable nothing is kept.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

static char g_ident[64] = "(no openlog)";

void openlog(const char* ident, int option, int facility) {
    (void)option;
    (void)facility;
    snprintf(g_ident, sizeof g_ident, "%s", ident ? ident : "(null)");
}

void closelog(void) {}

static const char* LevelName(int priority) {
    switch (LOG_PRI(priority)) {
        case LOG_EMERG:
            return "emerg";
        case LOG_ALERT:
            return "alert";
        case LOG_CRIT:
            return "crit";
        case LOG_ERR:
            return "err";
        case LOG_WARNING:
            return "warning";
        case LOG_NOTICE:
            return "notice";
        case LOG_INFO:
            return "info";
        default:
            return "debug";
    }
}

void vsyslog(int priority, const char* format, va_list args) {
    const char* out = getenv("SYSLOG_SHIM_OUT");
    if (!out)
        return;
    char text[1024], line[1200];
    vsnprintf(text, sizeof text, format, args);
    int n = snprintf(line, sizeof line, "%s %s: %s\n", LevelName(priority), g_ident, text);
    int fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line, n < (int)sizeof line ? (size_t)n : sizeof line - 1);
    (void)written;  // a lost line shows as a missing line in the test
    close(fd);
}

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int flag, const char* format, va_list args) {
    (void)flag;
    vsyslog(priority, format, args);
}

void __syslog_chk(int priority, int flag, const char* format, ...) {
    (void)flag;
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

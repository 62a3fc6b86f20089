// What the console shell half needs from Linux: the standard streams, the log
// file, the worker thread, time, the one-program lock, close requests (signals),
// the right to send firmware commands and the names of error codes; and the shell
// calls for time and the firmware image embedded in the program.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/console_system.h"
#include "platform/program_name.h"
#include "platform/linux/embedded_firmware.h"
#include "platform/shell.h"

namespace {

int g_log = -1;
pthread_t g_worker;
uint32_t (*g_workerFunction)(void*) = nullptr;
int g_lock = -1;  // the program socket, held until the process ends

// The close requests a user or the system sends a program from a terminal, and
// the stops of job control (Ctrl+Z, and a background job reading or writing the
// terminal), which would leave the drive waiting in the middle of the download.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT stay blocked in every thread and are taken by
// the watcher thread (SystemPrepare) instead of the handler below, which answers
// the others.
const int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

// SIGTTIN and SIGTTOU are ignored rather than answered: a background job that
// wrote the notice to its terminal would only be sent SIGTTOU again.
bool Answered(int signal) {
    return signal != SIGTTIN && signal != SIGTTOU;
}

// Read by the signal handler: what it writes, and a line break first when the
// progress line may be open on the terminal.
const char* volatile g_notice = "";
volatile bool g_noticeNewLine = false;

void WriteAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // a closed stream: nothing left to tell
        text += written;
        length -= (size_t)written;
    }
}

extern "C" void HoldOff(int) {
    int saved = errno;
    if (g_noticeNewLine)
        WriteAll(STDERR_FILENO, "\n", 1);
    WriteAll(STDERR_FILENO, g_notice, strlen(g_notice));
    errno = saved;
}

thread_local bool t_onWorker = false;

void* RunWorker(void*) {
    t_onWorker = true;
    g_workerFunction(nullptr);
    return nullptr;
}

// What each close signal did before it was held off, to be given back after.
struct sigaction g_before[sizeof(kCloseSignals) / sizeof(kCloseSignals[0])];

void HoldCloseSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = HoldOff;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore;
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < sizeof(kCloseSignals) / sizeof(kCloseSignals[0]); ++i) {
        // One the program was started with ignored stays ignored while the flash
        // holds close requests too (nohup's SIGHUP): no notice for it.
        if (Answered(kCloseSignals[i]) && sigaction(kCloseSignals[i], nullptr, &g_before[i]) == 0 &&
            g_before[i].sa_handler == SIG_IGN)
            continue;
        sigaction(kCloseSignals[i], Answered(kCloseSignals[i]) ? &action : &ignore, &g_before[i]);
    }
}

void ReleaseCloseSignals() {
    for (size_t i = 0; i < sizeof(kCloseSignals) / sizeof(kCloseSignals[0]); ++i)
        sigaction(kCloseSignals[i], &g_before[i], nullptr);
}

}  // namespace

bool SystemIsTerminal(ConsoleStream stream) {
    return isatty(stream == kStdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool SystemInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

void SystemWrite(ConsoleStream stream, const char* text, size_t length) {
    // A failed write (a reader that went away) is dropped: see SystemPrepare.
    WriteAll(stream == kStdout ? STDOUT_FILENO : STDERR_FILENO, text, length);
}

bool SystemReadChar(char* c) {
    for (;;) {
        ssize_t got = read(STDIN_FILENO, c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1;
    }
}

namespace {

// The log's name, followed one folder at a time from the working folder (or /), none
// of them through a link: each step opens the next folder relative to the last with
// O_NOFOLLOW, so no name can be swapped for a link in between. *linkedFolder tells
// that a folder on the way was a link.
int OpenLogByWalk(const char* path, int flags, bool* linkedFolder) {
    char names[4096];
    if (snprintf(names, sizeof(names), "%s", path) >= (int)sizeof(names)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int folder = open(names[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    char* name = names;
    for (;;) {
        if (folder < 0)
            return -1;
        while (*name == '/') ++name;
        char* end = strchr(name, '/');
        if (end == nullptr)
            break;
        *end = '\0';
        // A folder's name that is a link: O_PATH with O_NOFOLLOW would open the link
        // itself, so the link is told apart by its status.
        int next = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        struct stat status;
        if (next < 0 && fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode)) {
            *linkedFolder = true;
            error = ELOOP;
        }
        close(folder);
        folder = next;
        errno = error;
        name = end + 1;
    }
    if (*name == '\0') {
        close(folder);
        errno = EISDIR;
        return -1;
    }
    int fd = openat(folder, name, flags, 0640);
    int error = errno;
    close(folder);
    errno = error;
    return fd;
}

// Opens the log with no link followed anywhere on its path: openat2 refuses every
// link where the kernel has it (5.6 and later); elsewhere, and to tell which name
// was a link, the walk above.
int OpenLogWithoutLinks(const char* path, int flags, bool* linkedFolder) {
    *linkedFolder = false;
    struct open_how how;
    memset(&how, 0, sizeof(how));
    how.flags = (uint64_t)flags;
    how.mode = 0640;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof(how));
    if (fd >= 0 || (errno != ENOSYS && errno != ELOOP))
        return fd;
    return OpenLogByWalk(path, flags, linkedFolder);
}

}  // namespace

bool SystemLogOpen(const char* path, char* reason, size_t size) {
    // Run as root, the log must be the file the user named and nothing else: no
    // link is followed, in the file's name or in any folder above it (a link planted
    // by another user would point the appends at a file or folder of root's), a FIFO
    // or a device does not hang or take the lines, and a file of another user or
    // with a second name is not written to.
    bool linkedFolder = false;
    int fd = OpenLogWithoutLinks(
        path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
        &linkedFolder);
    if (fd < 0) {
        int error = errno;
        if (linkedFolder) {
            snprintf(reason, size, "a folder on its path is a symbolic link");
        } else if (error == ELOOP) {
            snprintf(reason, size, "it is a symbolic link");
        } else if (error == ENXIO) {
            snprintf(reason, size, "it is not a regular file");
        } else {
            snprintf(reason, size, "%s", strerrordesc_np(error));
        }
        return false;
    }
    struct stat status;
    const char* refused = nullptr;
    if (fstat(fd, &status) != 0) {
        refused = strerrordesc_np(errno);
    } else if (!S_ISREG(status.st_mode)) {
        refused = "it is not a regular file";
    } else if (status.st_nlink != 1) {
        refused = "it has more than one name (a hard link)";
    } else if (status.st_uid != geteuid()) {
        refused = "it belongs to another user";
    }
    if (refused != nullptr) {
        close(fd);
        snprintf(reason, size, "%s", refused);
        return false;
    }
    g_log = fd;
    return true;
}

bool SystemLogAppend(const char* text, size_t length) {
    if (g_log < 0)
        return false;
    return write(g_log, text, length) == (ssize_t)length;
}

void SystemUtcNow(UtcTime* now) {
    struct timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    struct tm utc;
    gmtime_r(&clock.tv_sec, &utc);
    *now = UtcTime{utc.tm_year + 1900,
                   utc.tm_mon + 1,
                   utc.tm_mday,
                   utc.tm_hour,
                   utc.tm_min,
                   utc.tm_sec,
                   (int)(clock.tv_nsec / 1000000)};
}

bool SystemStartWorker(uint32_t (*worker)(void*)) {
    // The worker is started with the close signals blocked, so they always go to the
    // waiting main thread: no drive command of the worker is ever interrupted.
    sigset_t close, previous;
    sigemptyset(&close);
    for (int signal : kCloseSignals) sigaddset(&close, signal);
    pthread_sigmask(SIG_BLOCK, &close, &previous);
    g_workerFunction = worker;
    int result = pthread_create(&g_worker, nullptr, RunWorker, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result == 0;
}

bool SystemWaitWorker(uint32_t milliseconds) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)(milliseconds / 1000);
    deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return pthread_clockjoin_np(g_worker, nullptr, CLOCK_MONOTONIC, &deadline) != ETIMEDOUT;
}

bool SystemOnWorker() {
    return t_onWorker;
}

namespace {

// SIGINT and SIGTERM are taken by a thread of their own, never by a handler: what
// the console does with them (log the interruption, end the program, or tell that
// the update cannot be stopped now) is more than a signal handler may do.
void* WatchCloseRequests(void* requests) {
    for (;;) {
        int signalNumber = 0;
        if (sigwait(static_cast<sigset_t*>(requests), &signalNumber) == 0)
            ConsoleCloseRequested(signalNumber);
    }
    return nullptr;
}

}  // namespace

void SystemPrepare() {
    // A standard stream that was closed would otherwise be the next file opened (the
    // lock, the log, the drive), and the program's messages would be written into it:
    // on /dev/sgN a write is the driver's command interface. Each closed one is opened
    // on /dev/null first, before anything else is opened.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is fd's, the lower ones being open. Without /dev/null
        // (a bare chroot), a descriptor that cannot be read or written holds it.
        if (open("/dev/null", O_RDWR | O_NOCTTY) < 0)
            open("/", O_PATH | O_DIRECTORY);
    }
    // A reader of the output that goes away must not end the program halfway
    // through an update: writes to it fail instead, and are dropped. So do writes
    // past the file size limit (ulimit -f): the log's then fail, and say so.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    static bool watching = false;
    if (watching)
        return;
    // Blocked before any other thread starts, so that every thread keeps them blocked
    // and only the watcher takes them.
    // A close request the program was started with ignored stays ignored, as the
    // caller asked: nohup's SIGHUP (the program outlives its terminal), a background
    // job's SIGINT and SIGQUIT. Only the others are taken.
    static sigset_t requests;
    sigemptyset(&requests);
    const int kRequests[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    for (int request : kRequests) {
        struct sigaction before;
        if (sigaction(request, nullptr, &before) != 0 || before.sa_handler != SIG_IGN)
            sigaddset(&requests, request);
    }
    pthread_sigmask(SIG_BLOCK, &requests, nullptr);
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, WatchCloseRequests, &requests) == 0) {
        pthread_detach(watcher);
        watching = true;
    } else {
        // No thread to take them: they end the program as they always did.
        pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
    }
}

namespace {

// The lock of the copies that may flash: a file only root can create or open (/run
// is root's), locked with flock and given back by the kernel however the program
// ends. No user can hold it, so no user can keep root from updating.
const char kLockPath[] = "/run/kr52t7q-fw.lock";
// Beside it, written by the copy that holds the lock and readable by everyone: the
// process that runs, so that a user's copy, which cannot open the lock, still
// learns that an update runs. Its number on the first line (as readers from before
// the start was added read it), its start on the second.
const char kMarkerPath[] = "/run/kr52t7q-fw.pid";
const char kMarkerNew[] = "/run/kr52t7q-fw.pid.new";

void RemoveMarker() {
    unlink(kMarkerPath);
}

// When a process started, in clock ticks after boot (field 22 of /proc/PID/stat):
// with its number it names one process, since a number the kernel gives again goes
// to a process that started later.
bool ProcessStart(long pid, unsigned long long* start) {
    char path[48];
    snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (length <= 0)
        return false;
    text[length] = '\0';
    // The name in parentheses (field 2) may hold blanks and parentheses of its own:
    // field 3 follows the last ')'.
    const char* field = strrchr(text, ')');
    if (field == nullptr)
        return false;
    ++field;
    for (int number = 3; number < 22; ++number) {
        while (*field == ' ') ++field;
        while (*field != ' ' && *field != '\0') ++field;
    }
    while (*field == ' ') ++field;
    char* end = nullptr;
    errno = 0;
    *start = strtoull(field, &end, 10);
    return end != field && errno == 0 && (*end == ' ' || *end == '\n' || *end == '\0');
}

void WriteMarker() {
    int fd = open(kMarkerNew, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char text[48];
    unsigned long long start = 0;
    int length = ProcessStart((long)getpid(), &start)
                     ? snprintf(text, sizeof(text), "%ld\n%llu\n", (long)getpid(), start)
                     : snprintf(text, sizeof(text), "%ld\n", (long)getpid());
    bool written = fchmod(fd, 0644) == 0 && write(fd, text, (size_t)length) == length;
    close(fd);
    if (written && rename(kMarkerNew, kMarkerPath) == 0) {
        atexit(RemoveMarker);
    } else {
        unlink(kMarkerNew);
    }
}

// Whether the marker names a process that is still running: root's own file, a
// process number, that process alive (for a user, kill answers EPERM) and, when the
// marker gives its start, started then: a marker left by a copy that was killed
// names no process that took its number since.
bool MarkerNamesRunningCopy() {
    int fd = open(kMarkerPath, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status;
    char text[48];
    ssize_t length = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0)
        length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (length <= 0)
        return false;
    text[length] = '\0';
    char* end = nullptr;
    long pid = strtol(text, &end, 10);
    if (pid <= 0 || end == text || (*end != '\n' && *end != '\0'))
        return false;
    if (kill((pid_t)pid, 0) != 0 && errno != EPERM)
        return false;
    if (*end == '\0' || end[1] == '\0')
        return true;  // a marker with the number alone
    char* after = nullptr;
    errno = 0;
    unsigned long long marked = strtoull(end + 1, &after, 10);
    unsigned long long start = 0;
    if (after == end + 1 || errno != 0 || (*after != '\n' && *after != '\0'))
        return true;  // no start to tell by: the number decides
    // A process this user cannot see (/proc mounted with hidepid) may be the copy.
    return !ProcessStart(pid, &start) || start == marked;
}

// The abstract socket name every copy binds: the lock among copies that may not
// take the file's (users' list and check). A user can bind it first; root's copy
// then takes it once it is free, and waits a few seconds at most for that before the
// update changes the drive (SystemReadingCopyRuns), as the file's lock alone decides
// for it.
bool BindProgramSocket() {
    static const char kName[] = "vorn-kr52t7q-x-firmware-updater";
    g_lock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_lock < 0)
        return true;  // no socket, no lock: nothing tells of another copy
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, kName, sizeof(kName) - 1);
    socklen_t length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + sizeof(kName));
    if (bind(g_lock, reinterpret_cast<struct sockaddr*>(&address), length) == 0)
        return true;
    bool taken = errno == EADDRINUSE;
    close(g_lock);
    g_lock = -1;
    return !taken;
}

}  // namespace

bool SystemTakeProgramLock() {
    int fd = open(kLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Only root's own file, which no one else may open, is the lock.
        struct stat status;
        bool ours = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_uid == geteuid() && (status.st_mode & 077) == 0;
        if (!ours || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        WriteMarker();
        BindProgramSocket();
        return true;
    }
    // A user: an update of root's runs when its marker says so.
    if (MarkerNamesRunningCopy())
        return false;
    return BindProgramSocket();
}

bool SystemReadingCopyRuns() {
    // This copy holds the socket: no other copy has it.
    if (g_lock >= 0)
        return false;
    return !BindProgramSocket();
}

void SystemHoldCloseRequests(bool hold, const char* notice) {
    if (hold) {
        g_notice = notice;
        g_noticeNewLine = isatty(STDOUT_FILENO) == 1;
        HoldCloseSignals();
    } else {
        ReleaseCloseSignals();
    }
}

bool SystemMayWriteFirmware() {
    // The kernel passes WRITE BUFFER through SG_IO only with CAP_SYS_RAWIO.
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    memset(data, 0, sizeof(data));
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_SYS_RAWIO / 32].effective & (1u << (CAP_SYS_RAWIO % 32))) != 0;
}

const char kSystemArrow[] = "\u2192";

DeviceErrorKind SystemDeviceErrorKind(uint32_t code) {
    if (code == EACCES || code == EPERM)
        return kDeviceErrorDenied;
    // O_EXCL: the drive is mounted, or another program holds it.
    if (code == EBUSY)
        return kDeviceErrorBusy;
    // The device was removed: the kernel no longer sends it anything.
    if (code == ENODEV || code == ENXIO)
        return kDeviceErrorGone;
    return kDeviceErrorOther;
}

bool SystemDescribeError(uint32_t code, char* text, size_t size) {
    const char* name = strerrorname_np((int)code);
    const char* meaning = strerrordesc_np((int)code);
    if (name == nullptr || meaning == nullptr) {
        snprintf(text, size, "error %u", code);
        return true;
    }
    // The update opens the drive for itself alone: busy is what a mounted drive says.
    snprintf(text, size, "%s (%s)%s", meaning, name,
             code == EBUSY ? ": the drive is mounted or used by another program" : "");
    return true;
}

void SystemJournal(JournalLevel level, const char* text, bool) {
    static bool opened = false;
    if (!opened) {
        openlog(kProgramName, LOG_PID, LOG_USER);
        opened = true;
    }
    int priority = level == kJournalError     ? LOG_ERR
                   : level == kJournalWarning ? LOG_WARNING
                                              : LOG_INFO;
    syslog(priority, "%s", text);
}

void SystemEndProcess(int code) {
    // exit, not _exit: the marker of a root copy is removed on the way (atexit).
    exit(code);
}

void SystemAwaitEnd() {
    for (;;) pause();
}

void ShellSleep(uint32_t milliseconds) {
    struct timespec left = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

uint64_t ShellTickMs() {
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return (uint64_t)clock.tv_sec * 1000 + (uint64_t)clock.tv_nsec / 1000000;
}

FirmwareLookup ShellFirmwareImage(const uint8_t** data, uint32_t* size) {
    *data = kEmbeddedFirmware;
    *size = (uint32_t)(kEmbeddedFirmwareEnd - kEmbeddedFirmware);
    return kFirmwareFound;
}

bool ShellFirmwareDigest(uint8_t* digest) {
    if (kEmbeddedFirmwareDigestEnd - kEmbeddedFirmwareDigest != (ptrdiff_t)kImageDigestSize)
        return false;
    memcpy(digest, kEmbeddedFirmwareDigest, kImageDigestSize);
    return true;
}

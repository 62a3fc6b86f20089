/*
 * Answers the console program's System and Shell calls from one in-memory record, g_system, which
 * a test fills beforehand and reads afterwards. Time is a number that ShellSleep advances, the
 * worker runs to its end inside SystemStartWorker, and ending the process is a thrown fake::Ended.
 * Planned close requests fire from inside certain calls, each zeroed in g_system before
 * ConsoleCloseRequested runs, so one setting fires once. Reset closes the log and restores the
 * defaults between tests.
 */
#include "tests/cli/fake_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "cli/program.h"
#include "platform/console_system.h"
#include "platform/device.h"
#include "sim/harness_scope.h"
#include "sim/sim.h"

namespace fake {

static System g_system;
static FILE* g_log = nullptr;
// The thread the worker runs on (the test's own, in SystemStartWorker), while it runs.
static std::thread::id g_worker;
static bool g_workerRuns = false;

System& Sys() {
    return g_system;
}

// Leaves the worker variables alone: OnWorker's destructor has already cleared the flag, even
// after a throw.
void Reset() {
    if (g_log != nullptr)
        fclose(g_log);
    g_log = nullptr;
    g_system = System();
}

}  // namespace fake

using fake::g_log;
using fake::g_system;
using fake::g_worker;
using fake::g_workerRuns;

void SystemPrepare() {}

bool SystemIsTerminal(ConsoleStream stream) {
    harness::Scope standIn;
    return stream == kStdout ? g_system.stdoutTerminal : g_system.stderrTerminal;
}

bool SystemInputIsTerminal() {
    harness::Scope standIn;
    return g_system.inputTerminal;
}

// A planned close request is delivered before the text is stored, so if it ends the program by
// throwing, the document never reaches g_system.out.
void SystemWrite(ConsoleStream stream, const char* text, size_t length) {
    int closeRequest = 0;
    {
        // The inner block ends this Scope before ConsoleCloseRequested runs, so the product's
        // handler doesn't execute under it.
        harness::Scope standIn;
        if (SystemOnWorker())
            ++g_system.writesOnWorker;
        // The JSON document is the one write on standard output that begins with '{'.
        if (stream == kStdout && length > 0 && text[0] == '{')
            std::swap(closeRequest, g_system.closeRequestAtDocument);
    }
    if (closeRequest != 0)
        ConsoleCloseRequested(closeRequest);
    harness::Scope standIn;
    (stream == kStdout ? g_system.out : g_system.err).append(text, length);
}

// Hands out the front answer one character at a time, then a newline, and drops it. With typed
// holding "no", three calls give 'n', 'o' and '\n', and the fourth returns false as end of input.
// An empty answer is a bare Enter.
bool SystemReadChar(char* c) {
    int closeRequest = 0;
    {
        harness::Scope standIn;
        std::swap(closeRequest, g_system.closeRequestAtQuestion);
    }
    if (closeRequest != 0)
        ConsoleCloseRequested(closeRequest);
    harness::Scope standIn;
    // Each typed answer is one line of input.
    if (g_system.typed.empty())
        return false;
    std::string& answer = g_system.typed.front();
    if (answer.empty()) {
        *c = '\n';
        g_system.typed.erase(g_system.typed.begin());
        return true;
    }
    *c = answer[0];
    answer.erase(0, 1);
    return true;
}

bool SystemLogOpen(const char* path, char* reason, size_t size) {
    harness::Scope standIn;
    if (g_log != nullptr)
        fclose(g_log);
    // Append mode keeps what the file already holds. On failure g_log stays null, so later
    // SystemLogAppend calls return false.
    g_log = fopen(path, "a");
    if (g_log == nullptr)
        snprintf(reason, size, "%s", strerror(errno));
    return g_log != nullptr;
}

bool SystemLogAppend(const char* text, size_t length) {
    harness::Scope standIn;
    return g_log != nullptr && fwrite(text, 1, length, g_log) == length && fflush(g_log) == 0;
}

// For example, 3723004 ms gives 01:02:03.004. The hour is not wrapped, so a full day would give
// hour 24.
void SystemUtcNow(UtcTime* now) {
    harness::Scope standIn;
    // 2024-01-01T00:00:00Z on the virtual clock; the tests never run past a day.
    uint64_t ms = g_system.nowMs;
    *now = UtcTime{2024,
                   1,
                   1,
                   (int)(ms / 3600000),
                   (int)(ms / 60000 % 60),
                   (int)(ms / 1000 % 60),
                   (int)(ms % 1000)};
}

bool SystemStartWorker(uint32_t (*worker)(void*)) {
    {
        harness::Scope standIn;
        ++g_system.workersStarted;
    }
    // The worker's thread until it returns, or a close request ends the program in it.
    struct OnWorker {
        OnWorker() {
            g_worker = std::this_thread::get_id();
            g_workerRuns = true;
        }
        // Runs during unwinding too, so a worker ended by fake::Ended doesn't leave the flag set
        // for the next test.
        ~OnWorker() { g_workerRuns = false; }
    } onWorker;
    worker(nullptr);  // the product's own work
    return true;
}

bool SystemWaitWorker(uint32_t) {
    harness::Scope standIn;
    return true;  // it ran to its end in SystemStartWorker
}

bool SystemOnWorker() {
    harness::Scope standIn;
    // The id alone is not enough: the worker borrows the caller's thread, so the id still matches
    // after it has returned.
    return g_workerRuns && std::this_thread::get_id() == g_worker;
}

bool SystemTakeProgramLock() {
    harness::Scope standIn;
    return !g_system.lockTaken;
}

bool SystemReadingCopyRuns() {
    harness::Scope standIn;
    std::vector<uint64_t>& looks = g_system.readingCopyLooks;
    looks.push_back(g_system.nowMs);
    // The time counts from the first look, not from the start of the test. With readingCopyRunsMs
    // at 500 and a first look at 1000, the answer is true up to 1499 and false from 1500. At 0
    // even the first look is false.
    return g_system.nowMs - looks.front() < g_system.readingCopyRunsMs;
}

void SystemHoldCloseRequests(bool hold, const char* notice) {
    int closeRequest = 0;
    {
        harness::Scope standIn;
        // The trace size marks where in the simulated trace the hold began or ended, letting a
        // test compare it with the entries around it.
        g_system.holds.push_back({hold, sim::Trace().size()});
        if (hold) {
            g_system.notice = notice;
            std::swap(closeRequest, g_system.closeRequestWhenHeld);
        }
    }
    if (closeRequest != 0)
        ConsoleCloseRequested(closeRequest);
}

void SystemKeepAwake(bool awake) {
    harness::Scope standIn;
    g_system.keepAwake.push_back(awake);
}

bool SystemMayWriteFirmware() {
    harness::Scope standIn;
    return g_system.mayWriteFirmware;
}

const char kSystemArrow[] = "\u2192";

DeviceErrorKind SystemDeviceErrorKind(uint32_t code) {
    harness::Scope standIn;
    // As Windows names them (the simulated drives' codes).
    if (code == SYS_ERROR_ACCESS_DENIED)
        return kDeviceErrorDenied;
    if (code == SYS_ERROR_SHARING_VIOLATION)
        return kDeviceErrorBusy;
    if (code == SYS_ERROR_DEVICE_NOT_CONNECTED)
        return kDeviceErrorGone;
    return kDeviceErrorOther;
}

bool SystemDescribeError(uint32_t code, char* text, size_t size) {
    harness::Scope standIn;
    if (!g_system.describeErrors)
        return false;
    snprintf(text, size, "meaning of %u (E%u)", code, code);
    return true;
}

void SystemJournal(JournalLevel level, const char* text, bool result) {
    harness::Scope standIn;
    g_system.journal.push_back({level, text, result});
}

// Throwing unwinds the product's frames and keeps the test process alive, while still never
// returning to the caller.
void SystemEndProcess(int code) {
    throw fake::Ended{code};
}

void SystemAwaitEnd() {
    // Only another thread's close request can be first, and the tests have none.
    throw fake::Ended{-1};
}

void ShellSleep(uint32_t milliseconds) {
    harness::Scope standIn;
    g_system.nowMs += milliseconds;
}

uint64_t ShellTickMs() {
    harness::Scope standIn;
    return g_system.nowMs;
}

FirmwareLookup ShellFirmwareImage(const uint8_t** data, uint32_t* size) {
    harness::Scope standIn;
    *data = g_system.firmware;
    *size = g_system.firmwareSize;
    return kFirmwareFound;
}

bool ShellFirmwareDigest(uint8_t* digest) {
    harness::Scope standIn;
    // The copy below reads exactly kImageDigestSize bytes, so a digest of another length,
    // including an empty one, is reported as unavailable.
    if (g_system.firmwareDigest.size() != kImageDigestSize)
        return false;
    memcpy(digest, g_system.firmwareDigest.data(), kImageDigestSize);
    return true;
}

bool ShellFirmwareMayFlash(const uint8_t*) {
    harness::Scope standIn;
    return !g_system.testImage;
}

bool ProgramCarriesTestImage() {
    harness::Scope standIn;
    return g_system.testImage;
}

// Fills in the status first, then runs any planned close request to its end on a second thread, so
// the caller continues with a power reading taken before the request.
bool ShellPowerStatus(PowerStatus* status) {
    harness::Scope standIn;
    *status = g_system.power;
    if (g_system.closeRequestBeforeTheDriveChanges != 0) {
        int signalNumber = std::exchange(g_system.closeRequestBeforeTheDriveChanges, 0);
        // An exception leaving a std::thread's function terminates the process, so Ended is caught
        // here and its code kept for the test.
        std::thread closing([signalNumber] {
            try {
                ConsoleCloseRequested(signalNumber);
            } catch (const fake::Ended& ended) {
                g_system.endedOnCloseThread = ended.code;
            }
        });
        // Waiting here fixes the order and makes endedOnCloseThread readable afterwards. The
        // handler must not wait for this thread, or neither would proceed.
        closing.join();
    }
    return true;
}

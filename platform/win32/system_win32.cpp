// What the console shell half needs from Windows: the standard handles, the log
// file, the worker thread, time, the one-program lock, the console's control
// events (Ctrl+C, Ctrl+Break, closing the console, logging off, shutting down);
// and the shell calls for time, power and the firmware image in resource 109.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/console_system.h"
#include "platform/resource_ids.h"
#include "platform/shell.h"
#include "platform/win32/system_calls_win32.h"

namespace {

HANDLE g_log = INVALID_HANDLE_VALUE;
HANDLE g_worker = nullptr;
std::atomic<DWORD> g_workerId{0};  // the worker's thread, 0 when none runs
uint32_t (*g_workerFunction)(void*) = nullptr;

// Read by the control handler, which Windows runs on a thread of its own.
std::atomic<bool> g_holding{false};

HANDLE Stream(ConsoleStream stream) {
    return GetStdHandle(stream == kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void WriteAll(HANDLE handle, const char* text, size_t length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, text, (DWORD)length, &written, nullptr) || written == 0)
            return;  // a closed stream: nothing left to tell
        text += written;
        length -= written;
    }
}

BOOL WINAPI OnControl(DWORD event) {
    // Every control event counts as Ctrl+C: before the drive is changed the program
    // ends here with 130, logged; while it is changed the notice is written.
    ConsoleCloseRequested(SIGINT);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // Closing the console, logging off, shutting down: the system ends the program
    // when this returns. Once the drive began to change it never returns: the
    // program ends the process itself when it has told how the attempt ended, or
    // the system stops waiting for it.
    while (g_holding) Sleep(100);
    return TRUE;
}

DWORD WINAPI RunWorker(LPVOID) {
    g_workerId = GetCurrentThreadId();
    return g_workerFunction(nullptr);
}

}  // namespace

void SystemPrepare() {
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool SystemIsTerminal(ConsoleStream stream) {
    return IsConsole(Stream(stream));
}

bool SystemInputIsTerminal() {
    return IsConsole(GetStdHandle(STD_INPUT_HANDLE));
}

void SystemWrite(ConsoleStream stream, const char* text, size_t length) {
    WriteAll(Stream(stream), text, length);
}

bool SystemReadChar(char* c) {
    DWORD got = 0;
    return ReadFile(GetStdHandle(STD_INPUT_HANDLE), c, 1, &got, nullptr) && got == 1;
}

// Why an opened log is not the plain file the user named, or nullptr when it is.
const char* NotPlainFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "it is not a regular file";
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "it is a symbolic link or junction";
    if (information.nNumberOfLinks != 1)
        return "it has more than one name (a hard link)";
    return nullptr;
}

bool SystemLogOpen(const char* path, char* reason, size_t size) {
    // Run as the system account, the log must be the file named and nothing else:
    // a link or junction is opened as itself (and refused), never followed.
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const char* refused = NotPlainFile(file);
        if (refused == nullptr) {
            g_log = file;
            return true;
        }
        CloseHandle(file);
        snprintf(reason, size, "%s", refused);
        return false;
    }
    DWORD error = GetLastError();
    char text[160] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof(text), nullptr);
    // The system's sentence without its full stop and line end.
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == '.' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    snprintf(reason, size, "error %lu%s%s", (unsigned long)error, length > 0 ? ": " : "", text);
    return false;
}

bool SystemLogAppend(const char* text, size_t length) {
    DWORD written = 0;
    return g_log != INVALID_HANDLE_VALUE &&
           WriteFile(g_log, text, (DWORD)length, &written, nullptr) && written == length;
}

void SystemUtcNow(UtcTime* now) {
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    *now = UtcTime{utc.wYear,   utc.wMonth,  utc.wDay,         utc.wHour,
                   utc.wMinute, utc.wSecond, utc.wMilliseconds};
}

bool SystemStartWorker(uint32_t (*worker)(void*)) {
    g_workerFunction = worker;
    g_worker = CreateThread(nullptr, 0, RunWorker, nullptr, 0, nullptr);
    return g_worker != nullptr;
}

bool SystemWaitWorker(uint32_t milliseconds) {
    if (g_worker == nullptr)
        return true;
    if (WaitForSingleObject(g_worker, milliseconds) == WAIT_TIMEOUT)
        return false;
    // Its number may go to another thread once the handle is closed.
    CloseHandle(g_worker);
    g_worker = nullptr;
    g_workerId = 0;
    return true;
}

bool SystemOnWorker() {
    return g_workerId.load() == GetCurrentThreadId();
}

bool SystemTakeProgramLock() {
    // The dialog program takes the same lock: the two exclude each other too.
    return Win32TakeProgramMutex();
}

bool SystemReadingCopyRuns() {
    return Win32GlobalMutexHeldElsewhere();
}

void SystemHoldCloseRequests(bool hold, const char*) {
    // The console writes the notice (ConsoleCloseRequested); closing the console waits.
    g_holding = hold;
}

void SystemKeepAwake(bool awake) {
    SetThreadExecutionState(awake ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
}

bool SystemMayWriteFirmware() {
    // Windows lets whoever may open the drive send it every command.
    return true;
}

const char kSystemArrow[] = "->";

DeviceErrorKind SystemDeviceErrorKind(uint32_t code) {
    if (code == ERROR_ACCESS_DENIED)
        return kDeviceErrorDenied;
    // Another program opened the drive without sharing it.
    if (code == ERROR_SHARING_VIOLATION)
        return kDeviceErrorBusy;
    if (code == ERROR_DEVICE_NOT_CONNECTED)
        return kDeviceErrorGone;
    return kDeviceErrorOther;
}

bool SystemDescribeError(uint32_t, char*, size_t) {
    // The Windows program shows the system's error code, as the dialog does.
    return false;
}

// The event source the MSI package registers (its messages: the program's own message
// table, event 1 "%1"). Unregistered, Windows still keeps the event, with its text.
const wchar_t kEventSource[] = L"kr52t7q-fw";
constexpr DWORD kEventResult = 1;

void SystemJournal(JournalLevel level, const char* text, bool result) {
    // The Application log keeps the run's result; the stages are in the program's log.
    if (!result)
        return;
    wchar_t wide[640];
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, sizeof(wide) / sizeof(wide[0])) == 0)
        return;
    HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
    if (source == nullptr)
        return;
    WORD type = level == kJournalError     ? EVENTLOG_ERROR_TYPE
                : level == kJournalWarning ? EVENTLOG_WARNING_TYPE
                                           : EVENTLOG_INFORMATION_TYPE;
    const wchar_t* strings[] = {wide};
    ReportEventW(source, type, 0, kEventResult, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

void SystemEndProcess(int code) {
    ExitProcess((UINT)code);
}

void SystemAwaitEnd() {
    for (;;) Sleep(INFINITE);
}

void ShellSleep(uint32_t milliseconds) {
    Sleep(milliseconds);
}

uint64_t ShellTickMs() {
    return GetTickCount64();
}

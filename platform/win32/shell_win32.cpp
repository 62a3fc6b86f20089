// Shell half of the platform seam on Windows: the main dialog's controls,
// message boxes, the worker thread, time and the embedded firmware image.
#include <windows.h>
#include <commctrl.h>

#include <atomic>

#include "platform/resource_ids.h"
#include "platform/shell.h"
#include "platform/win32/shell_win32.h"
#include "platform/win32/system_calls_win32.h"

// Written by the dialog thread, read by the worker for its boxes and controls.
static std::atomic<HWND> g_dialog{nullptr};

// The worker thread; nobody waits for it.
static HANDLE g_workerThread = nullptr;
static uint32_t (*g_workerFunction)(void*) = nullptr;

void ShellSetDialogWindow(HWND dialog) {
    g_dialog = dialog;
}

void ShellMessageBox(const char* text, const char* caption, BoxKind kind, MessageId) {
    UINT type = MB_OK;
    if (kind == kBoxWarning)
        type |= MB_ICONWARNING;
    if (kind == kBoxError)
        type |= MB_ICONERROR;
    MessageBoxA(g_dialog, text, caption, type);
}

void ShellDeviceFailure(DeviceFailure failure, char, uint32_t, const char* text) {
    if (failure == kDeviceOpenFailed || failure == kDeviceCommandFailed) {
        ShellMessageBox(text, "ERROR", kBoxPlain, kMessageNone);
    } else {
        ShellDebugOutput(text);
    }
}

// The dialog tells its progress by the bar and its boxes.
void ShellStage(AttemptStage, uint32_t, uint32_t) {}

// The dialog's entry is the drive's name alone.
void ShellDriveNamed(uint8_t) {}

bool ShellTakeProgramLock() {
    return Win32TakeProgramMutex();
}

void ShellDebugOutput(const char* text) {
    OutputDebugStringA(text);
}

void ShellSleep(uint32_t milliseconds) {
    Sleep(milliseconds);
}

uint64_t ShellTickMs() {
    return GetTickCount64();
}

static LRESULT SendToList(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageA(g_dialog, IDC_DRIVE_LIST, message, wParam, lParam);
}

void ShellListReset() {
    SendToList(CB_RESETCONTENT, 0, 0);
}

void ShellListAdd(const char* text) {
    SendToList(CB_ADDSTRING, 0, (LPARAM)text);
}

void ShellListSelect(int index) {
    SendToList(CB_SETCURSEL, (WPARAM)index, 0);
}

int ShellListSelection() {
    LRESULT index = SendToList(CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? -1 : (int)index;
}

bool ShellListText(int index, char* buffer, size_t size) {
    if (index < 0 || size == 0)
        return false;
    // CB_GETLBTEXT writes the whole entry with no bound: measure it first.
    LRESULT length = SendToList(CB_GETLBTEXTLEN, (WPARAM)index, 0);
    if (length == CB_ERR || length < 0 || (size_t)length + 1 > size)
        return false;
    LRESULT copied = SendToList(CB_GETLBTEXT, (WPARAM)index, (LPARAM)buffer);
    if (copied == CB_ERR || copied < 0 || (size_t)copied + 1 > size)
        return false;
    buffer[copied] = '\0';
    return true;
}

void ShellProgressRange(int low, int high) {
    SendDlgItemMessageA(g_dialog, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(low, high));
}

void ShellProgressPos(int position) {
    SendDlgItemMessageA(g_dialog, IDC_PROGRESS, PBM_SETPOS, (WPARAM)position, 0);
}

void ShellEnableButtons(bool enabled) {
    HWND dialog = g_dialog;
    EnableWindow(GetDlgItem(dialog, IDC_START), enabled ? TRUE : FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_EXIT), enabled ? TRUE : FALSE);
}

void ShellCloseDialog() {
    HWND dialog = g_dialog;
    if (dialog != nullptr)
        SendMessageA(dialog, WM_CLOSE, 0, 0);
}

static DWORD WINAPI WorkerTrampoline(LPVOID argument) {
    return g_workerFunction(argument);
}

bool ShellStartWorker(uint32_t (*worker)(void*)) {
    // Only one attempt runs at a time, so the previous worker has ended or is
    // ending; its handle is no longer needed.
    if (g_workerThread != nullptr)
        CloseHandle(g_workerThread);
    g_workerFunction = worker;
    g_workerThread = CreateThread(NULL, 0, WorkerTrampoline, NULL, 0, NULL);
    return g_workerThread != nullptr;
}

void ShellKeepAwake(bool awake) {
    SetThreadExecutionState(awake ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
}

// Program entry and the dialog procedure: the window plumbing around the
// dialog logic of app/dialog.cpp and app/drive_list.cpp.
#include <windows.h>
#include <commctrl.h>

#include "app/dialog.h"

#include "app/start_hook.h"
#include "platform/win32/shell_win32.h"
#include "platform/win32/system_calls_win32.h"

static HINSTANCE g_instance;

// True while a session end is held off with a reason the system shows the user.
static bool g_shutdownBlocked = false;

static void ReleaseShutdownBlock(HWND dialog) {
    if (!g_shutdownBlocked)
        return;
    ShutdownBlockReasonDestroy(dialog);
    g_shutdownBlocked = false;
}

static INT_PTR CALLBACK DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            ShellSetDialogWindow(dialog);
            InitDriveList();
            return TRUE;
        case WM_COMMAND:
            DialogCommand(LOWORD(wParam));
            return FALSE;
        case WM_CLOSE:
            // EXIT, the title-bar close, Alt+F4 and the worker's final close all
            // come here. While an attempt runs, ending would stop the download or
            // the drive's write halfway: the request is refused.
            if (!DialogMayClose())
                return TRUE;
            ReleaseShutdownBlock(dialog);
            EndDialog(dialog, 0);
            return FALSE;
        case WM_QUERYENDSESSION:
            if (!DialogMayClose()) {
                if (!g_shutdownBlocked) {
                    g_shutdownBlocked = ShutdownBlockReasonCreate(
                                            dialog, L"Drive firmware update in progress") != FALSE;
                }
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, FALSE);
                return TRUE;
            }
            ReleaseShutdownBlock(dialog);
            return FALSE;
        case WM_DESTROY:
            ReleaseShutdownBlock(dialog);
            ShellSetDialogWindow(nullptr);
            return FALSE;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    Win32LoadDllsFromSystemFolderOnly();
    g_instance = instance;
    if (!ProgramMayStart())
        return 0;
    int exitCode = 0;
    if (!AppPrepare(&exitCode))
        return exitCode;

    // The progress bar's window class lives in the common controls.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_UPDATER), NULL, DlgProc, 0);
    return 0;
}

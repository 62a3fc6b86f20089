// Program entry and the dialog procedure: the window plumbing around the
// dialog logic of app/dialog.cpp and app/drive_list.cpp.
#include <windows.h>
#include <commctrl.h>

#include "app/dialog.h"

#include "app/accessible_names_win32.h"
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

// Sent to the dialog to show the logo for its DPI again, after Windows has scaled the
// dialog for another monitor.
static const UINT kShowLogoForDpi = WM_APP + 1;

// The room the logo may take, in dialog units: from the template's place for it
// (7, 65, 111 x 23) to 2 units before START and 2 above the bottom edge, and as far
// up as down from the place's middle.
static const RECT kLogoRoom = {7, 56, 121, 97};

// The largest of the drawn logos that fits its room at the dialog's scale. The room
// grows with the dialog font, which follows the DPI, while a bitmap keeps its
// pixels: the logo is drawn at 100 %, 150 % and 200 % (res/make_artwork.py), which
// keeps the word mark sharp where a stretched bitmap would blur.
static void ShowLogoForDpi(HWND dialog) {
    struct Logo {
        int id, width, height;
    };
    static const Logo kLogos[] = {
        {IDB_LOGO_200, 332, 74}, {IDB_LOGO_150, 249, 56}, {IDB_LOGO, 166, 37}};
    RECT room = kLogoRoom;
    if (!MapDialogRect(dialog, &room))
        return;
    const Logo* logo = &kLogos[2];
    for (const Logo& candidate : kLogos) {
        if (candidate.width <= room.right - room.left &&
            candidate.height <= room.bottom - room.top) {
            logo = &candidate;
            break;
        }
    }
    HWND control = GetDlgItem(dialog, IDC_LOGO);
    HANDLE bitmap = LoadImageA(g_instance, MAKEINTRESOURCEA(logo->id), IMAGE_BITMAP, 0, 0, 0);
    if (control == nullptr || bitmap == nullptr)
        return;
    HGDIOBJ previous = (HGDIOBJ)SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)bitmap);
    if (previous != nullptr && previous != bitmap)
        DeleteObject(previous);
    int top = room.top + (room.bottom - room.top - logo->height) / 2;
    SetWindowPos(control, nullptr, room.left, top, logo->width, logo->height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

static INT_PTR CALLBACK DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            ShellSetDialogWindow(dialog);
            ShowLogoForDpi(dialog);
            InitDriveList();
            AccessibleNamesSet(dialog);
            return TRUE;
        case WM_DPICHANGED:
            // Windows scales the dialog itself (per-monitor awareness, version 2);
            // the logo follows once it has.
            PostMessageA(dialog, kShowLogoForDpi, 0, 0);
            return FALSE;
        case kShowLogoForDpi:
            ShowLogoForDpi(dialog);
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
            // The controls are destroyed after the dialog, so their names can still be cleared.
            AccessibleNamesClear();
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

// The controls' names by Dynamic Annotation (IAccPropServices): the screen reader
// asks the system's accessibility layer, which answers with the name set here
// instead of the control's caption. The service comes from COM (ole32, one of the
// KnownDLLs), which loads oleacc.dll by its registered path: the program imports
// nothing new from a DLL that could be planted beside it.
#include <windows.h>
#include <oleacc.h>

#include "app/accessible_names_win32.h"
#include "platform/resource_ids.h"

namespace {

// Our own definitions: mingw-w64 declares CLSID_CAccPropServices but no library of
// it defines the symbol, and the others would pull a library in for three GUIDs.
constexpr CLSID kClsidAccPropServices = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kIidAccPropServices = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr MSAAPROPID kPropIdAccName = {
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

struct ControlName {
    int id;
    const wchar_t* name;
};

constexpr ControlName kNames[] = {
    {IDC_START, L"Start"},
    {IDC_EXIT, L"Exit"},
    {IDC_DRIVE_LIST, L"Optical drive"},
    {IDC_PROGRESS, L"Firmware update progress"},
};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// Dialog thread only.
bool g_comStarted = false;
IAccPropServices* g_services = nullptr;
// The controls whose name the service took, to be cleared at the end.
HWND g_named[kNameCount] = {};

void ReleaseServiceAndCom() {
    if (g_services != nullptr) {
        g_services->Release();
        g_services = nullptr;
    }
    if (g_comStarted) {
        CoUninitialize();
        g_comStarted = false;
    }
}

}  // namespace

void AccessibleNamesSet(HWND dialog) {
    // S_FALSE (already started on this thread) is counted like S_OK; another
    // apartment model on this thread is not ours to use.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return;
    g_comStarted = true;
    void* services = nullptr;
    if (FAILED(CoCreateInstance(kClsidAccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                kIidAccPropServices, &services)) ||
        services == nullptr) {
        ReleaseServiceAndCom();
        return;
    }
    g_services = static_cast<IAccPropServices*>(services);
    bool anyNamed = false;
    for (int i = 0; i < kNameCount; ++i) {
        HWND control = GetDlgItem(dialog, kNames[i].id);
        if (control == nullptr)
            continue;
        // Each name on its own: a service that refuses one (E_NOTIMPL, as Wine's
        // does) costs that name only.
        if (SUCCEEDED(g_services->SetHwndPropStr(control, (DWORD)OBJID_CLIENT, CHILDID_SELF,
                                                 kPropIdAccName, kNames[i].name))) {
            g_named[i] = control;
            anyNamed = true;
        }
    }
    // Nothing to clear later: COM is not kept for the dialog's lifetime.
    if (!anyNamed)
        ReleaseServiceAndCom();
}

void AccessibleNamesClear() {
    if (g_services != nullptr) {
        for (HWND& control : g_named) {
            if (control == nullptr)
                continue;
            g_services->ClearHwndProps(control, (DWORD)OBJID_CLIENT, CHILDID_SELF, &kPropIdAccName,
                                       1);
            control = nullptr;
        }
    }
    ReleaseServiceAndCom();
}

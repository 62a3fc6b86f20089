// A recording stand-in for the system's annotation service (CAccPropServices), for
// the end-to-end tests: registered in a test prefix as the class's InprocServer32,
// it answers every call with success and writes one line per call to
// <this DLL's path>.calls.txt, naming the window each call is about by its control
// id, class and text, so that a test sees which name went to which control.
// Wine's own service stores nothing and answers E_NOTIMPL.
#include <windows.h>
#include <objbase.h>
#include <oleacc.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// A COM in-process server: DllGetClassObject hands out one static factory, and its CreateInstance
// makes a Recorder on the heap. The Recorder turns a call into one line of text with the Describe
// helpers and Narrow, and Record appends that line to the log. Setting or clearing a window's
// properties answers S_OK; the other service methods are logged as unexpected and answer
// E_NOTIMPL. DllMain must have stored g_self before Record runs, and g_objects, the number of live
// Recorders, decides whether the DLL may be unloaded.
constexpr CLSID kClsidAccPropServices = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kIidAccPropServices = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr GUID kPropIdAccName = {
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

// With a null handle GetModuleFileNameW would name the host program, and the log would land beside
// that instead.
HMODULE g_self = nullptr;
LONG g_objects = 0;

// Opens and closes the file for one line, so no handle stays open between calls. A failure drops
// the line silently, and callers get no sign of it.
void Record(const char* line) {
    // The path takes at most 259 characters; the 16 extra places leave room for the suffix's 10
    // and its terminator.
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(g_self, path, MAX_PATH);
    // A length equal to the buffer size means the path was cut, and the suffix would then name a
    // wrong file.
    if (length == 0 || length >= MAX_PATH)
        return;
    wcscpy(path + length, L".calls.txt");
    // Append access puts writes at the end of the file, and OPEN_ALWAYS keeps the lines of earlier
    // calls.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, (DWORD)strlen(line), &written, nullptr);
    WriteFile(file, "\n", 1, &written, nullptr);
    CloseHandle(file);
}

// Non-ASCII shown as '?': the texts checked are ASCII.
void Narrow(const wchar_t* text, char* out, size_t size) {
    // A null text gives an empty string. The loop stops one place early for the terminator, so
    // size must be at least 1: with size 4, "abcdef" becomes "abc".
    size_t i = 0;
    for (; text != nullptr && text[i] != 0 && i + 1 < size; ++i)
        out[i] = text[i] < 128 ? (char)text[i] : '?';
    out[i] = 0;
}

// "control=ID class=CLASS text="TEXT" object=... child=... thread=dialog|other"
void DescribeTarget(HWND window, DWORD object, DWORD child, char* out, size_t size) {
    wchar_t wide[256] = {0};
    char className[256], text[256], objectName[16], childName[16];
    GetClassNameW(window, wide, 256);
    Narrow(wide, className, sizeof(className));
    // Cleared so that a failed text query does not leave the class name to be reported as the
    // text.
    wide[0] = 0;
    GetWindowTextW(window, wide, 256);
    Narrow(wide, text, sizeof(text));
    // Object ids are negative numbers passed as DWORD: 0xFFFFFFFC is -4, OBJID_CLIENT, and
    // 0xFFFFFFFB is printed as -5.
    if ((LONG)object == OBJID_CLIENT)
        snprintf(objectName, sizeof(objectName), "CLIENT");
    else
        snprintf(objectName, sizeof(objectName), "%ld", (long)(LONG)object);
    if (child == CHILDID_SELF)
        snprintf(childName, sizeof(childName), "SELF");
    else
        snprintf(childName, sizeof(childName), "%lu", (unsigned long)child);
    // True when the caller runs on the thread that owns the window. An invalid window gives thread
    // id 0, hence "other".
    bool sameThread = GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
    snprintf(out, size, "control=%d class=%s text=\"%s\" object=%s child=%s thread=%s",
             GetDlgCtrlID(window), className, text, objectName, childName,
             sameThread ? "dialog" : "other");
}

// Properties other than the name show just the first three GUID fields, so two that differ only in
// the last eight bytes read alike.
void DescribeProp(const GUID& prop, char* out, size_t size) {
    if (IsEqualGUID(prop, kPropIdAccName)) {
        snprintf(out, size, "NAME");
        return;
    }
    snprintf(out, size, "{%08lX-%04X-%04X-...}", (unsigned long)prop.Data1, prop.Data2, prop.Data3);
}

// Describes the calling thread, so it has to run on the thread that makes the object. "none" means
// the query failed, as it does where COM is not initialised.
const char* Apartment() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return "none";
    switch (type) {
        case APTTYPE_STA:
        case APTTYPE_MAINSTA:
            return "STA";
        case APTTYPE_MTA:
            return "MTA";
        default:
            return "other";
    }
}

class Recorder : public IAccPropServices {
   public:
    Recorder() { InterlockedIncrement(&g_objects); }
    virtual ~Recorder() { InterlockedDecrement(&g_objects); }

    HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        // Both ids yield the same pointer, which keeps the object's IUnknown identity; the caller
        // owns the added reference.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidAccPropServices)) {
            *out = static_cast<IAccPropServices*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return (ULONG)InterlockedIncrement(&refs_); }
    ULONG WINAPI Release() override {
        // The count is kept in a local because refs_ is gone after the delete.
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            Record("Release last");
            delete this;
        }
        return (ULONG)left;
    }

    HRESULT WINAPI SetHwndPropStr(HWND hwnd, DWORD object, DWORD child, MSAAPROPID prop,
                                  LPCWSTR value) override {
        // The sizes hold the longest parts: a target stays near 600 characters, so the whole line
        // stays below 1100.
        char target[700], propName[64], text[256], line[1100];
        DescribeTarget(hwnd, object, child, target, sizeof(target));
        DescribeProp(prop, propName, sizeof(propName));
        Narrow(value, text, sizeof(text));
        snprintf(line, sizeof(line), "SetHwndPropStr %s prop=%s value=\"%s\"", target, propName,
                 text);
        Record(line);
        return S_OK;
    }
    HRESULT WINAPI ClearHwndProps(HWND hwnd, DWORD object, DWORD child, const MSAAPROPID* props,
                                  int count) override {
        char target[700], line[1100];
        DescribeTarget(hwnd, object, child, target, sizeof(target));
        int used = snprintf(line, sizeof(line), "ClearHwndProps %s props=", target);
        // The 70 bytes held back cover a comma, up to 63 characters of property name and the
        // terminator, so an append is never cut and the remaining size cannot wrap. From 1030
        // characters on, further properties are left out.
        for (int i = 0; i < count && used > 0 && (size_t)used < sizeof(line) - 70; ++i) {
            char propName[64];
            DescribeProp(props[i], propName, sizeof(propName));
            used += snprintf(line + used, sizeof(line) - used, "%s%s", i ? "," : "", propName);
        }
        Record(line);
        return S_OK;
    }

    // Not used by the program: recorded, so that a test sees an unexpected call.
    HRESULT WINAPI SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override {
        return Unexpected("SetPropValue");
    }
    HRESULT WINAPI SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                 AnnoScope) override {
        return Unexpected("SetPropServer");
    }
    HRESULT WINAPI ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override {
        return Unexpected("ClearProps");
    }
    HRESULT WINAPI SetHwndProp(HWND, DWORD, DWORD, MSAAPROPID, VARIANT) override {
        return Unexpected("SetHwndProp");
    }
    HRESULT WINAPI SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                     AnnoScope) override {
        return Unexpected("SetHwndPropServer");
    }
    HRESULT WINAPI ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override {
        return Unexpected("ComposeHwndIdentityString");
    }
    HRESULT WINAPI DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override {
        return Unexpected("DecomposeHwndIdentityString");
    }
    HRESULT WINAPI SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override {
        return Unexpected("SetHmenuProp");
    }
    HRESULT WINAPI SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override {
        return Unexpected("SetHmenuPropStr");
    }
    HRESULT WINAPI SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                      AnnoScope) override {
        return Unexpected("SetHmenuPropServer");
    }
    HRESULT WINAPI ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override {
        return Unexpected("ClearHmenuProps");
    }
    HRESULT WINAPI ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override {
        return Unexpected("ComposeHmenuIdentityString");
    }
    HRESULT WINAPI DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override {
        return Unexpected("DecomposeHmenuIdentityString");
    }

   private:
    HRESULT Unexpected(const char* method) {
        char line[128];
        snprintf(line, sizeof(line), "%s (unexpected)", method);
        Record(line);
        return E_NOTIMPL;
    }

    // Starts at 1 for the creator, who must release it.
    LONG refs_ = 1;
};

class Factory : public IClassFactory {
   public:
    HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            // No AddRef is needed: the factory is static and its counts are constants.
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory: its count does not keep the DLL.
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        char line[64];
        snprintf(line, sizeof(line), "CreateInstance apartment=%s", Apartment());
        Record(line);
        Recorder* recorder = new Recorder();
        // On success the count goes 1, 2, then 1 after the Release below, leaving the caller's
        // reference. For an unknown interface it falls from 1 to 0, which deletes the object and
        // logs "Release last".
        HRESULT result = recorder->QueryInterface(iid, out);
        recorder->Release();
        return result;
    }
    HRESULT WINAPI LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kClsidAccPropServices))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    // Unloading while a Recorder lives would remove the code its callers still use.
    return g_objects == 0 ? S_OK : S_FALSE;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = self;
        // Thread attach and detach notices are not used here.
        DisableThreadLibraryCalls(self);
    }
    return TRUE;
}

// GUI driver for the end-to-end tests: plays the user of the updater's dialog
// from another process on the same Wine server, reading what the dialog shows
// and pressing what a user would press. Every wait has a time-out.
//
//   gui_driver [--shots WINDOWS_DIR] COMMAND ARGS... [COMMAND ARGS...]...
//
// Commands run in order; the first that fails prints "FAIL: ..." and the driver
// exits with 1. Texts may use \n and \\. Times are milliseconds.
//
//   dialog T                  wait for the main dialog; it becomes the target
//   entries N                 the drive list has N entries
//   entry I TEXT              entry I reads TEXT
//   selected I                entry I is selected (-1: none)
//   select I                  select entry I as a user would (selection + notification)
//   range LO HI               the progress bar's range
//   pos N                     the progress bar's position
//   wait-pos LO HI T          wait until the position is within LO..HI
//   buttons on|off            START and EXIT are both enabled / both disabled
//   wait-buttons on|off T     wait for that
//   click start|exit          press an enabled button
//   escape                    press Escape in the dialog
//   key tab|down|up|space|enter|escape
//                             press and release the key through the system's keyboard
//                             input: it goes to whatever has the keyboard focus (keys
//                             are taken in order: a later focus change shows that the
//                             program has handled the keys before it)
//   focus list|start|exit|ok T  wait until the keyboard focus is on the drive list (or its
//                             edit field), START, EXIT, or the current box's OK button
//   close                     send WM_CLOSE to the dialog
//   sysclose                  the window's close command (title bar, Alt+F4)
//   alive T                   after T the dialog is still open and answering
//   end-session allow|refuse  the dialog's answer to a session end (WM_QUERYENDSESSION)
//   box CAPTION TEXT OWNER T  wait for a message box (OWNER: owned = by the dialog,
//                             unowned = no owner); it becomes the current box
//                             TEXT ending in * matches any text that begins so
//   no-box T                  no message box of the program appears within T
//   ok                        press OK on the current box
//   watch-progress CAPTION T  follow the bar until a box CAPTION appears: the bar
//                             never falls, shows at least three positions between
//                             0 and 100 on the way and stands at 100 at the end
//   shot NAME                 ask the script for a screenshot of the dialog (and the
//                             current box); prints "SHOT NAME X Y W H" and waits for
//                             NAME.done in the --shots folder
//   exit CODE T               the program ends within T with exit code CODE
//   layout                    the dialog's five controls lie inside its client area and
//                             no two overlap; prints their rectangles (client
//                             coordinates)
//   logo W H                  the logo (the bitmap static) is W x H pixels
//   cdrom LETTER T            wait until the system reports LETTER: as a CD-ROM drive
//                             (early in a Wine session it reports a fixed disk)
//   sleep T
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t kDialogClass[] = L"#32770";
const wchar_t kDialogCaption[] = L"VORN ODD FW Updater for KR-52T7Q-X 2.01";
constexpr int kDriveList = 1001;
constexpr int kProgress = 1009;
constexpr int kStart = 1014;
constexpr int kExit = 1015;
constexpr int kBoxText = 0xFFFF;  // the static that holds a message box's text
constexpr DWORD kPollMs = 20;
constexpr UINT kSendTimeoutMs = 5000;

struct Failure {
    std::string what;
};

HWND g_dialog = nullptr;
HWND g_box = nullptr;
DWORD g_processId = 0;
HANDLE g_process = nullptr;
std::string g_shotsDir;

[[noreturn]] void Fail(const std::string& what) {
    throw Failure{what};
}

std::wstring Widen(const std::string& text) {
    std::wstring out;
    for (unsigned char c : text) out += (wchar_t)c;
    return out;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c < 128) ? (char)c : '?';
    return out;
}

// Shows a text with its line breaks visible, for messages.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

long ToNumber(const std::string& text) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        Fail("not a number: " + text);
    return value;
}

// Sends a message across processes without hanging on a stuck program.
LRESULT Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                             &result)) {
        if (!IsWindow(window))
            Fail("the window has closed");
        Fail("the program did not answer message " + std::to_string(message) + " (error " +
             std::to_string(GetLastError()) + ")");
    }
    return (LRESULT)result;
}

HWND Dialog() {
    if (g_dialog == nullptr || !IsWindow(g_dialog))
        Fail("the dialog is not open");
    return g_dialog;
}

HWND Control(int id) {
    HWND control = GetDlgItem(Dialog(), id);
    if (control == nullptr)
        Fail("the dialog has no control " + std::to_string(id));
    return control;
}

void Target(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == g_processId && g_process != nullptr)
        return;
    if (g_process != nullptr)
        CloseHandle(g_process);
    g_processId = processId;
    g_process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (g_process == nullptr)
        Fail("cannot watch the program's process");
}

// Waits until `ready` holds, polling; false on time-out.
template <typename Ready>
bool WaitFor(DWORD timeoutMs, Ready ready) {
    ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (ready())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(kPollMs);
    }
}

std::string WindowText(HWND window) {
    wchar_t text[512] = {0};
    GetWindowTextW(window, text, 512);
    return Narrow(text);
}

// --- the drive list and the bar ---

int EntryCount() {
    return (int)Ask(Control(kDriveList), CB_GETCOUNT, 0, 0);
}

std::string EntryText(int index) {
    HWND list = Control(kDriveList);
    LRESULT length = Ask(list, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR)
        Fail("the list has no entry " + std::to_string(index));
    // Across processes Wine answers in UTF-16 even to the ANSI form: ask in UTF-16.
    std::vector<wchar_t> text(length + 16, 0);
    Ask(list, CB_GETLBTEXT, index, (LPARAM)text.data());
    return Narrow(text.data());
}

int Selection() {
    LRESULT index = Ask(Control(kDriveList), CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? -1 : (int)index;
}

int Position() {
    return (int)Ask(Control(kProgress), PBM_GETPOS, 0, 0);
}

bool ButtonsAre(bool enabled) {
    return (IsWindowEnabled(Control(kStart)) != FALSE) == enabled &&
           (IsWindowEnabled(Control(kExit)) != FALSE) == enabled;
}

std::string ButtonStates() {
    return std::string("START ") + (IsWindowEnabled(Control(kStart)) ? "on" : "off") + ", EXIT " +
           (IsWindowEnabled(Control(kExit)) ? "on" : "off");
}

bool ParseOnOff(const std::string& word) {
    if (word == "on")
        return true;
    if (word == "off")
        return false;
    Fail("expected on or off, not " + word);
}

// --- message boxes ---

struct BoxSearch {
    std::wstring caption;
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM context) {
    BoxSearch* search = reinterpret_cast<BoxSearch*>(context);
    if (window == g_dialog || !IsWindowVisible(window))
        return TRUE;
    wchar_t className[64] = {0};
    GetClassNameW(window, className, 64);
    if (wcscmp(className, kDialogClass) != 0)
        return TRUE;
    if (search->processId != 0) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        if (processId != search->processId)
            return TRUE;
    }
    if (!search->caption.empty()) {
        wchar_t caption[256] = {0};
        GetWindowTextW(window, caption, 256);
        if (search->caption != caption)
            return TRUE;
    }
    search->found = window;
    return FALSE;
}

// A visible message box of the program (any caption when caption is empty).
HWND FindMessageBox(const std::string& caption) {
    BoxSearch search{Widen(caption), g_processId, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string BoxText(HWND box) {
    wchar_t text[1024] = {0};
    GetDlgItemTextW(box, kBoxText, text, 1024);
    return Narrow(text);
}

// --- commands ---

// The words of the command line, read front to back by the commands.
class Args {
   public:
    explicit Args(const std::vector<std::string>& words) : words_(words) {}
    bool Done() const { return next_ >= words_.size(); }
    std::string Word(const char* what) {
        if (Done())
            Fail(std::string("missing ") + what);
        return words_[next_++];
    }
    std::string Text(const char* what) { return Unescape(Word(what)); }
    long Number(const char* what) { return ToNumber(Word(what)); }
    DWORD Ms(const char* what) { return (DWORD)Number(what); }

   private:
    const std::vector<std::string>& words_;
    size_t next_ = 0;
};

void CmdDialog(Args& args) {
    DWORD timeoutMs = args.Ms("time-out");
    bool found = WaitFor(timeoutMs, [] {
        HWND dialog = FindWindowW(kDialogClass, kDialogCaption);
        if (dialog == nullptr || !IsWindowVisible(dialog))
            return false;
        g_dialog = dialog;
        return true;
    });
    if (!found)
        Fail("the dialog did not appear");
    Target(g_dialog);
    RECT r;
    GetWindowRect(g_dialog, &r);
    std::printf("dialog at %ld,%ld size %ldx%ld\n", r.left, r.top, r.right - r.left,
                r.bottom - r.top);
}

void CmdSelect(Args& args) {
    int index = (int)args.Number("index");
    HWND list = Control(kDriveList);
    if (Ask(list, CB_SETCURSEL, index, 0) == CB_ERR)
        Fail("cannot select entry " + std::to_string(index));
    // A user's choice in the list also tells the dialog.
    PostMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(kDriveList, CBN_SELCHANGE), (LPARAM)list);
}

void CmdClick(Args& args) {
    std::string which = args.Word("button");
    int id = which == "start" ? kStart : which == "exit" ? kExit : 0;
    if (id == 0)
        Fail("no button " + which);
    HWND button = Control(id);
    if (!IsWindowEnabled(button))
        Fail(which + " is disabled");
    // Posted: the program may answer the press with a modal box on its own thread.
    PostMessageW(button, BM_CLICK, 0, 0);
}

void CmdEscape(Args&) {
    // The key goes where the keyboard focus of the dialog's thread is, as typing would.
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    DWORD thread = GetWindowThreadProcessId(Dialog(), nullptr);
    HWND focus = (GetGUIThreadInfo(thread, &info) && info.hwndFocus) ? info.hwndFocus : Dialog();
    PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

struct Key {
    const char* name;
    WORD virtualKey;
};

const Key kKeys[] = {{"tab", VK_TAB},     {"down", VK_DOWN},    {"up", VK_UP},
                     {"space", VK_SPACE}, {"enter", VK_RETURN}, {"escape", VK_ESCAPE}};

void CmdKey(Args& args) {
    std::string name = args.Word("key");
    const Key* key = nullptr;
    for (const Key& known : kKeys) {
        if (name == known.name)
            key = &known;
    }
    if (key == nullptr)
        Fail("no key " + name);
    // As a keyboard types it: the system routes it to the foreground window's focus,
    // and the program's own message loop turns it into dialog navigation.
    INPUT input[2] = {};
    for (int i = 0; i < 2; ++i) {
        input[i].type = INPUT_KEYBOARD;
        input[i].ki.wVk = key->virtualKey;
        input[i].ki.wScan = (WORD)MapVirtualKeyW(key->virtualKey, MAPVK_VK_TO_VSC);
    }
    bool extended = key->virtualKey == VK_DOWN || key->virtualKey == VK_UP;
    input[0].ki.dwFlags = extended ? KEYEVENTF_EXTENDEDKEY : 0;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    if (SendInput(2, input, sizeof(INPUT)) != 2)
        Fail("the key " + name + " was not sent (error " + std::to_string(GetLastError()) + ")");
}

// The window with the keyboard focus on the thread that owns `window`, or nullptr.
HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

std::string DescribeWindow(HWND window) {
    if (window == nullptr)
        return "nothing";
    wchar_t className[64] = {0};
    GetClassNameW(window, className, 64);
    return Narrow(className) + " " + std::to_string(GetDlgCtrlID(window) & 0xFFFF) + " " +
           Quote(WindowText(window));
}

void CmdFocus(Args& args) {
    std::string which = args.Word("control");
    DWORD timeoutMs = args.Ms("time-out");
    HWND wanted = nullptr;
    HWND owner = nullptr;
    if (which == "ok") {
        if (g_box == nullptr || !IsWindow(g_box))
            Fail("no box to look at");
        owner = g_box;
        wanted = GetDlgItem(g_box, IDOK);
    } else {
        int id = which == "list"    ? kDriveList
                 : which == "start" ? kStart
                 : which == "exit"  ? kExit
                                    : 0;
        if (id == 0)
            Fail("no control " + which);
        owner = Dialog();
        wanted = Control(id);
    }
    HWND focus = nullptr;
    bool found = WaitFor(timeoutMs, [&] {
        focus = FocusOf(owner);
        // A drop-down list's focus is its edit field, a child of the list.
        return focus != nullptr && (focus == wanted || GetParent(focus) == wanted);
    });
    if (!found)
        Fail("the keyboard focus is on " + DescribeWindow(focus) + ", not on " + which);
}

void CmdAlive(Args& args) {
    DWORD ms = args.Ms("time");
    Sleep(ms);
    if (g_process != nullptr && WaitForSingleObject(g_process, 0) == WAIT_OBJECT_0) {
        Fail("the program has ended");
    }
    if (!IsWindow(Dialog()) || !IsWindowVisible(Dialog()))
        Fail("the dialog has closed");
    Ask(Dialog(), WM_NULL, 0, 0);
}

void CmdBox(Args& args) {
    std::string caption = args.Text("caption");
    std::string text = args.Text("text");
    std::string owner = args.Word("owner");
    DWORD timeoutMs = args.Ms("time-out");
    if (owner != "owned" && owner != "unowned")
        Fail("owner must be owned or unowned");
    HWND box = nullptr;
    if (!WaitFor(timeoutMs, [&] { return (box = FindMessageBox(caption)) != nullptr; })) {
        HWND other = FindMessageBox("");
        if (other != nullptr) {
            Fail("expected a box " + Quote(caption) + " but the box " + Quote(WindowText(other)) +
                 " shows " + Quote(BoxText(other)));
        }
        Fail("no box " + Quote(caption) + " appeared");
    }
    Target(box);
    g_box = box;
    // A trailing * matches any rest of the text.
    bool prefix = !text.empty() && text.back() == '*';
    std::string expected = prefix ? text.substr(0, text.size() - 1) : text;
    auto matches = [&](const std::string& shown) {
        return prefix ? shown.compare(0, expected.size(), expected) == 0 : shown == expected;
    };
    // The text is set before the box shows, but give a slow start a moment.
    std::string shown;
    WaitFor(2000, [&] { return matches(shown = BoxText(box)); });
    if (!matches(shown)) {
        Fail("box " + Quote(caption) + " shows " + Quote(shown) + ", expected " + Quote(text));
    }
    HWND actualOwner = GetWindow(box, GW_OWNER);
    // Boxes shown while the dialog is being built are owned by the still hidden dialog.
    HWND dialog = g_dialog != nullptr ? g_dialog : FindWindowW(kDialogClass, kDialogCaption);
    if (owner == "owned" && (dialog == nullptr || actualOwner != dialog)) {
        Fail("box " + Quote(caption) + " is not owned by the dialog");
    }
    if (owner == "unowned" && actualOwner != nullptr) {
        Fail("box " + Quote(caption) + " has an owner window");
    }
    std::printf("box %s: %s\n", Quote(caption).c_str(), Quote(shown).c_str());
}

void CmdNoBox(Args& args) {
    DWORD ms = args.Ms("time");
    HWND box = nullptr;
    if (WaitFor(ms, [&] { return (box = FindMessageBox("")) != nullptr; })) {
        Fail("unexpected box " + Quote(WindowText(box)) + ": " + Quote(BoxText(box)));
    }
}

void CmdOk(Args&) {
    if (g_box == nullptr || !IsWindow(g_box))
        Fail("no box to answer");
    HWND ok = GetDlgItem(g_box, IDOK);
    if (ok == nullptr)
        Fail("the box has no OK button");
    HWND box = g_box;
    PostMessageW(ok, BM_CLICK, 0, 0);
    if (!WaitFor(5000, [&] { return !IsWindow(box) || !IsWindowVisible(box); })) {
        Fail("the box did not close on OK");
    }
    g_box = nullptr;
}

void CmdWatchProgress(Args& args) {
    std::string caption = args.Text("caption");
    DWORD timeoutMs = args.Ms("time-out");
    std::vector<int> seen;
    int last = -1;
    HWND box = nullptr;
    bool ended = WaitFor(timeoutMs, [&] {
        box = FindMessageBox(caption);
        int position = Position();
        if (position != last) {
            seen.push_back(position);
            last = position;
        }
        return box != nullptr;
    });
    std::string trail;
    for (int p : seen) trail += " " + std::to_string(p);
    std::printf("progress:%s\n", trail.c_str());
    if (!ended)
        Fail("no box " + Quote(caption) + " within the time; progress:" + trail);
    int between = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0 && seen[i] < seen[i - 1])
            Fail("the bar went back; progress:" + trail);
        if (seen[i] > 0 && seen[i] < 100)
            ++between;
    }
    if (between < 3)
        Fail("the bar did not rise step by step; progress:" + trail);
    if (last != 100)
        Fail("the bar is not at 100 at the end; progress:" + trail);
}

void CmdShot(Args& args) {
    std::string name = args.Word("name");
    if (g_shotsDir.empty())
        Fail("shot needs --shots");
    // The dialog and the current box; a box shown before the dialog, alone.
    RECT r = {};
    if (g_dialog != nullptr)
        GetWindowRect(Dialog(), &r);
    if (g_box != nullptr && IsWindow(g_box)) {
        RECT b;
        GetWindowRect(g_box, &b);
        UnionRect(&r, &r, &b);
    }
    if (IsRectEmpty(&r))
        Fail("nothing to take a screenshot of");
    std::string done = g_shotsDir + "\\" + name + ".done";
    DeleteFileA(done.c_str());
    std::printf("SHOT %s %ld %ld %ld %ld\n", name.c_str(), r.left, r.top, r.right - r.left,
                r.bottom - r.top);
    std::fflush(stdout);
    bool taken =
        WaitFor(30000, [&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; });
    if (!taken)
        Fail("the screenshot " + name + " was not taken");
    DeleteFileA(done.c_str());
}

// --- layout ---

struct Placed {
    HWND window;
    std::string what;
    RECT rect;  // in the dialog's client coordinates
};

std::vector<Placed> PlacedControls() {
    std::vector<Placed> controls;
    for (HWND child = GetWindow(Dialog(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child))
            continue;
        wchar_t className[64] = {0};
        GetClassNameW(child, className, 64);
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, Dialog(), reinterpret_cast<POINT*>(&rect), 2);
        controls.push_back(
            {child, Narrow(className) + " " + std::to_string(GetDlgCtrlID(child) & 0xFFFF), rect});
    }
    return controls;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

void CmdLayout(Args&) {
    RECT client;
    GetClientRect(Dialog(), &client);
    std::printf("client %s\n", Describe(client).c_str());
    std::vector<Placed> controls = PlacedControls();
    if (controls.size() != 5)
        Fail("the dialog shows " + std::to_string(controls.size()) + " controls, expected 5");
    for (size_t i = 0; i < controls.size(); ++i) {
        const Placed& c = controls[i];
        std::printf("%s at %s\n", c.what.c_str(), Describe(c.rect).c_str());
        if (c.rect.left < 0 || c.rect.top < 0 || c.rect.right > client.right ||
            c.rect.bottom > client.bottom) {
            Fail(c.what + " at " + Describe(c.rect) + " reaches outside the client area " +
                 Describe(client));
        }
        for (size_t j = 0; j < i; ++j) {
            RECT overlap;
            if (IntersectRect(&overlap, &c.rect, &controls[j].rect)) {
                Fail(c.what + " at " + Describe(c.rect) + " overlaps " + controls[j].what + " at " +
                     Describe(controls[j].rect));
            }
        }
    }
}

void CmdLogo(Args& args) {
    long width = args.Number("width");
    long height = args.Number("height");
    for (const Placed& c : PlacedControls()) {
        if (c.what.rfind("Static", 0) != 0)
            continue;
        long w = c.rect.right - c.rect.left;
        long h = c.rect.bottom - c.rect.top;
        if (w != width || h != height) {
            Fail("the logo is " + std::to_string(w) + "x" + std::to_string(h) + ", expected " +
                 std::to_string(width) + "x" + std::to_string(height));
        }
        return;
    }
    Fail("the dialog shows no logo");
}

void CmdCdrom(Args& args) {
    std::string letter = args.Word("letter");
    DWORD timeoutMs = args.Ms("time-out");
    if (letter.size() != 1)
        Fail("not a drive letter: " + letter);
    std::string root = letter + ":\\";
    UINT type = DRIVE_UNKNOWN;
    if (!WaitFor(timeoutMs, [&] { return (type = GetDriveTypeA(root.c_str())) == DRIVE_CDROM; }))
        Fail(root + " is of drive type " + std::to_string(type) + ", not a CD-ROM");
}

void CmdExit(Args& args) {
    long code = args.Number("code");
    DWORD timeoutMs = args.Ms("time-out");
    if (g_process == nullptr)
        Fail("no program to wait for");
    if (WaitForSingleObject(g_process, timeoutMs) != WAIT_OBJECT_0)
        Fail("the program did not end");
    DWORD exitCode = 0;
    GetExitCodeProcess(g_process, &exitCode);
    if ((long)exitCode != code) {
        Fail("the program ended with " + std::to_string(exitCode) + ", expected " +
             std::to_string(code));
    }
}

void CmdEntries(Args& args) {
    long expected = args.Number("count");
    int count = EntryCount();
    if (count != expected)
        Fail("the list has " + std::to_string(count) + " entries");
}

void CmdEntry(Args& args) {
    int index = (int)args.Number("index");
    std::string expected = args.Text("text");
    std::string text = EntryText(index);
    if (text != expected)
        Fail("entry " + std::to_string(index) + " reads " + Quote(text));
}

void CmdSelected(Args& args) {
    long expected = args.Number("index");
    if (Selection() != expected)
        Fail("entry " + std::to_string(Selection()) + " is selected");
}

void CmdRange(Args& args) {
    long low = args.Number("low");
    long high = args.Number("high");
    // wParam TRUE asks for the low end, FALSE for the high end.
    int actualLow = (int)Ask(Control(kProgress), PBM_GETRANGE, TRUE, 0);
    int actualHigh = (int)Ask(Control(kProgress), PBM_GETRANGE, FALSE, 0);
    if (actualLow != low || actualHigh != high) {
        Fail("the bar's range is " + std::to_string(actualLow) + ".." + std::to_string(actualHigh));
    }
}

void CmdPos(Args& args) {
    long expected = args.Number("position");
    if (Position() != expected)
        Fail("the bar stands at " + std::to_string(Position()));
}

void CmdWaitPos(Args& args) {
    long low = args.Number("low");
    long high = args.Number("high");
    DWORD timeoutMs = args.Ms("time-out");
    if (!WaitFor(timeoutMs, [&] {
            int p = Position();
            return p >= low && p <= high;
        })) {
        Fail("the bar stands at " + std::to_string(Position()));
    }
}

void CmdButtons(Args& args) {
    bool enabled = ParseOnOff(args.Word("on|off"));
    if (!ButtonsAre(enabled))
        Fail("buttons: " + ButtonStates());
}

void CmdWaitButtons(Args& args) {
    bool enabled = ParseOnOff(args.Word("on|off"));
    DWORD timeoutMs = args.Ms("time-out");
    if (!WaitFor(timeoutMs, [&] { return ButtonsAre(enabled); }))
        Fail("buttons: " + ButtonStates());
}

void CmdClose(Args&) {
    PostMessageW(Dialog(), WM_CLOSE, 0, 0);
}

void CmdSysClose(Args&) {
    PostMessageW(Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
}

void CmdEndSession(Args& args) {
    bool allow = args.Word("allow|refuse") == "allow";
    // Answered through DWLP_MSGRESULT: non-zero lets the session end.
    bool allowed = Ask(Dialog(), WM_QUERYENDSESSION, 0, 0) != 0;
    if (allowed != allow)
        Fail(allowed ? "a session end was allowed" : "a session end was refused");
}

void CmdSleep(Args& args) {
    Sleep(args.Ms("time"));
}

// The commands by name, in the order of the list at the top of this file.
struct Command {
    const char* name;
    void (*run)(Args& args);
};

const Command kCommands[] = {
    {"dialog", CmdDialog},   {"entries", CmdEntries},
    {"entry", CmdEntry},     {"selected", CmdSelected},
    {"select", CmdSelect},   {"range", CmdRange},
    {"pos", CmdPos},         {"wait-pos", CmdWaitPos},
    {"buttons", CmdButtons}, {"wait-buttons", CmdWaitButtons},
    {"click", CmdClick},     {"escape", CmdEscape},
    {"key", CmdKey},         {"focus", CmdFocus},
    {"close", CmdClose},     {"sysclose", CmdSysClose},
    {"alive", CmdAlive},     {"end-session", CmdEndSession},
    {"box", CmdBox},         {"no-box", CmdNoBox},
    {"ok", CmdOk},           {"watch-progress", CmdWatchProgress},
    {"shot", CmdShot},       {"exit", CmdExit},
    {"cdrom", CmdCdrom},     {"sleep", CmdSleep},
    {"layout", CmdLayout},   {"logo", CmdLogo},
};

void Run(const std::vector<std::string>& words) {
    Args args(words);
    while (!args.Done()) {
        std::string name = args.Word("command");
        std::printf("> %s\n", name.c_str());
        std::fflush(stdout);
        const Command* command = nullptr;
        for (const Command& known : kCommands) {
            if (name == known.name)
                command = &known;
        }
        if (command == nullptr)
            Fail("unknown command " + name);
        command->run(args);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            g_shotsDir = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    try {
        Run(args);
    } catch (const Failure& failure) {
        std::printf("FAIL: %s\n", failure.what.c_str());
        std::fflush(stdout);
        return 1;
    }
    std::printf("PASS\n");
    std::fflush(stdout);
    return 0;
}

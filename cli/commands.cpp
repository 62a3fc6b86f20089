// The commands: list, check and update, over the dialog's own drive list and
// update worker. The list is built as the dialog builds it; the command's DEVICE
// picks the entry the dialog's user would select, and START is pressed for it.
#include <cstdio>
#include <cstring>

#include "app/dialog.h"
#include "cli/arguments.h"
#include "cli/attempt_record.h"
#include "cli/command_log.h"
#include "cli/json_report.h"
#include "cli/program.h"
#include "drive/drive.h"
#include "cli/console/console.h"
#include "platform/console_system.h"
#include "platform/device_names.h"
#include "platform/device.h"
#include "platform/shell.h"
#include "update/update.h"

namespace {

constexpr size_t kName = 288;  // a device name (Linux: a path) and room to spare

const char kNeedsUpdate[] = "This drive needs the firmware update.";
// Only the Linux program can be without the right (CAP_SYS_RAWIO).
const char kNoFirmwareRight[] = "Firmware commands need root (CAP_SYS_RAWIO): run it with sudo.";
const char kNotConfirmed[] = "The update was not confirmed. The drive was not changed.";
const char kNoTerminal[] =
    "No terminal to ask: run it with --yes to update without asking. Nothing was sent to the "
    "drive.";
const char kMoreThanOneTarget[] = "There is more than one target drive: name the one to use.";

// The peripheral byte of an optical (CD/DVD) device: qualifier 0, device type 05h.
constexpr uint8_t kOpticalPeripheral = 0x05;

void PrintHelp() {
    char text[2600];
    snprintf(text, sizeof(text),
             "Usage: %s list [DEVICE...] [--log FILE] [--json]\n"
             "       %s check [DEVICE] [--log FILE] [--json]\n"
             "       %s update [DEVICE] [--yes] [--log FILE] [--json]\n"
             "       %s --version | --help\n"
             "\n"
             "Updates the firmware of the VORN KR-52T7Q-X optical drive.\n"
             "\n"
             "  list     the optical drives, and which of them is the target drive\n"
             "  check    whether the drive needs the update; nothing is changed\n"
             "  update   reads the drive as check does; only a drive that needs the update\n"
             "           is asked about, then its firmware is replaced\n"
             "\n"
             "DEVICE is the drive, such as %s. Without DEVICE, check and update take\n"
             "the one target drive of the computer.\n"
             "\n"
             "  -y, --yes         update without asking first\n"
             "  --log FILE, --log=FILE\n"
             "                    append what happens to FILE (once)\n"
             "  --json            one JSON document on standard output, all else on\n"
             "                    standard error\n"
             "  -h, --help        show this help\n"
             "  --version         show the program's version (alone)\n"
             "  --                end of the options: what follows is a DEVICE\n"
             "\n"
             "Exit codes:\n"
             "%s",
             kProgramName, kProgramName, kProgramName, kProgramName, kDeviceNameExample,
             ExitCodeTable());
    SystemWrite(kStdout, text, strlen(text));
}

// "VORN    KR-52T7Q-X      D110" as "VORN KR-52T7Q-X D110", made printable.
void ShortIdentity(const char* identity, char* text, size_t size) {
    char shown[sizeof(ConsoleEntry::text)];
    ConsoleDriveText(identity, strlen(identity), shown, sizeof(shown), kDriveTextShown);
    size_t out = 0;
    bool blank = true;
    for (const char* p = shown; *p != '\0' && out + 1 < size; ++p) {
        if (*p == ' ') {
            blank = true;
            continue;
        }
        if (blank && out > 0 && out + 2 < size)
            text[out++] = ' ';
        blank = false;
        text[out++] = *p;
    }
    text[out] = '\0';
}

// The drive's 28 characters in an entry.
const char* IdentityOf(const ConsoleEntry& entry) {
    return DriveEntryName(entry.text);
}

char LetterOfEntry(const ConsoleEntry& entry) {
    int index = DriveEntryIndex(entry.text);
    return index >= 0 ? DriveTable[index] : 0;
}

int EntryOfLetter(char letter) {
    for (int i = 0; i < ConsoleEntryCount(); ++i) {
        if (letter != 0 && LetterOfEntry(*ConsoleEntryAt(i)) == letter)
            return i;
    }
    return -1;
}

bool IsTarget(const ConsoleEntry& entry) {
    return strstr(entry.text, TargetIdString) != nullptr;
}

// The drive answered its naming INQUIRY as something other than an optical drive.
bool NotOptical(const ConsoleEntry& entry) {
    return entry.peripheral >= 0 && entry.peripheral != kOpticalPeripheral;
}

// The drive could not be opened or did not tell its name.
bool Unreached(const ConsoleEntry& entry) {
    return entry.message[0] != '\0' || IdentityOf(entry)[0] == '\0';
}

int NotOpticalMessage(const char* name) {
    char text[kName + 64];
    snprintf(text, sizeof(text), "%s is not an optical drive.", name);
    ConsoleMessage(kMessageNameNotOpticalDrive, text, "Error", kExitNoTarget);
    return kExitNoTarget;
}

// A drive that could not be named: no right to it (77), held by another program
// (75), or not reached (6), as the system's error says.
int UnreachedCode(const ConsoleEntry& entry) {
    if (entry.message[0] == '\0')
        return kExitUnreachable;  // it answered, but not with its name
    return ExitCodeForDeviceError(SystemDeviceErrorKind(entry.error));
}

// What the user is told about a drive that could not be named.
int UnreachedMessage(int index, const char* name) {
    const ConsoleEntry& entry = *ConsoleEntryAt(index);
    int code = UnreachedCode(entry);
    ConsoleShowNamingMessage(index);
    char text[kName + 64];
    const char* ending = kMessageNameUnreachable;
    if (entry.message[0] != '\0') {
        snprintf(text, sizeof(text), "%s could not be reached. Nothing was sent to the drive.",
                 name);
    } else {
        snprintf(text, sizeof(text), "%s did not tell its name (it refused the INQUIRY).", name);
        ending = kMessageNameNoDriveName;
    }
    ConsoleMessage(ending, text, "Error", code);
    return code;
}

// The code of the first drive of the list that could not be named; 0 when every
// drive was named.
int FirstUnreachedCode() {
    for (int i = 0; i < ConsoleEntryCount(); ++i) {
        if (Unreached(*ConsoleEntryAt(i)))
            return UnreachedCode(*ConsoleEntryAt(i));
    }
    return 0;
}

bool Named(const CliArguments& arguments, char letter) {
    for (int i = 0; i < arguments.deviceCount; ++i) {
        if (DeviceLetterOf(arguments.devices[i]) == letter)
            return true;
    }
    return false;
}

void ListLine(const ConsoleEntry& entry, int width) {
    char name[kName];
    DeviceNameOf(LetterOfEntry(entry), name, sizeof(name));
    char shown[sizeof(entry.text)];
    ConsoleDriveText(entry.text, strlen(entry.text), shown, sizeof(shown), kDriveTextShown);
    ConsoleSay("%-*s  %-32s  %s", width, name, shown, IsTarget(entry) ? "target" : "not a target");
}

// The width of the longest device name of the list, so that the entries line up.
int DeviceNameWidth() {
    int width = 0;
    for (int i = 0; i < ConsoleEntryCount(); ++i) {
        char name[kName];
        DeviceNameOf(LetterOfEntry(*ConsoleEntryAt(i)), name, sizeof(name));
        if ((int)strlen(name) > width)
            width = (int)strlen(name);
    }
    return width;
}

// Whether the check's worker tells its answer (check, list --json), or keeps it for
// the update that reads the drive first; and what it found.
bool g_tellNeedsUpdate = true;
bool g_needsUpdate = false;

// The check's worker: the update's own qualification, and nothing after it.
uint32_t CheckThread(void*) {
    if (CheckSelectedDrive()) {
        g_needsUpdate = true;
        if (g_tellNeedsUpdate) {
            ConsoleMessage(kMessageNameNeedsUpdate, kNeedsUpdate, "OK", kExitNeedsUpdate);
        } else {
            ConsoleLog("qualification: the drive needs the update");
        }
        EndUpdate();
    }
    return 0;
}

// START for the check: the update's own road, with the check's worker.
void StartCheck() {
    StartAttempt(CheckThread);
}

// The stage line before a check or an update of an entry.
void ShowChecking(const ConsoleEntry& entry) {
    char name[kName], identity[40];
    DeviceNameOf(LetterOfEntry(entry), name, sizeof(name));
    ShortIdentity(IdentityOf(entry), identity, sizeof(identity));
    char stage[kName + 64];
    snprintf(stage, sizeof(stage), "Checking %s (%s)", name, identity);
    ConsoleStage(stage);
}

// A listed drive in the JSON document. A target drive is checked first, as check
// checks it (its INQUIRY and identification block are read, nothing is changed): an
// inventory wants to know what it runs, not only that it is there.
void ReportListed(int index) {
    const ConsoleEntry& entry = *ConsoleEntryAt(index);
    char name[kName];
    DeviceNameOf(LetterOfEntry(entry), name, sizeof(name));
    const char* state = "not-target";
    bool checked = false;
    if (Unreached(entry)) {
        state = "unreachable";
    } else if (IsTarget(entry)) {
        AttemptRecordForgetReads();
        ShellListSelect(index);
        ShowChecking(entry);
        StartCheck();
        ConsoleWaitForWorker();
        state = JsonAttemptState(ConsoleOutcomeName());
        // The list's own end, not the check's.
        ConsoleForgetOutcome();
        checked = true;
    }
    JsonReportAddDrive(name, IdentityOf(entry), IsTarget(entry), state, checked);
}

int RunList(const CliArguments& arguments) {
    bool named = arguments.deviceCount > 0;
    int width = DeviceNameWidth();
    bool notOptical = false;
    int targets = 0, unreached = 0;
    int listed[8];
    int listedCount = 0;
    for (int i = 0; i < ConsoleEntryCount(); ++i) {
        const ConsoleEntry& entry = *ConsoleEntryAt(i);
        char letter = LetterOfEntry(entry);
        if (named && !Named(arguments, letter))
            continue;
        char name[kName];
        DeviceNameOf(letter, name, sizeof(name));
        ConsoleShowNamingMessage(i);
        if (NotOptical(entry)) {
            if (named) {
                NotOpticalMessage(name);
                notOptical = true;
            }
            continue;
        }
        if (unreached == 0 && Unreached(entry))
            unreached = UnreachedCode(entry);
        targets += IsTarget(entry) ? 1 : 0;
        ListLine(entry, width);
        if (listedCount < (int)(sizeof(listed) / sizeof(listed[0])))
            listed[listedCount++] = i;
    }
    // Named devices the system does not report as optical drives at all.
    for (int i = 0; i < arguments.deviceCount; ++i) {
        if (EntryOfLetter(DeviceLetterOf(arguments.devices[i])) < 0) {
            NotOpticalMessage(arguments.devices[i]);
            notOptical = true;
        }
    }
    if (!named && ConsoleEntryCount() == 0)
        ConsoleSay("No optical drive found.");
    // What the list found decides its code; the JSON document's checks do not.
    int code;
    if (named && unreached != 0) {
        code = unreached;
    } else if (notOptical) {
        code = kExitNoTarget;
    } else if (targets > 0) {
        code = kExitDone;
    } else {
        // A drive that could not be named may be the target.
        code = unreached != 0 ? unreached : kExitNoTarget;
    }
    if (arguments.json) {
        int ending = ConsoleOutcome();
        char endingName[32], endingText[kConsoleLine];
        snprintf(endingName, sizeof(endingName), "%s", ConsoleOutcomeName());
        snprintf(endingText, sizeof(endingText), "%s", ConsoleOutcomeText());
        for (int i = 0; i < listedCount; ++i) ReportListed(listed[i]);
        // The message that ended the list (a device it refused), not a check's.
        ConsoleRestoreOutcome(ending, endingName, endingText);
    }
    return code;
}

bool AskToUpdate(const char* name, const char* identity) {
    char question[kName + 200];
    snprintf(question, sizeof(question),
             "Update the firmware of %s (%s)? Do not switch off the computer while it works. "
             "[y/N] ",
             name, identity);
    SystemWrite(kStderr, question, strlen(question));
    char answer[32];
    bool yes =
        ConsoleReadLine(answer, sizeof(answer)) &&
        (strcmp(answer, "y") == 0 || strcmp(answer, "Y") == 0 || strcmp(answer, "yes") == 0 ||
         strcmp(answer, "YES") == 0 || strcmp(answer, "Yes") == 0);
    ConsoleLog("asked: %s answer: %s", question, yes ? "yes" : "no");
    return yes;
}

// The entry a check or an update is for; -1 to let the update say there is none.
// False when the command ends here with *code.
bool ChooseEntry(const CliArguments& arguments, int* entry, int* code) {
    *entry = -1;
    if (arguments.deviceCount > 0) {
        const char* name = arguments.devices[0];
        int index = EntryOfLetter(DeviceLetterOf(name));
        if (index < 0) {
            *code = NotOpticalMessage(name);
            return false;
        }
        if (Unreached(*ConsoleEntryAt(index))) {
            *code = UnreachedMessage(index, name);
            return false;
        }
        if (NotOptical(*ConsoleEntryAt(index))) {
            *code = NotOpticalMessage(name);
            return false;
        }
        *entry = index;
        return true;
    }
    int targets = 0;
    for (int i = 0; i < ConsoleEntryCount(); ++i) {
        ConsoleShowNamingMessage(i);
        const ConsoleEntry& candidate = *ConsoleEntryAt(i);
        if (IsTarget(candidate) && !NotOptical(candidate)) {
            ++targets;
            *entry = i;
        }
    }
    if (targets <= 1)
        return true;
    ConsoleMessage(kMessageNameMoreThanOneTarget, kMoreThanOneTarget, "Error", kExitUsage);
    int width = DeviceNameWidth();
    for (int i = 0; i < ConsoleEntryCount(); ++i) {
        if (IsTarget(*ConsoleEntryAt(i)) && !NotOptical(*ConsoleEntryAt(i)))
            ListLine(*ConsoleEntryAt(i), width);
    }
    *code = kExitUsage;
    return false;
}

// "/dev/sr0: firmware D110 → E202" after a confirmed update, from what the drive
// answered before and after; the log has the arrow whatever the console shows.
void SayFirmwareChange(const char* name) {
    char before[8], after[8];
    if (!FirmwareRevisions(kDriveTextShown, before, after, sizeof(before)))
        return;
    // "/dev/sr0: firmware", and "E: firmware" for a drive letter.
    size_t length = strlen(name);
    const char* colon = length > 0 && name[length - 1] == ':' ? "" : ":";
    char shown[kName + 64];
    snprintf(shown, sizeof(shown), "%s%s firmware %s %s %s", name, colon, before, kSystemArrow,
             after);
    char loggedBefore[4 * 4 + 1], loggedAfter[4 * 4 + 1];
    FirmwareRevisions(kDriveTextLogged, loggedBefore, loggedAfter, sizeof(loggedBefore));
    char logged[kName + 80];
    snprintf(logged, sizeof(logged), "%s%s firmware %s \u2192 %s", name, colon, loggedBefore,
             loggedAfter);
    ConsoleSayLogged(shown, logged);
}

// A copy that may only read drives (a user's list or check) and began before this
// one took its lock still sends its commands: the update waits for it to end, so
// that none of them comes between the update's, but a few seconds at most, so that
// no copy started only to hold the lock keeps the update from going on.
constexpr uint64_t kReadingCopyWaitMs = 5000;
constexpr uint32_t kReadingCopyLookMs = 100;

void WaitForReadingCopy() {
    uint64_t start = ShellTickMs();
    while (SystemReadingCopyRuns() && ShellTickMs() - start < kReadingCopyWaitMs)
        ShellSleep(kReadingCopyLookMs);
}

// The update of a drive that its reading found in need of it: the right to send
// firmware commands, the question, the drive opened for the update alone, a reading
// copy let end, then START.
int RunUpdate(const CliArguments& arguments, int entry, const char* name, const char* identity) {
    if (!SystemMayWriteFirmware()) {
        ConsoleMessage(kMessageNameNoFirmwareRight, kNoFirmwareRight, "Error", kExitNoPermission);
        return kExitNoPermission;
    }
    if (!arguments.yes) {
        if (!SystemInputIsTerminal()) {
            ConsoleMessage(kMessageNameNoTerminal, kNoTerminal, "Error", kExitUsage);
            return kExitUsage;
        }
        if (!AskToUpdate(name, identity)) {
            ConsoleMessage(kMessageNameNotConfirmed, kNotConfirmed, "Error", kExitUsage);
            return kExitUsage;
        }
    }
    // Read as check reads it, the drive is opened anew for the update alone: a
    // mounted drive, or one another program holds, is refused here (Linux: EBUSY).
    int index = DriveEntryIndex(ConsoleEntryAt(entry)->text);
    if (DeviceOpenExclusive(true) && !OpenDriveAnew((DriveIndex)index)) {
        int code = ExitCodeForDeviceError(SystemDeviceErrorKind(DeviceLastError()));
        char text[kName + 80];
        snprintf(text, sizeof(text),
                 "%s could not be opened for the update. Nothing was sent to the drive.", name);
        ConsoleMessage(kMessageNameNotOpenedForUpdate, text, "Error", code);
        return code;
    }
    WaitForReadingCopy();
    // The update qualifies the drive once more: the answer may have come long after
    // the reading, and only the update's own reading decides the flash.
    DialogCommand(IDC_START);
    ConsoleWaitForWorker();
    int code = ConsoleOutcome();
    if (code == kExitDone)
        SayFirmwareChange(name);
    return code;
}

// The drive of a check or an update in the JSON document, once the attempt has ended
// (or ended before it began) with code.
void ReportAttempt(const CliArguments& arguments, int entry, int code) {
    char name[kName];
    if (entry < 0 && arguments.deviceCount > 0)
        entry = EntryOfLetter(DeviceLetterOf(arguments.devices[0]));
    const ConsoleEntry* chosen = ConsoleEntryAt(entry);
    if (chosen != nullptr && !NotOptical(*chosen)) {
        DeviceNameOf(LetterOfEntry(*chosen), name, sizeof(name));
        const char* state = Unreached(*chosen)   ? "unreachable"
                            : !IsTarget(*chosen) ? "not-target"
                                                 : JsonAttemptState(ConsoleOutcomeName());
        JsonReportAddDrive(name, IdentityOf(*chosen), IsTarget(*chosen), state, true);
        return;
    }
    // No drive was chosen: those that could not be named may be the target.
    if (FirstUnreachedCode() == 0 || code != FirstUnreachedCode())
        return;
    for (int i = 0; i < ConsoleEntryCount(); ++i) {
        const ConsoleEntry& candidate = *ConsoleEntryAt(i);
        if (Unreached(candidate)) {
            DeviceNameOf(LetterOfEntry(candidate), name, sizeof(name));
            JsonReportAddDrive(name, IdentityOf(candidate), false, "unreachable", false);
        }
    }
}

// The attempt of a check or an update; *attempted is the entry it was for (-1 for
// none).
int RunAttempt(const CliArguments& arguments, int* attempted) {
    int entry, code;
    bool chose = ChooseEntry(arguments, &entry, &code);
    *attempted = chose ? entry : -1;
    if (!chose)
        return code;
    bool update = arguments.command == kCommandUpdate;
    // Without an entry the qualification itself says that there is no target drive.
    ShellListSelect(entry);
    char name[kName] = "", identity[40] = "";
    if (entry >= 0) {
        const ConsoleEntry& chosen = *ConsoleEntryAt(entry);
        DeviceNameOf(LetterOfEntry(chosen), name, sizeof(name));
        ShortIdentity(IdentityOf(chosen), identity, sizeof(identity));
        char logged[4 * sizeof(chosen.text)];
        ConsoleDriveText(IdentityOf(chosen), strlen(IdentityOf(chosen)), logged, sizeof(logged),
                         kDriveTextLogged);
        ConsoleDrive(name, logged);
        ShowChecking(chosen);
    }
    // The drive is read first, as check reads it: a current drive or another family
    // answers as check does, with no question and no right needed.
    g_tellNeedsUpdate = !update;
    g_needsUpdate = false;
    StartCheck();
    ConsoleWaitForWorker();
    g_tellNeedsUpdate = true;
    code = ConsoleOutcome();
    if (update && g_needsUpdate && entry >= 0)
        code = RunUpdate(arguments, entry, name, identity);
    // With no target among the drives it could name, a drive it could not name may
    // be the target: that drive could not be reached.
    int unreached = FirstUnreachedCode();
    if (entry < 0 && code == kExitNoTarget && unreached != 0)
        return unreached;
    // Every attempt ends with a message of its own; an attempt without one did not
    // update anything, and must not read as success.
    return code >= 0 ? code : kExitRefused;
}

void LogCommandLine(int argc, char** argv) {
    char line[1024];
    size_t out = (size_t)snprintf(line, sizeof(line), "%s %s (%s):", kProgramName, kProgramVersion,
                                  kProgramSystem);
    for (int i = 1; i < argc && out < sizeof(line); ++i)
        out += (size_t)snprintf(line + out, sizeof(line) - out, " %s", argv[i]);
    ConsoleLog("%s", line);
}

// The command, from its arguments to its exit code.
int RunCommand(int argc, char** argv, const CliArguments& arguments) {
    // Nothing reaches a drive before the log is known to be writable.
    if (arguments.log != nullptr && !ConsoleOpenLog(arguments.log))
        return ConsoleFinish(kExitCannotCreate);
    LogCommandLine(argc, argv);
    // A named file that is no optical drive's device is never opened.
    bool refused = false;
    for (int i = 0; i < arguments.deviceCount; ++i) {
        char text[kName + 96];
        if (!DeviceNameMayOpen(arguments.devices[i], text, sizeof(text))) {
            ConsoleMessage(kMessageNameNotADevice, text, "Error", kExitNoTarget);
            refused = true;
        }
    }
    if (refused)
        return ConsoleFinish(kExitNoTarget);
    char problem[256];
    if (!DeviceNamesSetup(arguments.devices, arguments.deviceCount, problem, sizeof(problem))) {
        ConsoleMessage(kMessageNameBadCommandLine, problem, "Error", kExitUsage);
        return ConsoleFinish(kExitUsage);
    }
    // One program at a time on the whole computer, the dialog program included.
    if (!ProgramMayStart())
        return ConsoleFinish(kExitTryLater);
    // The drives are named and read as check reads them; only the update itself
    // opens its drive for itself alone.
    DeviceOpenExclusive(false);
    ConsoleBeginNaming();
    InitDriveList();
    ConsoleEndNaming();
    if (arguments.command == kCommandList)
        return ConsoleFinish(RunList(arguments));
    int entry;
    int code = RunAttempt(arguments, &entry);
    if (arguments.json)
        ReportAttempt(arguments, entry, code);
    return ConsoleFinish(code);
}

const char* CommandWord(CliCommandKind command) {
    switch (command) {
        case kCommandList:
            return "list";
        case kCommandCheck:
            return "check";
        case kCommandUpdate:
            return "update";
        case kCommandHelp:
        case kCommandVersion:
            break;
    }
    return nullptr;
}

// A command line that cannot be run, told as the user asked for it.
int UsageError(int argc, char** argv, const char* problem) {
    char text[512];
    snprintf(text, sizeof(text), "%s: %s\nTry '%s --help'.\n", kProgramName, problem, kProgramName);
    SystemWrite(kStderr, text, strlen(text));
    if (ArgumentsAskForJson(argc, argv)) {
        // The command, when the line names one the program knows.
        const char* command = nullptr;
        const CliCommandKind kinds[] = {kCommandList, kCommandCheck, kCommandUpdate};
        for (CliCommandKind kind : kinds) {
            if (argc > 1 && strcmp(argv[1], CommandWord(kind)) == 0)
                command = CommandWord(kind);
        }
        ConsoleRestoreOutcome(kExitUsage, kMessageNameBadCommandLine, problem);
        JsonReportWrite(command, kExitUsage);
    }
    return kExitUsage;
}

}  // namespace

int CliMain(int argc, char** argv) {
    ConsoleBegin();
    AttemptRecordReset();
    CommandLogReset();
    JsonReportReset();
    // One observer: the attempt's record, which hands each command to the log.
    SetCommandObserver(AttemptRecordObserve);
    CliArguments arguments;
    char problem[256];
    if (!ParseArguments(argc, argv, &arguments, problem, sizeof(problem)))
        return UsageError(argc, argv, problem);
    if (arguments.command == kCommandHelp) {
        PrintHelp();
        return kExitDone;
    }
    if (arguments.command == kCommandVersion) {
        ConsoleSay("%s %s (%s)%s", kProgramName, kProgramVersion, kProgramSystem,
                   ProgramCarriesTestImage() ? ", with the test image: it flashes no drive" : "");
        return kExitDone;
    }
    ConsoleSetJson(arguments.json);
    int code = RunCommand(argc, argv, arguments);
    if (arguments.json)
        JsonReportWrite(CommandWord(arguments.command), code);
    return code;
}

// The console's output: lines on the standard streams, the progress line that
// changes in place on a terminal, the log file and the attempt's exit code.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/console/console.h"
#include "cli/console/console_internal.h"
#include "platform/console_system.h"
#include "platform/program_name.h"
#include "platform/shell.h"

namespace {

constexpr size_t kLineChars = kConsoleLine;

bool g_stdoutIsTerminal = false;
bool g_stderrIsTerminal = false;
// The device the command works on, for the system log's lines ("" before it is known).
char g_device[160];
// What the drive answered the last command it refused, shown under a failure: the
// command line's record of it.
const char* g_refusal = "";
// The last command the system ended without the drive's answer, and when the console
// said it waits for the system to recover the drive (kNoWait: it did not).
const char* g_unanswered = "";
// Set by the worker, read by the thread that waits for it.
constexpr uint64_t kNoWait = UINT64_MAX;
std::atomic<uint64_t> g_waitSince{kNoWait};
// While the wait lasts, a line every so many seconds says it still does.
constexpr uint64_t kWaitToldEverySeconds = 15;
uint64_t g_waitTold = 0;  // the seconds the last such line gave
bool g_logOpen = false;
bool g_logFailed = false;
bool g_json = false;
int g_outcome = -1;
char g_outcomeName[32];
char g_outcomeText[kLineChars];

// The progress line shown in place on a terminal: open until a newline ends it.
bool g_lineOpen = false;
size_t g_lineLength = 0;
int g_chunksSent = 0, g_chunksTotal = 0;
int g_chunkTenth = 0;  // the last tenth of the chunks shown as a line
int g_percent = -1;
int g_percentTenth = -1;

constexpr size_t kLine = kLineChars;

// What the log says of a run ended by a close request before the drive changed.
const char kInterruptedText[] = "interrupted, nothing was sent";
// Under a failure: what the drive answered the command of the failed step.
const char kDriveRefused[] = "The drive refused";
// Under a failure after a command the system ended without the drive's answer.
const char kNoAnswer[] = "The drive did not answer";
const char kMayHaveReceived[] = "It may have received the command.";
const char kWaitingForSystem[] =
    "Waiting for the system to finish with the drive before the program ends: after a command "
    "that got no answer, this can take a minute or two. Do not unplug the drive.";
const char kStillWaiting[] = "Still waiting for the system to finish with the drive";
const char kGivenBack[] = "The system has finished with the drive";

// What the worker writes for the standard streams waits here until the thread that
// waits for it writes it (ConsoleWriteWorkerOutput): the worker never waits on a
// terminal paused with Ctrl+S, or on a pipe nobody reads, between two drive
// commands. Each write is a stream byte, two length bytes and its text. It holds
// more than a whole update writes (some 16 KB on a terminal), so that nothing is
// lost while the console is paused; a write that should still not fit is left out
// whole, never cut, and the log keeps every line.
constexpr size_t kOutboxSize = 64 * 1024;
constexpr size_t kOutboxHeader = 3;
char g_outbox[kOutboxSize];
std::atomic<size_t> g_outboxIn{0};   // bytes ever put in, by the worker
std::atomic<size_t> g_outboxOut{0};  // bytes ever written out, by the waiting thread

void OutboxCopyIn(size_t at, const void* data, size_t length) {
    at %= kOutboxSize;
    size_t first = length < kOutboxSize - at ? length : kOutboxSize - at;
    memcpy(g_outbox + at, data, first);
    memcpy(g_outbox, static_cast<const char*>(data) + first, length - first);
}

void OutboxPut(ConsoleStream stream, const char* text, size_t length) {
    size_t in = g_outboxIn.load(std::memory_order_relaxed);
    size_t out = g_outboxOut.load(std::memory_order_acquire);
    if (length > 0xFFFF || kOutboxSize - (in - out) < kOutboxHeader + length)
        return;
    uint8_t header[kOutboxHeader] = {(uint8_t)stream, (uint8_t)(length & 0xFF),
                                     (uint8_t)(length >> 8)};
    OutboxCopyIn(in, header, sizeof(header));
    OutboxCopyIn(in + kOutboxHeader, text, length);
    g_outboxIn.store(in + kOutboxHeader + length, std::memory_order_release);
}

void Write(ConsoleStream stream, const char* text) {
    ConsoleStream to = g_json ? kStderr : stream;
    if (SystemOnWorker()) {
        OutboxPut(to, text, strlen(text));
    } else {
        SystemWrite(to, text, strlen(text));
    }
}

void EndProgressLine() {
    if (!g_lineOpen)
        return;
    Write(kStdout, "\n");
    g_lineOpen = false;
    g_lineLength = 0;
}

void WriteLine(ConsoleStream stream, const char* text) {
    EndProgressLine();
    // One write: a line the worker leaves for the console is kept or left out whole.
    char line[kLine + 1];
    if ((size_t)snprintf(line, sizeof(line), "%s\n", text) < sizeof(line)) {
        Write(stream, line);
    } else {
        Write(stream, text);
        Write(stream, "\n");
    }
}

// Rewrites the progress line: back to its start, the text, blanks over the rest.
void ShowInPlace(const char* text) {
    char line[kLine];
    size_t length = strlen(text);
    size_t blanks = g_lineLength > length ? g_lineLength - length : 0;
    snprintf(line, sizeof(line), "\r%s%*s", text, (int)blanks, "");
    Write(kStdout, line);
    g_lineOpen = true;
    g_lineLength = length;
}

// The length of the UTF-8 sequence at text, 0 when it is none (a stray byte).
size_t Utf8Length(const unsigned char* text) {
    size_t length = text[0] >= 0xC2 && text[0] <= 0xDF   ? 2
                    : text[0] >= 0xE0 && text[0] <= 0xEF ? 3
                    : text[0] >= 0xF0 && text[0] <= 0xF4 ? 4
                                                         : 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// Messages are one line in the log and the system log: their line breaks become
// " / ". Control bytes, whether the administrator's own arguments (a device name, a
// log's name) or anything else brought them, are written "\xNN" as a drive's bytes
// are: ESC and the C1 controls (U+0080 to U+009F, also in UTF-8) would steer the
// terminal that shows the log, and a stray byte is no text. Other UTF-8 stays.
void Flatten(const char* text, char* flat, size_t size) {
    size_t out = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0' && out + 1 < size) {
        size_t sequence = *p < 0x80 ? 1 : Utf8Length(p);
        bool control = *p < 0x20 || *p == 0x7F || sequence == 0 || (p[0] == 0xC2 && p[1] < 0xA0);
        if (*p == '\n') {
            if (out + 4 >= size)
                break;
            memcpy(flat + out, " / ", 3);
            out += 3;
            ++p;
        } else if (*p == '\r') {
            ++p;
        } else if (control) {
            // The whole sequence of a C1 control, byte by byte.
            size_t bytes = sequence == 0 ? 1 : sequence;
            if (out + 4 * bytes >= size)
                break;
            for (size_t i = 0; i < bytes; ++i, ++p) {
                snprintf(flat + out, 5, "\\x%02X", *p);
                out += 4;
            }
        } else {
            if (out + sequence >= size)
                break;
            memcpy(flat + out, p, sequence);
            out += sequence;
            p += sequence;
        }
    }
    flat[out] = '\0';
}

void VLog(const char* format, va_list args) {
    if (!g_logOpen)
        return;
    char text[kLine];
    vsnprintf(text, sizeof(text), format, args);
    char flat[kLine];
    Flatten(text, flat, sizeof(flat));
    UtcTime now;
    SystemUtcNow(&now);
    char line[kLine + 40];
    int length =
        snprintf(line, sizeof(line), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s\n", now.year,
                 now.month, now.day, now.hour, now.minute, now.second, now.millisecond, flat);
    if (length < 0)
        return;
    if ((size_t)length >= sizeof(line))
        length = (int)sizeof(line) - 1;
    if (!SystemLogAppend(line, (size_t)length) && !g_logFailed) {
        // Said once; the update itself goes on.
        g_logFailed = true;
        WriteLine(kStderr, "Warning: the log file could not be written to.");
    }
}

// A line for the system log: the device first, when the command has one. The system
// log names the program on each line itself, so a text that begins with the
// program's name and the device (a failed device call's "kr52t7q-fw: /dev/sr0: ...")
// gives neither twice.
void Journal(JournalLevel level, const char* text, bool result) {
    char line[kLine];
    size_t named = strlen(g_device);
    size_t program = strlen(kProgramName);
    if (strncmp(text, kProgramName, program) == 0 && strncmp(text + program, ": ", 2) == 0) {
        text += program + 2;
        if (named > 0 && strncmp(text, g_device, named) == 0 && strncmp(text + named, ": ", 2) == 0)
            text += named + 2;
    }
    if (named > 0) {
        // "/dev/sr0: text"; a drive letter has its colon already: "E: text".
        snprintf(line, sizeof(line), "%s%s %s", g_device, g_device[named - 1] == ':' ? "" : ":",
                 text);
    } else {
        snprintf(line, sizeof(line), "%s", text);
    }
    // One record per line, whatever the device's name or a message holds: a name
    // with a line feed must not forge a second line of the system log.
    char flat[kLine];
    Flatten(line, flat, sizeof(flat));
    for (char* p = flat; *p != '\0'; ++p) {
        if ((unsigned char)*p < 0x20 || *p == 0x7f)
            *p = '?';
    }
    SystemJournal(level, flat, result);
}

// How serious an outcome is for the system log: results are information, the
// drive's failures and an unreachable drive are errors, the rest are refusals. A
// message that ends nothing (-1) reports a failed device call.
JournalLevel LevelOf(int code) {
    if (code >= 0 && ExitCodeIsResult(code))
        return kJournalInfo;
    if (code < 0 || code == kExitUnreachable ||
        (code > kExitFailureBase &&
         code <= kExitFailureBase + kMessageFailureConfirm - kMessageFailureIdentify + 1)) {
        return kJournalError;
    }
    return kJournalWarning;
}

}  // namespace

void ConsoleResetOutput() {
    SystemPrepare();
    g_stdoutIsTerminal = SystemIsTerminal(kStdout);
    g_stderrIsTerminal = SystemIsTerminal(kStderr);
    g_device[0] = '\0';
    g_refusal = "";
    g_logOpen = false;
    g_logFailed = false;
    g_json = false;
    ConsoleForgetOutcome();
    g_lineOpen = false;
    g_lineLength = 0;
    g_chunksSent = g_chunksTotal = 0;
    g_chunkTenth = 0;
    g_percent = g_percentTenth = -1;
    // What a program ended in the middle of a worker left is not the next one's.
    g_outboxOut = g_outboxIn.load();
}

void ConsoleWriteWorkerOutput() {
    size_t out = g_outboxOut.load(std::memory_order_relaxed);
    size_t in = g_outboxIn.load(std::memory_order_acquire);
    while (out != in) {
        uint8_t header[kOutboxHeader];
        for (size_t i = 0; i < kOutboxHeader; ++i)
            header[i] = (uint8_t)g_outbox[(out + i) % kOutboxSize];
        size_t length = (size_t)header[1] | (size_t)header[2] << 8;
        size_t at = (out + kOutboxHeader) % kOutboxSize;
        size_t first = length < kOutboxSize - at ? length : kOutboxSize - at;
        ConsoleStream stream = header[0] == kStdout ? kStdout : kStderr;
        SystemWrite(stream, g_outbox + at, first);
        if (first < length)
            SystemWrite(stream, g_outbox, length - first);
        out += kOutboxHeader + length;
        g_outboxOut.store(out, std::memory_order_release);
    }
}

bool ConsoleOpenLog(const char* path) {
    char reason[160];
    if (SystemLogOpen(path, reason, sizeof(reason))) {
        g_logOpen = true;
        return true;
    }
    char text[kLine];
    snprintf(text, sizeof(text),
             "The log file %s cannot be written (%s). Nothing was sent to the drive.", path,
             reason);
    ConsoleMessage(kMessageNameLogNotWritable, text, "Error", kExitCannotCreate);
    return false;
}

void ConsoleLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLog(format, args);
    va_end(args);
}

void ConsoleSay(const char* format, ...) {
    char text[kLine];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    WriteLine(kStdout, text);
    ConsoleLog("%s", text);
}

void ConsoleSayLogged(const char* shown, const char* logged) {
    WriteLine(kStdout, shown);
    ConsoleLog("%s", logged);
}

void ConsoleDrive(const char* name, const char* loggedIdentity) {
    snprintf(g_device, sizeof(g_device), "%s", name);
    ConsoleLog("drive %s (%s)", name, loggedIdentity);
}

void ConsoleShowRefusalFrom(const char* text) {
    g_refusal = text != nullptr ? text : "";
}

void ConsoleShowUnansweredFrom(const char* text) {
    g_unanswered = text != nullptr ? text : "";
    g_waitSince = kNoWait;
    g_waitTold = 0;
}

void ConsoleTellWait() {
    uint64_t since = g_waitSince.load();
    if (since == kNoWait)
        return;
    uint64_t seconds = (ShellTickMs() - since) / 1000;
    if (seconds < g_waitTold + kWaitToldEverySeconds)
        return;
    g_waitTold = seconds - seconds % kWaitToldEverySeconds;
    char line[kLine];
    snprintf(line, sizeof(line), "%s: %llu s.", kStillWaiting, (unsigned long long)g_waitTold);
    WriteLine(kStderr, line);
    ConsoleLog("%s", line);
}

void ConsoleDriveGivenBack() {
    uint64_t since = g_waitSince.exchange(kNoWait);
    if (since == kNoWait)
        return;
    uint64_t seconds = (ShellTickMs() - since + 500) / 1000;
    g_waitTold = 0;
    char line[kLine];
    snprintf(line, sizeof(line), "%s after %llu s.", kGivenBack, (unsigned long long)seconds);
    WriteLine(kStderr, line);
    ConsoleLog("%s", line);
    Journal(kJournalInfo, line, false);
}

void ConsoleSetJson(bool json) {
    g_json = json;
    // The progress line is drawn where the lines go.
    g_stdoutIsTerminal = SystemIsTerminal(json ? kStderr : kStdout);
}

void ConsoleWriteDocument(const char* text, size_t length) {
    EndProgressLine();
    SystemWrite(kStdout, text, length);
}

void ConsoleMessage(const char* name, const char* text, const char* caption, int code) {
    if (code >= 0) {
        g_outcome = code;
        snprintf(g_outcomeName, sizeof(g_outcomeName), "%s", name != nullptr ? name : "unknown");
        snprintf(g_outcomeText, sizeof(g_outcomeText), "%s", text);
    }
    bool captioned = caption[0] != '\0';
    if (captioned) {
        ConsoleLog("message: %s: %s", caption, text);
    } else {
        ConsoleLog("message: %s", text);
    }
    char flat[kLine];
    Flatten(text, flat, sizeof(flat));
    Journal(LevelOf(code), flat, false);
    if (code >= 0 && ExitCodeIsResult(code)) {
        WriteLine(kStdout, text);
        return;
    }
    // "Caption: text", the text's further lines under its first.
    char shown[kLine];
    size_t out = captioned ? (size_t)snprintf(shown, sizeof(shown), "%s: ", caption) : 0;
    size_t indent = out;
    for (const char* p = text; *p != '\0' && out + 1 < sizeof(shown); ++p) {
        shown[out++] = *p;
        if (*p == '\n') {
            for (size_t i = 0; i < indent && out + 1 < sizeof(shown); ++i) shown[out++] = ' ';
        }
    }
    shown[out < sizeof(shown) ? out : sizeof(shown) - 1] = '\0';
    WriteLine(kStderr, shown);
    // A failure of the drive's: what the drive answered the command it refused.
    if (LevelOf(code) == kJournalError && code > kExitFailureBase && g_refusal[0] != '\0') {
        snprintf(shown, sizeof(shown), "%*s%s %s", (int)indent, "", kDriveRefused, g_refusal);
        WriteLine(kStderr, shown);
        ConsoleLog("refused: %s", g_refusal);
        Journal(kJournalError, g_refusal, false);
    }
    // A failure of the drive's after a command that got no answer: the drive may have
    // taken it, and the system, which is still recovering the drive (resetting it,
    // waiting out its own commands' time-outs), lets the program go only once it has.
    // Nothing is silent meanwhile.
    if (LevelOf(code) == kJournalError && code > kExitFailureBase && g_unanswered[0] != '\0') {
        snprintf(shown, sizeof(shown), "%*s%s %s. %s", (int)indent, "", kNoAnswer, g_unanswered,
                 kMayHaveReceived);
        WriteLine(kStderr, shown);
        ConsoleLog("no answer: %s", g_unanswered);
        Journal(kJournalError, shown + indent, false);
        WriteLine(kStderr, kWaitingForSystem);
        ConsoleLog("%s", kWaitingForSystem);
        Journal(kJournalInfo, kWaitingForSystem, false);
        g_waitSince = ShellTickMs();
    }
}

void ConsoleStage(const char* text) {
    WriteLine(kStdout, text);
    ConsoleLog("%s", text);
    Journal(kJournalInfo, text, false);
}

void ConsoleProgressStage(const char* text) {
    // On a terminal the progress line itself tells it.
    if (!g_stdoutIsTerminal)
        WriteLine(kStdout, text);
    ConsoleLog("%s", text);
    Journal(kJournalInfo, text, false);
}

void ConsoleChunks(int sent, int total) {
    if (total <= 0)
        return;
    g_chunksSent = sent;
    g_chunksTotal = total;
    char text[kLine];
    snprintf(text, sizeof(text), "Sending the firmware: %d/%d chunks", sent, total);
    int tenth = sent * 10 / total;
    if (g_stdoutIsTerminal) {
        ShowInPlace(text);
    } else if (tenth > g_chunkTenth) {
        WriteLine(kStdout, text);
    }
    if (tenth > g_chunkTenth) {
        g_chunkTenth = tenth;
        ConsoleLog("%s", text);
    }
}

void ConsoleDrivePercent(int percent) {
    if (percent < 0 || percent == g_percent)
        return;
    g_percent = percent;
    char text[kLine];
    if (g_stdoutIsTerminal) {
        // Shorter than a terminal is wide, so that it never wraps.
        snprintf(text, sizeof(text),
                 "Firmware sent; the drive writes it: %d %% (do not switch off the computer)",
                 percent);
        ShowInPlace(text);
    } else if (percent / 10 > g_percentTenth) {
        g_percentTenth = percent / 10;
        snprintf(text, sizeof(text), "The drive writes the firmware: %d %%", percent);
        WriteLine(kStdout, text);
    }
}

int ConsoleOutcome() {
    return g_outcome;
}

const char* ConsoleOutcomeName() {
    return g_outcomeName;
}

const char* ConsoleOutcomeText() {
    return g_outcomeText;
}

void ConsoleForgetOutcome() {
    g_outcome = -1;
    g_outcomeName[0] = g_outcomeText[0] = '\0';
}

void ConsoleRestoreOutcome(int code, const char* name, const char* text) {
    g_outcome = code;
    snprintf(g_outcomeName, sizeof(g_outcomeName), "%s", name);
    snprintf(g_outcomeText, sizeof(g_outcomeText), "%s", text);
}

int ConsoleFinish(int code) {
    ConsoleRunEnded();
    EndProgressLine();
    ConsoleLog("exit code %d", code);
    // The result line of the system log: the exit code and the message that ended the run.
    char flat[kLine];
    Flatten(g_outcomeText, flat, sizeof(flat));
    char text[kLine + 32];
    snprintf(text, sizeof(text), "exit code %d%s%s", code, flat[0] != '\0' ? ": " : "", flat);
    Journal(LevelOf(code), text, true);
    return code;
}

void ConsoleWriteNotice(const char* notice) {
    // The progress line or the question may stand open on the terminal.
    if (g_stdoutIsTerminal || g_stderrIsTerminal)
        Write(kStderr, "\n");
    Write(kStderr, notice);
}

void ConsoleEndInterrupted(int code) {
    ConsoleWriteNotice("");
    char text[96];
    snprintf(text, sizeof(text), "%s: %s\n", kProgramName, kInterruptedText);
    Write(kStderr, text);
    ConsoleLog("%s", kInterruptedText);
    Journal(kJournalWarning, kInterruptedText, false);
    ConsoleLog("exit code %d", code);
    snprintf(text, sizeof(text), "exit code %d", code);
    Journal(kJournalWarning, text, true);
    SystemEndProcess(code);
}

bool ConsoleReadLine(char* line, size_t size) {
    size_t length = 0;
    bool any = false;
    char c;
    while (SystemReadChar(&c)) {
        any = true;
        if (c == '\n')
            break;
        if (c != '\r' && length + 1 < size)
            line[length++] = c;
    }
    line[length] = '\0';
    return any;
}

// The console's output: lines on the standard streams, the progress line that
// changes in place on a terminal, the log file and the attempt's exit code.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/console/console_system.h"

namespace {

constexpr size_t kLineChars = kConsoleLine;

bool g_stdoutIsTerminal = false;
bool g_logOpen = false;
bool g_logFailed = false;
// While set, lines go to standard error and standard output is left to ConsoleWriteDocument.
bool g_json = false;
int g_outcome = -1;
char g_outcomeName[32];
char g_outcomeText[kLineChars];

// The progress line shown in place on a terminal: open until a newline ends it.
bool g_lineOpen = false;
// Length of the text last drawn, so that a shorter one can blank out its tail.
size_t g_lineLength = 0;
int g_chunksSent = 0, g_chunksTotal = 0;
int g_chunkTenth = 0;  // the last tenth of the chunks shown as a line
int g_percent = -1;
// Starts at -1 so that 0 % gets a line of its own; g_chunkTenth starts at 0, so the first chunks
// stay silent until a tenth is reached.
int g_percentTenth = -1;

constexpr size_t kLine = kLineChars;

void Write(ConsoleStream stream, const char* text) {
    SystemWrite(g_json ? kStderr : stream, text, strlen(text));
}

// Has to run before any whole line is written, or that line would continue the progress text.
void EndProgressLine() {
    if (!g_lineOpen)
        return;
    Write(kStdout, "\n");
    g_lineOpen = false;
    g_lineLength = 0;
}

void WriteLine(ConsoleStream stream, const char* text) {
    EndProgressLine();
    Write(stream, text);
    Write(stream, "\n");
}

// Rewrites the progress line: back to its start, the text, blanks over the rest.
void ShowInPlace(const char* text) {
    char line[kLine];
    size_t length = strlen(text);
    size_t blanks = g_lineLength > length ? g_lineLength - length : 0;
    // The empty string padded to a width gives exactly that many blanks: a 36-character text after
    // one of 40 gets 4.
    snprintf(line, sizeof(line), "\r%s%*s", text, (int)blanks, "");
    Write(kStdout, line);
    g_lineOpen = true;
    g_lineLength = length;
}

// Messages are one line in the log: their line breaks become " / ".
void Flatten(const char* text, char* flat, size_t size) {
    size_t out = 0;
    for (const char* p = text; *p != '\0' && out + 1 < size; ++p) {
        if (*p == '\n') {
            // Stops here when the separator and the terminator might not fit, so " / " is never
            // cut in half.
            if (out + 4 >= size)
                break;
            memcpy(flat + out, " / ", 3);
            out += 3;
        } else if (*p != '\r') {
            flat[out++] = *p;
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
    // The time stamp takes 25 characters; the extra 40 hold it, the line end and the terminator
    // even beside a full text.
    char line[kLine + 40];
    int length =
        snprintf(line, sizeof(line), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s\n", now.year,
                 now.month, now.day, now.hour, now.minute, now.second, now.millisecond, flat);
    if (length < 0)
        return;
    // snprintf returns the length it wanted, not what it stored, so the count is held to the
    // buffer.
    if ((size_t)length >= sizeof(line))
        length = (int)sizeof(line) - 1;
    // Later lines are still tried; the flag only keeps the warning from repeating. WriteLine does
    // not log, so the warning cannot lead back here.
    if (!SystemLogAppend(line, (size_t)length) && !g_logFailed) {
        // Said once; the update itself goes on.
        g_logFailed = true;
        WriteLine(kStderr, "Warning: the log file could not be written to.");
    }
}

}  // namespace

void ConsoleResetOutput() {
    SystemPrepare();
    g_stdoutIsTerminal = SystemIsTerminal(kStdout);
    g_logOpen = false;
    g_logFailed = false;
    g_json = false;
    ConsoleForgetOutcome();
    g_lineOpen = false;
    g_lineLength = 0;
    g_chunksSent = g_chunksTotal = 0;
    g_chunkTenth = 0;
    g_percent = g_percentTenth = -1;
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
    // Passed as an argument, so that a percent sign in the finished text is not read as a format
    // again.
    ConsoleLog("%s", text);
}

void ConsoleSayLogged(const char* shown, const char* logged) {
    WriteLine(kStdout, shown);
    ConsoleLog("%s", logged);
}

// Call it after ConsoleResetOutput, which clears the flag, and before any progress is shown.
void ConsoleSetJson(bool json) {
    g_json = json;
    // The progress line is drawn where the lines go.
    g_stdoutIsTerminal = SystemIsTerminal(json ? kStderr : kStdout);
}

// Goes past Write, which would send the document to standard error in JSON mode. The bytes go out
// as given, with no line end added.
void ConsoleWriteDocument(const char* text, size_t length) {
    EndProgressLine();
    SystemWrite(kStdout, text, length);
}

// A code of 0 or more replaces the outcome kept so far, so the last such message counts; a
// negative code leaves it alone.
void ConsoleMessage(const char* name, const char* text, const char* caption, int code) {
    if (code >= 0) {
        g_outcome = code;
        snprintf(g_outcomeName, sizeof(g_outcomeName), "%s", name != nullptr ? name : "unknown");
        snprintf(g_outcomeText, sizeof(g_outcomeText), "%s", text);
    }
    ConsoleLog("message: %s: %s", caption, text);
    if (code >= 0 && ExitCodeIsResult(code)) {
        WriteLine(kStdout, text);
        return;
    }
    // "Caption: text", the text's further lines under its first.
    char shown[kLine];
    // The caption's width becomes the indent: "Error: " makes further lines start 7 columns in.
    size_t out = (size_t)snprintf(shown, sizeof(shown), "%s: ", caption);
    size_t indent = out;
    for (const char* p = text; *p != '\0' && out + 1 < sizeof(shown); ++p) {
        shown[out++] = *p;
        if (*p == '\n') {
            for (size_t i = 0; i < indent && out + 1 < sizeof(shown); ++i) shown[out++] = ' ';
        }
    }
    // A caption longer than the buffer leaves out beyond its end, so the index is held inside.
    shown[out < sizeof(shown) ? out : sizeof(shown) - 1] = '\0';
    WriteLine(kStderr, shown);
}

void ConsoleStage(const char* text) {
    WriteLine(kStdout, text);
    ConsoleLog("%s", text);
}

void ConsoleProgressStage(const char* text) {
    // On a terminal the progress line itself tells it.
    if (!g_stdoutIsTerminal)
        WriteLine(kStdout, text);
    ConsoleLog("%s", text);
}

// With 128 chunks, 12 sent is still tenth 0 and 13 is tenth 1, which brings the first line. The
// log gets one line per new tenth on a terminal too. A total of 0 is turned away before the
// division.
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

// A repeated percent is dropped, so frequent polling draws nothing new. Away from a terminal a
// jump from 9 to 25 gives one line, and the next comes at 30 or more. These figures are not logged
// here.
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

// Points into a buffer that the next message with a code of 0 or more rewrites; copy it to keep
// it.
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

// name and text must be the caller's own copies, not the pointers ConsoleOutcomeName and
// ConsoleOutcomeText return, as snprintf must not copy a buffer onto itself.
void ConsoleRestoreOutcome(int code, const char* name, const char* text) {
    g_outcome = code;
    snprintf(g_outcomeName, sizeof(g_outcomeName), "%s", name);
    snprintf(g_outcomeText, sizeof(g_outcomeText), "%s", text);
}

int ConsoleFinish(int code) {
    EndProgressLine();
    ConsoleLog("exit code %d", code);
    return code;
}

// A blank line gives true and "", the end of input false; a last line without a line end still
// counts. Characters beyond size are read and dropped, so the next call starts on the next line.
// size must be at least 1.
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

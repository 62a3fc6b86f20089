// What a drive says, made into text before a console or the log sees it: a drive's
// name or revision is whatever bytes its firmware returns, and control bytes among
// them would steer the administrator's terminal (escape sequences) or break the
// log's lines.
#include <cstdio>

#include "cli/console/console.h"

void ConsoleDriveText(const void* bytes, size_t length, char* text, size_t size,
                      DriveTextForm form) {
    if (size == 0)
        return;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = in[i];
        bool printable = c >= 0x20 && c < 0x7F && !(form == kDriveTextLogged && c == '\\');
        if (printable || form == kDriveTextShown) {
            if (out + 1 >= size)
                break;
            text[out++] = printable ? (char)c : '?';
            continue;
        }
        // "\xNN" in the log, the backslash itself included, so that the bytes can
        // be told apart again.
        if (out + 4 >= size)
            break;
        snprintf(text + out, 5, "\\x%02X", c);
        out += 4;
    }
    text[out] = '\0';
}

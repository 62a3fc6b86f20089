#include "cli/arguments.h"

#include <cstdio>
#include <cstring>

namespace {

bool Fail(char* problem, size_t size, const char* format, const char* detail) {
    snprintf(problem, size, format, detail);
    return false;
}

bool CommandOf(const char* word, CliCommandKind* command) {
    if (strcmp(word, "list") == 0) {
        *command = kCommandList;
    } else if (strcmp(word, "check") == 0) {
        *command = kCommandCheck;
    } else if (strcmp(word, "update") == 0) {
        *command = kCommandUpdate;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ParseArguments(int argc, char** argv, CliArguments* arguments, char* problem, size_t size) {
    memset(arguments, 0, sizeof(*arguments));
    // --help anywhere: the user asks before anything else, also beside --json (the
    // help alone goes to standard output, no document). The word after --log is its
    // file name, never an option here.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0)
            break;
        if (strcmp(argv[i], "--log") == 0) {
            ++i;
            continue;
        }
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            arguments->command = kCommandHelp;
            return true;
        }
    }
    // --version stands alone: a script that gives it more meant something else.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0)
            break;
        if (strcmp(argv[i], "--log") == 0) {
            ++i;
            continue;
        }
        if (strcmp(argv[i], "--version") != 0)
            continue;
        if (argc != 2)
            return Fail(problem, size, "%s takes no other argument", argv[i]);
        arguments->command = kCommandVersion;
        return true;
    }
    if (argc < 2)
        return Fail(problem, size, "%sno command given", "");
    if (!CommandOf(argv[1], &arguments->command))
        return Fail(problem, size, "unknown command '%s'", argv[1]);

    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const char* word = argv[i];
        if (!optionsEnded && word[0] == '-' && word[1] != '\0') {
            if (strcmp(word, "--") == 0) {
                optionsEnded = true;
            } else if (strcmp(word, "--yes") == 0 || strcmp(word, "-y") == 0) {
                if (arguments->command != kCommandUpdate)
                    return Fail(problem, size, "%s is an option of update only", word);
                arguments->yes = true;
            } else if (strcmp(word, "--json") == 0) {
                arguments->json = true;
            } else if (strcmp(word, "--log") == 0 || strncmp(word, "--log=", 6) == 0) {
                // One log: a second would leave one of them without the run.
                if (arguments->log != nullptr)
                    return Fail(problem, size, "%s is given twice", "--log");
                const char* file = word[5] == '=' ? word + 6 : (i + 1 < argc ? argv[++i] : "");
                if (file[0] == '\0')
                    return Fail(problem, size, "%s needs a file name", "--log");
                // An option where the file name belongs was meant as that option (a
                // forgotten file name): never a log file named "--json". A file whose
                // name begins with '-' is named ./-NAME.
                if (file[0] == '-')
                    return Fail(problem, size, "--log takes a file name, not '%s'", file);
                arguments->log = file;
            } else {
                return Fail(problem, size, "unknown option '%s'", word);
            }
            continue;
        }
        if (word[0] == '\0')
            return Fail(problem, size, "%san empty DEVICE", "");
        int most = arguments->command == kCommandList ? kMaxNamedDevices : 1;
        if (arguments->deviceCount == most) {
            return Fail(problem, size,
                        arguments->command == kCommandList ? "list takes eight devices at most%s"
                                                           : "one DEVICE at most: '%s'",
                        arguments->command == kCommandList ? "" : word);
        }
        arguments->devices[arguments->deviceCount++] = word;
    }
    return true;
}

bool ArgumentsAskForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0)
            return false;
        if (strcmp(argv[i], "--json") == 0)
            return true;
        if (strcmp(argv[i], "--log") == 0)
            ++i;  // its file name, whatever it is
    }
    return false;
}

// The command line: the command, its devices and its options.
#pragma once
#include <cstddef>

enum CliCommandKind { kCommandList, kCommandCheck, kCommandUpdate, kCommandHelp, kCommandVersion };

// list names eight drives at most, as the drive list holds.
constexpr int kMaxNamedDevices = 8;

struct CliArguments {
    CliCommandKind command;
    const char* devices[kMaxNamedDevices];
    int deviceCount;
    bool yes;         // update without asking
    const char* log;  // --log FILE, or nullptr
    bool json;        // --json: standard output carries one JSON document
};

// Whether the command line asks for --json (before any "--"), also when it is wrong
// otherwise: its error is then a JSON document too.
bool ArgumentsAskForJson(int argc, char** argv);

// False, with what is wrong, for a command line the program does not take.
bool ParseArguments(int argc, char** argv, CliArguments* arguments, char* problem, size_t size);

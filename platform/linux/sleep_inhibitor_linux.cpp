// Keeping a Linux computer awake while the drive is flashed: a block inhibitor
// lock of logind ("sleep" and "shutdown"), held as the file descriptor logind
// hands out and given back by closing it, or by the kernel however the program
// ends. logind is reached through sd-bus in libsystemd.so.0, loaded when needed:
// the program links the C library alone, and runs where there is no systemd (it
// then goes on without the lock, with a debug line in the log).
#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/console_system.h"
#include "platform/shell.h"

namespace {

// The parts of sd-bus's interface used here (systemd's sd-bus.h, stable ABI).
struct sd_bus;
struct sd_bus_message;
struct sd_bus_error {
    const char* name;
    const char* message;
    int _need_free;
};
typedef int (*OpenSystem)(sd_bus** bus);
typedef int (*CallMethod)(sd_bus* bus, const char* destination, const char* path,
                          const char* interface, const char* member, sd_bus_error* error,
                          sd_bus_message** reply, const char* types, ...);
typedef int (*ReadMessage)(sd_bus_message* message, const char* types, ...);
typedef sd_bus_message* (*UnrefMessage)(sd_bus_message* message);
typedef sd_bus* (*CloseBus)(sd_bus* bus);
typedef void (*FreeError)(sd_bus_error* error);

int g_inhibitor = -1;

void Debug(const char* format, const char* detail) {
    char text[256];
    snprintf(text, sizeof(text), format, detail);
    ShellDebugOutput(text);
}

// The lock's file descriptor, or -1 with a debug line saying why there is none.
int TakeInhibitor() {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        Debug("sleep not held off: no libsystemd.so.0 (%s)", dlerror());
        return -1;
    }
    auto openSystem = reinterpret_cast<OpenSystem>(dlsym(library, "sd_bus_open_system"));
    auto callMethod = reinterpret_cast<CallMethod>(dlsym(library, "sd_bus_call_method"));
    auto readMessage = reinterpret_cast<ReadMessage>(dlsym(library, "sd_bus_message_read"));
    auto unrefMessage = reinterpret_cast<UnrefMessage>(dlsym(library, "sd_bus_message_unref"));
    auto closeBus = reinterpret_cast<CloseBus>(dlsym(library, "sd_bus_flush_close_unref"));
    auto freeError = reinterpret_cast<FreeError>(dlsym(library, "sd_bus_error_free"));
    if (!openSystem || !callMethod || !readMessage || !unrefMessage || !closeBus || !freeError) {
        Debug("sleep not held off: libsystemd.so.0 lacks sd-bus%s", "");
        return -1;
    }
    sd_bus* bus = nullptr;
    if (openSystem(&bus) < 0) {
        Debug("sleep not held off: the system bus cannot be reached%s", "");
        return -1;
    }
    sd_bus_error error = {nullptr, nullptr, 0};
    sd_bus_message* reply = nullptr;
    int lock = -1;
    int called =
        callMethod(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                   "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                   "sleep:shutdown", "kr52t7q-fw", "Drive firmware update in progress", "block");
    if (called < 0) {
        Debug("sleep not held off: logind refused or is not there (%s)",
              error.message != nullptr ? error.message : "no answer");
    } else {
        int fd = -1;
        // The descriptor belongs to the reply: keep a copy of our own.
        if (readMessage(reply, "h", &fd) >= 0 && fd >= 0)
            lock = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (lock < 0)
            Debug("sleep not held off: logind's answer carries no lock%s", "");
    }
    freeError(&error);
    if (reply != nullptr)
        unrefMessage(reply);
    closeBus(bus);
    return lock;
}

}  // namespace

void SystemKeepAwake(bool awake) {
    if (awake && g_inhibitor < 0) {
        g_inhibitor = TakeInhibitor();
        if (g_inhibitor >= 0)
            ConsoleLog("sleep and shutdown held off through logind");
    } else if (!awake && g_inhibitor >= 0) {
        close(g_inhibitor);
        g_inhibitor = -1;
        ConsoleLog("sleep and shutdown allowed again");
    }
}

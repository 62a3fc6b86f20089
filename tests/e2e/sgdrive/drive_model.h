// The stand-in drives themselves, apart from how requests reach them: the target
// (VORN KR-52T7Q-X, firmware D110 until it is flashed) and an ordinary DVD drive.
// The preloaded library (sgdrive.c) hands them the SG_IO requests of a program, the
// USB device (tests/kernel/usbdrive) the commands a kernel sends over USB. The
// model checks each request the updater makes, logs every command, saves the image
// it is sent and fails commands on demand (SGDRIVE_* in the environment, see
// sgdrive.c and usbdrive.c).
//
// Not thread safe: a carrier calls it under its own lock.
#ifndef TESTS_E2E_SGDRIVE_DRIVE_MODEL_H
#define TESTS_E2E_SGDRIVE_DRIVE_MODEL_H

#include <stdint.h>

enum ModelDriveIndex { kModelTarget = 0, kModelOrdinary = 1 };
enum ModelDirection { kModelNone, kModelIn, kModelOut, kModelOther };

// No time-out reaches the drive (over USB the host keeps its own).
#define MODEL_TIMEOUT_UNKNOWN UINT32_MAX

struct ModelRequest {
    const uint8_t* cdb;
    unsigned cdbLength;
    enum ModelDirection direction;
    uint8_t* data;  // dataLength bytes: filled for in, read for out
    uint32_t dataLength;
    uint32_t timeoutMs;     // or MODEL_TIMEOUT_UNKNOWN
    const char* malformed;  // the carrier found the request itself wrong: why (or NULL)
};

struct ModelAnswer {
    int status;  // 0 GOOD, 2 CHECK CONDITION
    uint8_t key, asc, ascq;
    uint32_t info;
    uint32_t returned;  // data-in bytes
    int error;          // errno of a refused call
    int stalled;        // the drive never completes this command
};

// Reads the environment once. overKernel: the commands come through a kernel's SCSI
// layer (the USB carrier), which sends commands of its own, answered as a plain
// CD/DVD drive answers them; log lines then start with the milliseconds since now.
void ModelInit(int overKernel);

// Runs one command on drive kModelTarget or kModelOrdinary and logs it.
struct ModelAnswer ModelRun(int drive, const struct ModelRequest* request);

// Whether ModelRun would stall this command: a carrier then leaves its data unread.
int ModelWillStall(int drive, const uint8_t* cdb);

// The target finishes a write that has run its time: 1 when it has just reset and
// runs its new firmware (the moment a drive with its own USB controller leaves the
// bus). For a carrier that polls; a command does the same on its way in.
int ModelTick(void);

// One line to the log (format ends with a newline).
void ModelLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif

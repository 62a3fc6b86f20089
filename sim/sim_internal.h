// Inner state of the simulated drives, shared by the simulator's source files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drive/protocol.h"
#include "sim/sim.h"

namespace sim {
namespace detail {

// The status of a command whose control call failed: the drive answered nothing.
constexpr uint8_t kStatusNone = 0xFF;

// Response code of the sense data when CHECK CONDITION comes without any.
constexpr uint8_t kSenseNone = 0x00;

// One simulated drive and everything it remembers.
struct Drive {
    DriveSpec spec;
    bool present = true;
    uint32_t generation = 0;      // bumped when the letter vanishes or changes type
    std::string revision;         // reported by INQUIRY; changes with a flash
    std::vector<uint8_t> memory;  // firmware memory, 2 MiB
    bool trayOpen = false;
    bool inDownload = false;
    uint32_t chunks = 0;
    std::vector<uint8_t> download;  // image being received
    std::vector<uint8_t> received;  // image of the last complete download
    bool committed = false;         // a commit was accepted at some time
    bool writing = false;
    uint64_t writeStartMs = 0;
    bool unitAttention = false;  // reset happened, not yet reported
    int startupReads = 0;        // READ BUFFER answers still NOT READY after the reset (-1: all)
    uint32_t flashCount = 0;
    bool gone = false;  // unreachable: every control call fails
    uint32_t goneError = 0;
    std::vector<uint32_t> faultMatches;  // matching commands seen, per fault
    int openPassThrough = 0;
    int openAttributes = 0;
    std::vector<uint8_t> mcnBytes;
};

// What one command did.
struct Outcome {
    bool controlFails = false;  // the control call fails with `error`
    bool answerLost = false;    // ... after the drive has carried the command out
    uint32_t error = 0;
    uint8_t status = SCSI_STATUS_GOOD;
    uint8_t senseKey = 0, asc = 0, ascq = 0;
    uint8_t senseCode = SENSE_RESPONSE_FIXED;  // the format of the sense data with CHECK CONDITION
    uint32_t information = 0;
    uint32_t returned = 0;  // data-in bytes returned
    uint32_t costMs = 0;    // modelled time the command takes
};

// Sets up a drive from its description: identity, initial firmware memory.
void InitDrive(Drive& drive, const DriveSpec& spec);
// The firmware the drive came with: memory and revision from its DriveSpec.
void LoadFactoryFirmware(Drive& drive);
// Lets the drive catch up with the time: a write that has finished resets the drive.
void UpdateDrive(Drive& drive, uint64_t nowMs);
// Runs one command that reached the drive at nowMs: faults first, then the firmware.
// cdb holds 12 bytes, zero past the command's length; data has `length` bytes.
Outcome RunCommand(Drive& drive, const uint8_t cdb[12], bool dataIn, uint8_t* data, uint32_t length,
                   uint64_t nowMs);
// The faults that apply to a notification control call carrying `value`: false and the
// error when the call is to fail, with any extra time in *extraMs either way.
bool NotificationFault(Drive& drive, uint8_t value, uint32_t* error, uint32_t* extraMs);

// The world the device calls see (sim_world.cpp).
Drive* FindDrive(char letter);
uint64_t Now();
void Advance(uint32_t ms);
void AddTrace(const std::string& line);
void AddCommand(const Command& command);

// The open device handles (sim_device.cpp).
void ForgetHandles();
int CountHandles();

}  // namespace detail
}  // namespace sim

// A system and drive whose every answer comes from the fuzz input: which letters are
// optical drives, whether opens and control calls succeed (and with which error),
// the SCSI status, the sense bytes, the data of any length, and how long each answer
// takes on the virtual clock. It implements platform/device.h for the fuzz target.
//
// It also checks, as it answers, what the product hands it: well-formed paths and
// request blocks, buffers valid for their whole length, no call on a closed handle,
// no more than one handle of each kind, the image sent chunk by chunk in order and
// byte for byte, a commit only after all of it was accepted, no command once the attempt has shown
// how it ended, and, while the drive is followed after the commit, no poll sooner than 500 ms after
// BUSY or TASK SET FULL, no more than a few polls in a row without a pause, and no end of the
// follow without the reset report but after a report of the whole image and ten seconds
// without progress or BUSY since. A failed check aborts, which libFuzzer reports as a finding.
//
// Input layout, read front to back (every read past the end gives 0, and a call
// that finds the input used up fails as if the drive were gone):
//   DeviceIsOptical      1 byte: bit 0 set = optical
//   open (either kind)   1 byte: low three bits 0 = the open fails, then 2 bytes error
//   notification call    1 byte: low two bits 0 = the call fails, then 2 bytes error
//   pass-through command 1 byte kind (low three bits):
//                          0 the call fails, then 2 bytes error
//                          1 the command times out (the call fails after its time-out)
//                          2, 3 status GOOD
//                          4 CHECK CONDITION, sense bytes from the input
//                          5 CHECK CONDITION with a sense the update knows (or near it)
//                          6 any status byte from the input, sense bytes from the input
//                          7 the drive carries the command out, then its answer is lost:
//                            the call fails, with 2 bytes error after the time byte
//                        then 1 byte time taken (answers slower than the command's
//                        time-out become a time-out), then for statuses 4 to 6 the
//                        sense, then for data-in commands the data (see Data()).
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzdrive {

// Starts a new input. `image` is what the program is to send (FW_IMAGE_SIZE bytes).
// Every handle of the previous input must have been closed by then.
void Begin(const uint8_t* data, size_t size, const uint8_t* image);

// START was pressed / the attempt has shown its own box: after that, no command may
// reach a drive until the next START.
void AttemptStarts();
void AttemptOver();

// The whole image went to one drive in order, byte for byte, the commit followed it
// (answered or not: a drive may carry out a commit whose answer is lost), and the drive
// then reported its reset (or, having reported the whole image written, stayed silent
// until the product took it for a reset it did not hear): what a successful attempt
// must have seen.
bool FlashWasComplete();

// While following the drive after the commit, the product may give up only when the
// drive could not be reached on three polls since the last progress report, when
// neither a rising report (within the image) nor the reset came for the stall limit, or
// when the whole follow has reached its bound. Answers that reached
// the drive (BUSY, no sense data, anything else) never count as unreachable.
bool GivingUpWasDue();

// After the reset, the drive answered an INQUIRY with revision "E..." or an
// identification block read with family RT5: it runs the new firmware.
bool NewFirmwareConfirmed();

// The attempt sent a command that changes the drive (tray, prepare).
bool DriveWasChanged();

// Device calls answered in this input.
uint64_t Calls();

// Handles open now.
int OpenHandles();

}  // namespace fuzzdrive

// Aborts with a message when a property of the product does not hold.
#define FUZZ_CHECK(condition)                     \
    do {                                          \
        if (!(condition))                         \
            fuzzdrive_Fail(#condition, __LINE__); \
    } while (0)
[[noreturn]] void fuzzdrive_Fail(const char* what, int line);

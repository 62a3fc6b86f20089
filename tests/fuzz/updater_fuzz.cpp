// libFuzzer target: whole attempts (the drive list, then START, once or twice)
// against a system and drive that answer whatever the input says. Besides the
// sanitizers, every attempt must end: with exactly one box of its own, START and
// EXIT given back, the system allowed to sleep, the bar within 0 to 100, only the
// sequence's own pauses, a success only after the drive took the whole image,
// reported its reset and then said it runs the new firmware, MessageText(kMessageFailureFollow)
// only when following the drive reached one of its bounds, and no command that
// changes the drive from a program with the test image, a damaged image or on a low
// battery.
//
// Input: byte 0 the list entry to select (8 and up: none), byte 1 the embedded image
// (0 not found, 1 not loaded, 2 a byte short, 3 a byte long, 5 damaged: not the one the
// build recorded, otherwise right),
// byte 2 bit 0 set for a second START, bit 1 set for a program built with the test
// image, bits 2-3 the power (0 mains, 1 battery at 80 %, 2 battery at 10 %, 3 the
// query fails); then the answers (tests/fuzz/fuzz_device.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "drive/drive_testing.h"
#include "tests/support/headless/headless.h"
#include "tests/fuzz/fuzz_device.h"
#include "update/update.h"

namespace {

// The image the program embeds: the build's generated test image (marked, like every
// image the project makes), one byte longer for the "a byte long" case.
const uint8_t* Image() {
    static uint8_t* image = [] {
        static uint8_t bytes[FW_IMAGE_SIZE + 1];
        FILE* in = std::fopen(UPDATER_TEST_IMAGE, "rb");
        size_t read = in ? std::fread(bytes, 1, sizeof bytes, in) : 0;
        if (in)
            std::fclose(in);
        if (read != FW_IMAGE_SIZE) {
            std::fprintf(stderr, "updater_fuzz: cannot read the test image %s\n",
                         UPDATER_TEST_IMAGE);
            std::abort();
        }
        bytes[FW_IMAGE_SIZE] = 0x5A;
        return bytes;
    }();
    return image;
}

void CheckList() {
    const auto& list = headless::Shell().list;
    FUZZ_CHECK(list.size() <= (size_t)kMaxDrives);
    for (size_t i = 0; i < list.size(); ++i) {
        // Sorted, one-digit entries stay in drive order: "i : " then at most 28 bytes.
        FUZZ_CHECK(list[i].compare(0, 4, std::to_string(i) + " : ") == 0);
        FUZZ_CHECK(list[i].size() <= 4 + 28);
    }
    FUZZ_CHECK(TargetCount <= list.size());
}

// The program may not change the drive at all: built with the test image, or on a
// battery below a quarter.
bool g_mustNotFlash = false;

void CheckAttempt(size_t boxesBefore) {
    headless::State& shell = headless::Shell();
    int own = 0;
    bool success = false;
    bool giveUp = false;
    for (size_t i = boxesBefore; i < shell.boxes.size(); ++i) {
        const headless::Box& box = shell.boxes[i];
        FUZZ_CHECK(box.owned);
        if (box.caption == "ERROR")
            continue;
        ++own;
        success = box.text == MessageText(kMessageUpdated);
        giveUp = box.text == MessageText(kMessageFailureFollow);
    }
    FUZZ_CHECK(own == 1);
    FUZZ_CHECK(shell.buttonsEnabled);
    FUZZ_CHECK(!shell.keepAwake);
    FUZZ_CHECK(!UpdateInProgress());
    FUZZ_CHECK(DialogMayClose());
    for (int position : shell.positions) FUZZ_CHECK(position >= 0 && position <= 100);
    for (const auto& pause : shell.pauses) {
        FUZZ_CHECK(pause.ms == 1000 || pause.ms == 500 || pause.ms == 200 || pause.ms == 100);
    }
    FUZZ_CHECK(fuzzdrive::OpenHandles() <= 2);
    if (giveUp) {
        FUZZ_CHECK(fuzzdrive::GivingUpWasDue());
    }
    if (g_mustNotFlash)
        FUZZ_CHECK(!fuzzdrive::DriveWasChanged());
    if (success) {
        FUZZ_CHECK(fuzzdrive::FlashWasComplete());
        FUZZ_CHECK(fuzzdrive::NewFirmwareConfirmed());
        FUZZ_CHECK(shell.closeRequests == 1);
    } else {
        FUZZ_CHECK(shell.closeRequests == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh program: the system closes what the last one left open.
    ReleaseDriveHandles();
    fuzzdrive::Begin(data + (size < 3 ? size : 3), size < 3 ? 0 : size - 3, Image());
    headless::Reset();
    std::memset(DriveTable, 0, sizeof(DriveTable));
    SelectedDrive = 0;
    std::memset(&LastSense, 0, sizeof(LastSense));
    TargetCount = 0;

    uint8_t selection = size > 0 ? data[0] : 0;
    uint8_t imageKind = size > 1 ? data[1] : 4;
    int attempts = size > 2 && (data[2] & 1) ? 2 : 1;
    uint8_t options = size > 2 ? data[2] : 0;
    static const PowerStatus kPower[] = {
        {kAcLineOnline, kBatteryFlagNoSystemBattery, kPowerUnknown},
        {kAcLineOffline, 1, 80},
        {kAcLineOffline, 2, 10},
        {kAcLineOffline, 2, 10}};
    int power = (options >> 2) & 3;

    headless::State& shell = headless::Shell();
    shell.firmware = Image();
    shell.firmwareSize = FW_IMAGE_SIZE;
    headless::RecordFirmwareDigest();
    shell.firmwareIsTestImage = (options & 2) != 0;
    shell.power = kPower[power];
    shell.powerQueryFails = power == 3;
    g_mustNotFlash = shell.firmwareIsTestImage || power == 2;
    if (imageKind == 0)
        shell.firmwareLookup = kFirmwareNotFound;
    if (imageKind == 1)
        shell.firmwareLookup = kFirmwareNotLoaded;
    if (imageKind == 2)
        shell.firmwareSize = FW_IMAGE_SIZE - 1;
    if (imageKind == 3)
        shell.firmwareSize = FW_IMAGE_SIZE + 1;
    if (imageKind == 5) {
        shell.firmwareDigest[kImageDigestSize / 2] ^= 0x01;
        g_mustNotFlash = true;
    }
    shell.onBox = [](const headless::Box& box) {
        if (box.caption != "ERROR")
            fuzzdrive::AttemptOver();
    };

    InitDriveList();
    CheckList();
    for (int attempt = 0; attempt < attempts && shell.closeRequests == 0; ++attempt) {
        ShellListSelect(selection < kMaxDrives ? selection : -1);
        size_t boxesBefore = shell.boxes.size();
        shell.pauses.clear();
        shell.positions.clear();
        fuzzdrive::AttemptStarts();
        DialogCommand(IDC_START);
        if (std::getenv("UPDATER_FUZZ_VERBOSE") != nullptr) {
            // What an input does, for a person replaying it.
            for (size_t i = boxesBefore; i < shell.boxes.size(); ++i) {
                std::printf("attempt %d: [%s] %s\n", attempt + 1, shell.boxes[i].caption.c_str(),
                            shell.boxes[i].text.c_str());
            }
            std::printf("attempt %d: %llu device calls, %llu ms\n", attempt + 1,
                        (unsigned long long)fuzzdrive::Calls(), (unsigned long long)shell.nowMs);
        }
        CheckAttempt(boxesBefore);
    }
    return 0;
}

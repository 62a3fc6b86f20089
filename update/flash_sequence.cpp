#include <cstring>

#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update_internal.h"

constexpr int kTrayTries = 5;
constexpr uint32_t kTrayRetryMs = 1000;

// A flash cut short by the battery running out can leave the drive without working
// firmware. Only a computer known to run on a battery below this charge is refused.
constexpr uint8_t kMinBatteryPercent = 25;

static bool PowerIsEnough() {
    PowerStatus power;
    if (!ShellPowerStatus(&power)) {
        ShellDebugOutput("\n FlashSelectedDrive: The power status is unknown\n");
        return true;
    }
    if (power.acLine != kAcLineOffline)
        return true;
    bool noBattery = power.batteryFlag != kPowerUnknown &&
                     (power.batteryFlag & kBatteryFlagNoSystemBattery) != 0;
    if (noBattery || power.batteryPercent == kPowerUnknown)
        return true;
    return power.batteryPercent >= kMinBatteryPercent;
}

bool FlashSelectedDrive(const uint8_t* inquiry, AttemptStop* stop) {
    const uint8_t* image = nullptr;
    uint32_t size = 0;
    FirmwareLookup found = ShellFirmwareImage(&image, &size);
    if (found == kFirmwareNotFound)
        return Stopped(stop, kMessageImageNotFound);
    if (found != kFirmwareFound || image == nullptr) {
        return Stopped(stop, kMessageImageNotLoaded);
    }
    if (size != FW_IMAGE_SIZE)
        return Stopped(stop, kMessageWrongImageSize);
    // A program damaged on its way (a download, a disk) would send the damage into the
    // drive: the image must be the one the build recorded before anything changes it.
    // A damaged image is told as one that could not be loaded.
    if (!FirmwareImageIsIntact(image, size))
        return Stopped(stop, kMessageImageNotLoaded);

    // Nothing below may reach a drive with a generated test image, or on a battery
    // that may run out before the drive has written its firmware.
    if (!ShellFirmwareMayFlash(inquiry))
        return Stopped(stop, kMessageTestImage);
    if (!PowerIsEnough()) {
        return Stopped(stop, kMessageLowPower);
    }

    ShellStage(kStageDriveChanging);
    ControlMediaNotification(SelectedDrive, kMediaNotificationOff);
    KeepSystemAwake();

    ShellStage(kStageTrayOpening);
    if (!StartStopUnit(kTrayOpen))
        return Stopped(stop, kMessageFailureTrayOpen);

    // The drive reports the open tray when it is ready; a drive that never says
    // so is sent the prepare command after the last try all the same. A try that
    // does not reach the drive ends the wait: the prepare then tells whether the
    // drive is there, with one box instead of one per try.
    for (int tries = 0; tries < kTrayTries; ++tries) {
        TestUnitReady();
        if (SenseIsReadyToFlash(LastSense) || !LastCommandReachedDrive())
            break;
        ShellSleep(kTrayRetryMs);
    }

    ShellStage(kStagePreparing);
    if (!PrepareDownload())
        return Stopped(stop, kMessageFailurePrepare);

    uint8_t raw[FW_CHUNK_SIZE + kBufferAlignment];
    uint8_t* FWData = AlignForDevice(raw);
    for (int32_t offset = 0; offset < (int32_t)FW_IMAGE_SIZE; offset += FW_CHUNK_SIZE) {
        memcpy(FWData, image + offset, FW_CHUNK_SIZE);
        if (!WriteDriveBuffer(BUFFER_MODE_DATA, 0, (uint32_t)offset, FW_CHUNK_SIZE, FWData)) {
            return Stopped(stop, kMessageFailureChunk);
        }
        ShellStage(kStageChunkSent, (uint32_t)offset / FW_CHUNK_SIZE + 1,
                   FW_IMAGE_SIZE / FW_CHUNK_SIZE);
    }

    // A commit whose answer was lost may have been carried out all the same: the drive
    // is then writing, and telling the user to try again would send commands into the
    // write. One TEST UNIT READY tells: a drive that reports its write or its reset
    // took the commit and is followed as after a good answer.
    bool answered = false;
    ShellStage(kStageCommitting);
    if (!CommitDownload()) {
        TestUnitReady();
        if (!SenseIsFlashInProgress(LastSense) && !SenseIsDriveReset(LastSense))
            return Stopped(stop, kMessageFailureCommit);
        answered = true;
    }
    ShellStage(kStageWriting);

    if (!FollowDriveUntilReset(answered))
        return Stopped(stop, kMessageFailureFollow);

    ShellStage(kStageTrayClosing);
    StartStopUnit(kTrayClose);
    if (!ConfirmNewFirmware())
        return Stopped(stop, kMessageFailureConfirm);
    return true;
}

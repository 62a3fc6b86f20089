#include "drive/drive.h"
#include "platform/shell.h"
#include "update/update.h"
#include "update/update_internal.h"

void StartAttempt(uint32_t (*worker)(void*)) {
    if (!BeginAttempt())
        return;
    ShellEnableButtons(false);
    if (!ShellStartWorker(worker)) {
        FinishAttempt();
        ShowMessage(kMessageNotStarted);
        ShellEnableButtons(true);
    }
}

void StartUpdate() {
    StartAttempt(UpdateThread);
}

// Shows how an attempt stopped, then ends it like every early stop.
static void StopAttempt(const AttemptStop& stop) {
    ShowMessage(stop.id);
    EndUpdate();
}

bool CheckSelectedDrive() {
    AttemptStop stop;
    uint8_t inquiry[kFlashInquiryLength];
    if (QualifySelectedDrive(inquiry, &stop))
        return true;
    StopAttempt(stop);
    return false;
}

uint32_t UpdateThread(void*) {
    AttemptStop stop;
    uint8_t inquiry[kFlashInquiryLength];
    if (!QualifySelectedDrive(inquiry, &stop) || !FlashSelectedDrive(inquiry, &stop)) {
        StopAttempt(stop);
        return 0;
    }
    ShowMessage(kMessageUpdated);
    ControlMediaNotification(SelectedDrive, kMediaNotificationOn);
    BeginFinalClose();
    FinishAttempt();
    ShellEnableButtons(true);
    ShellCloseDialog();
    return 0;
}

void EndUpdate() {
    ControlMediaNotification(SelectedDrive, kMediaNotificationOn);
    // The attempt may have stopped because the drive went away; if it comes back,
    // START again must reach it through a new handle, not the dead one.
    ReleaseFailedDriveHandles();
    FinishAttempt();
    ShellEnableButtons(true);
}

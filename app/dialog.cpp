#include "app/dialog.h"
#include "platform/shell.h"
#include "update/update.h"

bool ProgramMayStart() {
    // Two copies flashing one drive would interleave their chunks; even naming the
    // drives sends an INQUIRY into the other copy's write.
    if (ShellTakeProgramLock())
        return true;
    ShowMessage(kMessageAnotherCopy);
    return false;
}

void DialogCommand(int controlId) {
    if (controlId == IDC_START) {
        StartUpdate();
    } else if (controlId == IDC_EXIT) {
        ShellCloseDialog();
    }
}

bool DialogMayClose() {
    return !UpdateInProgress();
}

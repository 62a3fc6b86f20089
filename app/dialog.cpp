#include "app/dialog.h"
#include "platform/shell.h"
#include "update/update.h"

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

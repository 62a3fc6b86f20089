// The Windows shell's link to the main dialog, set by the dialog procedure.
#pragma once
#include <windows.h>

// The main dialog window while it exists (nullptr before it opens and after it
// is destroyed). Message boxes are owned by it; the list, the progress bar and
// the buttons are its controls.
void ShellSetDialogWindow(HWND dialog);

// Names that a screen reader announces for the dialog's controls: the buttons'
// captions are spaced letters ("S T A R T"), which a reader spells out, and the
// drive list and the progress bar carry no text of their own.
#pragma once
#include <windows.h>

// Gives START, EXIT, the drive list and the progress bar their names through the
// system's annotation service, on the dialog's thread, once the dialog is built.
// When COM, the service or any of its calls is not available the dialog stays as
// it is, and nothing is shown.
void AccessibleNamesSet(HWND dialog);

// Takes the names away again and lets go of the service and of COM; called as the
// dialog is destroyed, while its controls still exist.
void AccessibleNamesClear();

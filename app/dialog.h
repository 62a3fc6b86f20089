// What the main dialog does, apart from the window plumbing that the Windows
// dialog procedure carries: building the drive list and answering commands.
#pragma once
#include <cstdint>

// Dialog and control ids.
constexpr int IDD_UPDATER = 101;
constexpr int IDC_DRIVE_LIST = 1001;
constexpr int IDC_PROGRESS = 1009;
constexpr int IDC_START = 1014;
constexpr int IDC_EXIT = 1015;

// Number of list entries that name a target drive.
extern uint8_t TargetCount;

// Fills the drive list when the dialog opens (and lets START begin attempts).
void InitDriveList();

// WM_COMMAND from a control: START runs an update, EXIT closes the dialog,
// every other id (the list's notifications, Escape's cancel) does nothing.
void DialogCommand(int controlId);

// Asked on every close request (title-bar close, Alt+F4, session end):
// false while an update attempt runs, so a drive is never left half-written.
bool DialogMayClose();

// Ids of the program's dialog, controls and resources. The resource script builds
// them (app/updater.rc) and the Windows shell addresses them: the shell half of the
// seam is what drives the dialog's controls, so the ids are part of its interface
// and live beside it. Plain #defines, so that the resource compiler reads them too.
#pragma once

#define IDD_UPDATER 101
#define IDB_LOGO 107
// The logo drawn for 150 % and 200 % display scales (res/make_artwork.py).
#define IDB_LOGO_150 150
#define IDB_LOGO_200 200
#define IDI_APP 108
#define IDR_FIRMWARE 109
// The SHA-256 of resource 109 as the build recorded it: 32 raw bytes.
#define IDR_FIRMWARE_SHA256 110

#define IDC_DRIVE_LIST 1001
#define IDC_PROGRESS 1009
#define IDC_START 1014
#define IDC_EXIT 1015
#define IDC_LOGO -1

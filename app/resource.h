// Resource and control ids, shared by the resource script (updater.rc) and the
// Windows shell. The dialog logic has the same control ids in app/dialog.h;
// app/resource_check.cpp makes sure the two agree.
#pragma once

#define IDD_UPDATER 101
#define IDB_LOGO 107
#define IDI_APP 108
#define IDR_FIRMWARE 109

#define IDC_DRIVE_LIST 1001
#define IDC_PROGRESS 1009
#define IDC_START 1014
#define IDC_EXIT 1015
#define IDC_LOGO -1

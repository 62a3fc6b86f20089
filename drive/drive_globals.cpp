#include "drive/drive.h"

char DriveTable[kMaxDrives];
DriveIndex SelectedDrive;
SenseRecord LastSense;
uint8_t TargetCount;

// 21 characters: the vendor field "VORN" padded to eight, then the product's start.
const char TargetIdString[] = "VORN    KR-52T7Q-X   ";
static_assert(sizeof(TargetIdString) == 22, "TargetIdString is 21 characters");

// What the drive tells the host about itself over USB: one mass-storage interface,
// Bulk-Only Transport of SCSI commands, a bulk-in and a bulk-out endpoint, at full
// and at high speed.
#ifndef TESTS_KERNEL_USBDRIVE_FFS_DESCRIPTORS_H
#define TESTS_KERNEL_USBDRIVE_FFS_DESCRIPTORS_H

// The endpoint files FunctionFS makes for them, in the order of the descriptors.
#define FFS_BULK_IN_FILE "ep1"
#define FFS_BULK_OUT_FILE "ep2"

// Writes the descriptors and the strings to FunctionFS's ep0; 0, or -1 with errno.
int WriteFfsDescriptors(int ep0);

#endif

// The drive's USB descriptors for FunctionFS (ffs_descriptors.h).
#include "tests/kernel/usbdrive/ffs_descriptors.h"

#include <endian.h>
#include <linux/usb/ch9.h>
#include <stdint.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

// Mass storage, SCSI transparent command set, Bulk-Only Transport.
enum { kClassMassStorage = 0x08, kSubclassScsi = 0x06, kProtocolBulkOnly = 0x50 };

// Packed, so the three descriptors lie back to back as the byte stream FunctionFS parses: 9 + 7 +
// 7 = 23 bytes, with no padding between them.
struct Interface {
    struct usb_interface_descriptor interface;
    // The no_audio form is the 7-byte endpoint descriptor; the plain struct carries two more audio
    // bytes. The order counts: in comes first and so becomes ep1, out becomes ep2, as the file
    // names in the header expect.
    struct usb_endpoint_descriptor_no_audio in, out;
} __attribute__((packed));

// Both speeds share everything but the bulk packet size, so the caller passes only that: 64 for
// full speed, 512 for high speed.
static struct Interface InterfaceAt(uint16_t maxPacket) {
    struct Interface d = {
        .interface =
            {
                .bLength = sizeof d.interface,
                .bDescriptorType = USB_DT_INTERFACE,
                .bNumEndpoints = 2,
                .bInterfaceClass = kClassMassStorage,
                .bInterfaceSubClass = kSubclassScsi,
                .bInterfaceProtocol = kProtocolBulkOnly,
                .iInterface = 1,
            },
        .in =
            {
                .bLength = sizeof d.in,
                .bDescriptorType = USB_DT_ENDPOINT,
                .bEndpointAddress = 1 | USB_DIR_IN,
                .bmAttributes = USB_ENDPOINT_XFER_BULK,
                .wMaxPacketSize = htole16(maxPacket),
            },
        .out =
            {
                .bLength = sizeof d.out,
                .bDescriptorType = USB_DT_ENDPOINT,
                .bEndpointAddress = 2 | USB_DIR_OUT,
                .bmAttributes = USB_ENDPOINT_XFER_BULK,
                .wMaxPacketSize = htole16(maxPacket),
            },
    };
    return d;
}

#define INTERFACE_NAME "KR-52T7Q-X"

// Must run before the endpoint files are opened, since FunctionFS makes them only once it has
// accepted both blocks, descriptors first and strings second.
int WriteFfsDescriptors(int ep0) {
    struct {
        struct usb_functionfs_descs_head_v2 header;
        // These count descriptors, not bytes or structs: one interface and two endpoints make 3
        // for each speed. Counts and sets both go full speed first, then high speed.
        uint32_t fsCount, hsCount;
        struct Interface fs, hs;
    } __attribute__((packed)) descriptors = {
        .header =
            {
                .magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2),
                .length = htole32(sizeof descriptors),
                .flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC),
            },
        .fsCount = htole32(3),
        .hsCount = htole32(3),
        .fs = InterfaceAt(64),
        .hs = InterfaceAt(512),
    };
    struct {
        struct usb_functionfs_strings_head header;
        uint16_t language;
        // The array's size includes the terminating NUL, which FunctionFS needs to find the end of
        // the string: 10 characters take 11 bytes.
        char name[sizeof INTERFACE_NAME];
    } __attribute__((packed)) strings = {
        .header =
            {
                .magic = htole32(FUNCTIONFS_STRINGS_MAGIC),
                .length = htole32(sizeof strings),
                .str_count = htole32(1),
                .lang_count = htole32(1),
            },
        .language = htole16(0x0409),  // English (United States)
        .name = INTERFACE_NAME,
    };
    // Each block has to go in a single write, because FunctionFS checks the length in the header
    // against the size of that write. A short count is therefore a failure too, not something to
    // continue from.
    if (write(ep0, &descriptors, sizeof descriptors) != (ssize_t)sizeof descriptors)
        return -1;
    if (write(ep0, &strings, sizeof strings) != (ssize_t)sizeof strings)
        return -1;
    return 0;
}

#include <cstring>

#include "drive/protocol.h"
#include "update/update.h"
#include "update/update_internal.h"

namespace {

bool CodeIs(const uint8_t* code, const char* family) {
    char tmp[4];
    memcpy(tmp, code, 3);
    tmp[3] = 0;
    return strcmp(tmp, family) == 0;
}

}  // namespace

// The first character of the revision is "E" on current firmware.
bool RevisionNamesCurrentFirmware(const uint8_t* revision) {
    return revision[0] == 'E';
}

bool RevisionIsCurrent(const uint8_t* inquiry) {
    return RevisionNamesCurrentFirmware(inquiry + INQUIRY_REVISION_OFFSET);
}

// The family code: three characters in the identification block.
bool FamilyCodeIs(const uint8_t* block, const char* family) {
    return CodeIs(block + ID_BLOCK_FAMILY_OFFSET, family);
}

FirmwareFamily FamilyOfCode(const uint8_t* code) {
    if (CodeIs(code, kCurrentFamily))
        return kFamilyCurrent;
    if (CodeIs(code, kOldFamily))
        return kFamilyNeedsUpdate;
    return kFamilyOther;
}

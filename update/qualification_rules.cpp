#include <cstring>

#include "drive/protocol.h"
#include "update/update_internal.h"

// The first character of the revision is "E" on current firmware.
bool RevisionIsCurrent(const uint8_t* inquiry) {
    return inquiry[INQUIRY_REVISION_OFFSET] == 'E';
}

// The family code: three characters in the identification block.
bool FamilyCodeIs(const uint8_t* block, const char* family) {
    char tmp[4];
    memcpy(tmp, block + ID_BLOCK_FAMILY_OFFSET, 3);
    tmp[3] = 0;
    return strcmp(tmp, family) == 0;
}

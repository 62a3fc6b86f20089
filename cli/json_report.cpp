#include "cli/json_report.h"

#include <cstdio>
#include <cstring>

#include "cli/attempt_record.h"
#include "cli/console/console.h"
#include "cli/console/json_writer.h"
#include "cli/program.h"
#include "drive/drive.h"
#include "update/update.h"

namespace {

constexpr size_t kDevice = 288;  // as the commands keep a device name
constexpr size_t kIdentity = 28;
constexpr size_t kFamily = kFamilyBytes;

struct ReportDrive {
    char device[kDevice];
    char identity[kIdentity + 1];
    bool target;
    bool familyRead;
    char family[kFamily];
    const char* state;
};

ReportDrive g_drives[kMaxDrives];
int g_driveCount = 0;

// The whole document fits whatever the drives say: eight drives with the longest
// device names and every byte escaped, and the longest message.
constexpr size_t kDriveRoom =
    JsonStringRoom(kDevice) + JsonStringRoom(kIdentity) + JsonStringRoom(kFamily) + 160;
constexpr size_t kDocument = kMaxDrives * kDriveRoom + JsonStringRoom(640) + 1024;
char g_document[kDocument];

const char* StateOfFamily(const uint8_t* family) {
    switch (FamilyOfCode(family)) {
        case kFamilyCurrent:
            return "current";
        case kFamilyNeedsUpdate:
            return "needs-update";
        case kFamilyOther:
            break;
    }
    return "other-family";
}

bool Is(const char* name, const char* expected) {
    return strcmp(name, expected) == 0;
}

// The length of bytes without the blanks at their end.
size_t Trimmed(const uint8_t* bytes, size_t length) {
    while (length > 0 && bytes[length - 1] == ' ') --length;
    return length;
}

// The field of the 28 naming characters at offset, blanks at its end left off.
void Field(JsonWriter* json, const char* key, const char* identity, size_t offset, size_t width) {
    size_t length = strlen(identity);
    size_t start = offset < length ? offset : length;
    size_t end = offset + width < length ? offset + width : length;
    while (end > start && identity[end - 1] == ' ') --end;
    JsonBytes(json, key, identity + start, end - start);
}

void WriteDrive(JsonWriter* json, const ReportDrive& drive) {
    JsonBeginObject(json, nullptr);
    JsonString(json, "device", drive.device);
    Field(json, "vendor", drive.identity, 0, 8);
    Field(json, "product", drive.identity, 8, 16);
    Field(json, "revision", drive.identity, 24, 4);
    JsonBool(json, "target", drive.target);
    if (drive.familyRead) {
        JsonBytes(json, "family", drive.family, kFamily);
    } else {
        JsonNull(json, "family");
    }
    JsonString(json, "state", drive.state);
    JsonEndObject(json);
}

// The update's result and its failure number, from the exit code and the message.
void WriteResult(JsonWriter* json, int code, const char* ending) {
    int failure =
        code > kExitFailureBase && code <= kExitFailureBase + 7 ? code - kExitFailureBase : 0;
    const char* result = "refused";
    if (failure > 0) {
        result = "failed";
    } else if (Is(ending, MessageIdName(kMessageUpdated))) {
        result = "updated";
    } else if (Is(ending, MessageIdName(kMessageUpToDate))) {
        result = "current";
    } else if (Is(ending, MessageIdName(kMessageNoChangeNeeded))) {
        result = "no-change";
    }
    JsonString(json, "result", result);
    if (failure > 0) {
        JsonInt(json, "failure", failure);
    } else {
        JsonNull(json, "failure");
    }
    // What the drive ran before the flash and runs after it, once it has been asked
    // after its reset (updated, or "#7." with what it said instead).
    uint8_t before[kRevisionBytes], after[kRevisionBytes];
    if (FirmwareRevisionBytes(before, after)) {
        JsonBytes(json, "firmware_before", before, Trimmed(before, kRevisionBytes));
        JsonBytes(json, "firmware_after", after, Trimmed(after, kRevisionBytes));
    } else {
        JsonNull(json, "firmware_before");
        JsonNull(json, "firmware_after");
    }
}

// The document; without whole, its drives are left out (a last resort that cannot
// be needed by the sizes above, so that a cut document is never written).
void WriteDocument(JsonWriter* json, const char* command, int code, bool whole) {
    JsonStart(json, g_document, sizeof(g_document));
    JsonBeginObject(json, nullptr);
    JsonString(json, "program", kProgramName);
    JsonString(json, "version", kProgramVersion);
    JsonString(json, "system", kProgramSystem);
    JsonString(json, "command", command);
    JsonInt(json, "exit_code", code);
    JsonString(json, "exit_meaning", ExitCodeMeaning(code));
    const char* ending = ConsoleOutcomeName();
    if (ending[0] != '\0') {
        JsonBeginObject(json, "message");
        JsonString(json, "id", ending);
        JsonString(json, "text", ConsoleOutcomeText());
        JsonEndObject(json);
    } else {
        JsonNull(json, "message");
    }
    JsonBeginArray(json, "drives");
    for (int i = 0; whole && i < g_driveCount; ++i) WriteDrive(json, g_drives[i]);
    JsonEndArray(json);
    if (command != nullptr && strcmp(command, "update") == 0)
        WriteResult(json, code, ending);
    JsonEndObject(json);
}

}  // namespace

void JsonReportReset() {
    memset(g_drives, 0, sizeof(g_drives));
    g_driveCount = 0;
}

const char* JsonAttemptState(const char* ending) {
    const AttemptRecord& record = CurrentAttemptRecord();
    if (Is(ending, MessageIdName(kMessageUpdated)))
        return "current";
    // The identification block could not be read, or the drive was lost while it
    // wrote: what it runs is not known.
    if (Is(ending, MessageIdName(kMessageFailureIdentify)) ||
        Is(ending, MessageIdName(kMessageFailureFollow)))
        return "unreachable";
    // It reset but does not say it runs the new firmware: what it said instead.
    if (Is(ending, MessageIdName(kMessageFailureConfirm)))
        return record.confirmation.blockRead ? StateOfFamily(record.confirmation.family)
                                             : "unreachable";
    if (record.qualification.inquiryRead &&
        RevisionNamesCurrentFirmware(record.qualification.inquiryRevision))
        return "current";
    if (record.qualification.blockRead)
        return StateOfFamily(record.qualification.family);
    return "unknown";
}

void JsonReportAddDrive(const char* device, const char* identity, bool target, const char* state,
                        bool withReads) {
    if (g_driveCount == kMaxDrives)
        return;
    ReportDrive& drive = g_drives[g_driveCount++];
    snprintf(drive.device, sizeof(drive.device), "%s", device);
    snprintf(drive.identity, sizeof(drive.identity), "%s", identity);
    drive.target = target;
    drive.state = state;
    const AttemptReads& reads = CurrentAttemptRecord().qualification;
    drive.familyRead = withReads && reads.blockRead;
    memcpy(drive.family, reads.family, kFamily);
}

void JsonReportWrite(const char* command, int code) {
    JsonWriter json;
    WriteDocument(&json, command, code, true);
    if (json.overflow)
        WriteDocument(&json, command, code, false);
    if (json.overflow)
        return;
    g_document[json.length] = '\n';
    ConsoleWriteDocument(g_document, json.length + 1);
}

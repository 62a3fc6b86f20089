/*
 * Appends a JSON document piece by piece to the caller's buffer, every piece going through one
 * bounds check. Begin puts the comma and the key before each value, guided by a single flag
 * instead of a stack of open levels. Nothing checks the nesting, so callers must pair each begin
 * with its end.
 */
#include "cli/console/json_writer.h"

#include <cstdio>
#include <cstring>

namespace {

// A piece goes in whole or not at all, with one byte kept for the ending zero: at size 8 and
// length 5, two bytes fit and three do not. Once overflow is set, later pieces are dropped too,
// even short ones, so the text stays an unbroken beginning of the document.
void Put(JsonWriter* json, const char* text, size_t length) {
    if (json->overflow || json->length + length >= json->size) {
        json->overflow = true;
        return;
    }
    memcpy(json->text + json->length, text, length);
    json->length += length;
    json->text[json->length] = '\0';
}

void PutText(JsonWriter* json, const char* text) {
    Put(json, text, strlen(text));
}

void PutString(JsonWriter* json, const void* bytes, size_t length) {
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    PutText(json, "\"");
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = in[i];
        char escaped[8];
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = (char)c;
            Put(json, escaped, 2);
        } else if (c >= 0x20 && c < 0x7F) {
            escaped[0] = (char)c;
            Put(json, escaped, 1);
        } else {
            snprintf(escaped, sizeof(escaped), "\\u%04X", c);
            Put(json, escaped, 6);
        }
    }
    PutText(json, "\"");
}

// The comma before every member or element but the first, and the member's name.
void Begin(JsonWriter* json, const char* key) {
    if (!json->first)
        PutText(json, ",");
    json->first = false;
    if (key != nullptr) {
        PutString(json, key, strlen(key));
        PutText(json, ":");
    }
}

}  // namespace

void JsonStart(JsonWriter* json, char* text, size_t size) {
    json->text = text;
    json->size = size;
    json->length = 0;
    json->overflow = size == 0;
    json->first = true;
    if (size > 0)
        text[0] = '\0';
}

void JsonBeginObject(JsonWriter* json, const char* key) {
    Begin(json, key);
    PutText(json, "{");
    json->first = true;
}

void JsonEndObject(JsonWriter* json) {
    PutText(json, "}");
    // The closed object was itself a member or element of the level around it, so whatever follows
    // there needs a comma.
    json->first = false;
}

void JsonBeginArray(JsonWriter* json, const char* key) {
    Begin(json, key);
    PutText(json, "[");
    json->first = true;
}

void JsonEndArray(JsonWriter* json) {
    PutText(json, "]");
    json->first = false;
}

void JsonBytes(JsonWriter* json, const char* key, const void* bytes, size_t length) {
    Begin(json, key);
    PutString(json, bytes, length);
}

void JsonString(JsonWriter* json, const char* key, const char* text) {
    if (text == nullptr) {
        // JsonNull writes the comma and key itself, so this must return before JsonBytes would
        // write them again.
        JsonNull(json, key);
        return;
    }
    JsonBytes(json, key, text, strlen(text));
}

void JsonInt(JsonWriter* json, const char* key, int value) {
    Begin(json, key);
    char number[16];
    snprintf(number, sizeof(number), "%d", value);
    PutText(json, number);
}

void JsonBool(JsonWriter* json, const char* key, bool value) {
    Begin(json, key);
    PutText(json, value ? "true" : "false");
}

void JsonNull(JsonWriter* json, const char* key) {
    Begin(json, key);
    PutText(json, "null");
}

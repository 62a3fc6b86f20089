// A JSON document (RFC 8259) written into a fixed buffer, for the command line's
// --json. Every string is written as printable ASCII: '"' and '\' escaped, control
// bytes and bytes of 80h and above as \u00XX. A drive's name, or a device path the
// user typed, can hold any bytes; read as Latin-1 each byte is one character, so
// the document is always valid UTF-8 and the bytes come back unchanged by encoding
// the string as Latin-1.
#pragma once
#include <cstddef>

struct JsonWriter {
    char* text;
    size_t size;
    size_t length;
    bool overflow;  // something did not fit: the document is not whole
    bool first;     // no member or element yet in the innermost object or array
};

// Starts an empty document in text (size bytes, the ending zero included).
void JsonStart(JsonWriter* json, char* text, size_t size);

// key is the member's name inside an object, nullptr for an element of an array or
// the document itself.
void JsonBeginObject(JsonWriter* json, const char* key);
void JsonEndObject(JsonWriter* json);
void JsonBeginArray(JsonWriter* json, const char* key);
void JsonEndArray(JsonWriter* json);
void JsonBytes(JsonWriter* json, const char* key, const void* bytes, size_t length);
void JsonString(JsonWriter* json, const char* key, const char* text);  // nullptr: null
void JsonInt(JsonWriter* json, const char* key, int value);
void JsonBool(JsonWriter* json, const char* key, bool value);
void JsonNull(JsonWriter* json, const char* key);

// The most characters a string of length bytes takes in the document (\u00XX each).
constexpr size_t JsonStringRoom(size_t length) {
    return 6 * length + 2;
}

// What the getters' files share: the source groups a field type falls in,
// the common first steps and the reading of a text value whole.
#pragma once

#include <cstdint>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fieldget.h"

// The groups of source types the conversions are written for.
enum class GetSource {
    Bool,        // 8
    Signed,      // 16, 33, 51
    Unsigned,    // 24, 41, 59
    Money,       // 67
    Date,        // 75
    Time,        // 83
    TimeMs,      // 258
    Floating,    // 91, 103, 119
    Timestamp,   // 124, 257
    Number,      // 105
    Currency,    // 143
    BigInt,      // 231
    UBigInt,     // 239
    Text,        // 128, 144, 146, 152, 154, 160, 162, 168, 170
    Json,        // 259
    Other,
};

GetSource kvdbGetSourceOf(uint32_t type);

// A getter's record and slot, and the type that drives its conversion.
struct GetField {
    kvdbRecord* record;
    RecordFieldSlot* slot;
    uint32_t type;
    GetSource source;
};

// The common steps: access, a non-null output (else nullCode), the type
// hook: 0 and *field, or the code, stored.
int32_t kvdbGetBegin(void* handle, int32_t n, const void* out, int32_t nullCode, GetField* field);
// Stores a non-zero code as the session's last error; returns code.
int32_t kvdbGetEnd(const GetField& field, int32_t code);

// The text value read whole into a terminated block of its own (freed by
// kvdbFree), or null for an empty value: 0, 4001 or the reader's code.
int32_t kvdbGetTextBlock(RecordFieldSlot* slot, char** text);

// The stored value of a source that is not text, in the member its group
// names: word (bool and the unsigned group, date, times), sign (signed
// group and money), real (floating, timestamps), big (231, currency),
// ubig (239), number.
struct GetStored {
    uint32_t word;
    int32_t sign;
    double real;
    int64_t big;
    uint64_t ubig;
    NumberValue number;
};
// Reads it with the slot reader of the group: 0, 4019 for text, JSON and
// unknown groups, or the reader's code.
int32_t kvdbGetStoredValue(const GetField& field, GetStored* value);

// A getter of one output value: the common steps, then a text field read
// whole through fromText(field, text or null for an empty value, out), a
// JSON field's jsonCode, or the stored value of any other type through
// fromStored(field, stored, out); the code stored when it is not 0.
template <typename T, typename FromText, typename FromStored>
int32_t kvdbGetValue(void* handle, int32_t n, T* out, int32_t nullCode, int32_t jsonCode, FromText fromText,
                     FromStored fromStored)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, nullCode, &f); code != KVDBRET_OK)
        return code;
    int32_t code = KVDBRET_OK;
    if (f.source == GetSource::Text) {
        char* text = nullptr;
        code = kvdbGetTextBlock(f.slot, &text);
        if (code == KVDBRET_OK)
            code = fromText(f, static_cast<const char*>(text), out);
        kvdbFree(text);
    } else if (f.source == GetSource::Json) {
        code = jsonCode;
    } else {
        GetStored v{};
        code = kvdbGetStoredValue(f, &v);
        if (code == KVDBRET_OK)
            code = fromStored(f, v, out);
    }
    return kvdbGetEnd(f, code);
}

// The stored value of the floating, timestamp, decimal, currency and 64-bit
// sources as a double: 0, a value routine's code, or 4019 for the others.
int32_t kvdbGetWideAsFloat(const GetField& field, const GetStored& value, double* out);
// The same as a signed 32-bit integer (the value routines' range checks;
// the decimal one held at the range ends).
int32_t kvdbGetWideAsLong(const GetField& field, const GetStored& value, int32_t* out);

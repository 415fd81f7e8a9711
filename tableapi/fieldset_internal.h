// What the setters share: the field's kind of target, the common steps
// before and after a conversion, and the writers by kind.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "tableapi/record.h"
#include "tableapi/table.h"

// The groups a setter dispatches on.
enum class SetKind {
    Bool,        // 8
    Signed,      // 16, 33, 51
    Unsigned,    // 24, 41, 59
    Money,       // 67
    Date,        // 75
    Time,        // 83
    TimeMs,      // 258
    Float,       // 91, 103, 119
    Stamp,       // 124, 257
    Number,      // 105
    Currency,    // 143
    BigInt,      // 231
    UBigInt,     // 239
    FixedText,   // 128, 144, 152, 160, 168
    VarText,     // 146, 154, 162, 170
    Json,        // 259
    Other,
};

SetKind kvdbSetKindOf(uint32_t type);

// The field a setter writes: its record, table, slot and the type that
// drives the conversion (the type hook's when the field has one).
struct FieldSetTarget {
    kvdbRecord* record;
    kvdbTable* table;
    RecordFieldSlot* slot;
    uint32_t type;
    SetKind kind;
};

// The steps before the conversion: the record, its open table, the layout,
// the slot (4017 for a negative number), then nullCode when the value is
// null; 0 and *target, else the code (stored).
int32_t kvdbFieldSetBegin(void* handle, int32_t n, const void* value, int32_t nullCode,
                          FieldSetTarget* target);
// The step after: on 0 the record and slot are marked changed and the field
// not null; a failure is stored and nothing marked. Returns code.
int32_t kvdbFieldSetEnd(const FieldSetTarget& target, int32_t code);

// Writers by kind.
// A 32-bit value: the bool writer for KV_BOOL, else the writer of the
// field's signedness; 4025 for other kinds.
int32_t kvdbFieldPut32(const FieldSetTarget& target, uint32_t bits);
// Text bytes into a fixed (the table's pad and delimiter bytes, cut when
// truncate) or variable text field; 4025 for other kinds.
int32_t kvdbFieldPutText(const FieldSetTarget& target, const char* bytes, int32_t length,
                         bool truncate);
// A zero-terminated text as kvdbFieldPutText (never cut).
int32_t kvdbFieldPutWholeText(const FieldSetTarget& target, const char* text);
// A 32-bit integer source, signed or unsigned, into every kind but text:
// KV_BOOL its being non-zero, the 32-bit kinds its bits, floating and
// timestamps its value as a double, KV_NUMBER and KV_CURRENCY the value as
// a signed 32-bit integer, 231 and 239 the value widened; 4019 KV_JSON,
// 4025 the others.
int32_t kvdbFieldPutInteger(const FieldSetTarget& target, uint32_t bits, bool isSigned);
// A double into floating and timestamps, KV_NUMBER, KV_CURRENCY and 231;
// 4025 for the others.
int32_t kvdbFieldPutDouble(const FieldSetTarget& target, double value);
// 1 for the 8- and 16-bit integer types (16, 24, 33, 41), which take no
// date, time, timestamp or (but 33) money.
bool kvdbSetIsNarrow(uint32_t type);

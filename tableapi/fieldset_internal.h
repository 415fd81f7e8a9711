// What the setters share: the common steps before and after a conversion
// and the writers by source group of the field.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "tableapi/fieldget_internal.h"
#include "tableapi/record.h"
#include "tableapi/table.h"

// 1 for the fixed texts 128, 144, 152, 160, 168; the variable ones are
// 146, 154, 162, 170. (The setters dispatch on the getters' source groups.)
bool kvdbSetIsFixedText(uint32_t type);

// The field a setter writes: its record, table, slot and the type that
// drives the conversion (the type hook's when the field has one).
struct FieldSetTarget {
    kvdbRecord* record;
    kvdbTable* table;
    RecordFieldSlot* slot;
    uint32_t type;
    GetSource kind;
};

// The steps before the conversion: the record, its open table, the layout,
// the slot (4017 for a negative number), then nullCode when the value is
// null; 0 and *target, else the code (stored).
int32_t kvdbFieldSetBegin(void* handle, int32_t n, const void* value, int32_t nullCode,
                          FieldSetTarget* target);
// The step after: on 0 the record and slot are marked changed and the field
// not null; a failure is stored and nothing marked. Returns code.
int32_t kvdbFieldSetEnd(const FieldSetTarget& target, int32_t code);

// A whole setter: the steps before, put(target) for the conversion and
// the write, the step after.
template <typename Put>
int32_t kvdbFieldSet(void* handle, int32_t n, const void* value, int32_t nullCode, Put put)
{
    FieldSetTarget target{};
    if (int32_t code = kvdbFieldSetBegin(handle, n, value, nullCode, &target); code != 0)
        return code;
    return kvdbFieldSetEnd(target, put(target));
}

// Writers by group.
// A 32-bit value: the bool writer for KV_BOOL, else the writer of the
// field's signedness; 4025 for other groups.
int32_t kvdbFieldPut32(const FieldSetTarget& target, uint32_t bits);
// Text bytes into a fixed (the table's pad and delimiter bytes, cut when
// truncate) or variable text field; 4025 for other groups.
int32_t kvdbFieldPutText(const FieldSetTarget& target, const char* bytes, int32_t length,
                         bool truncate);
// A zero-terminated text as kvdbFieldPutText (never cut).
int32_t kvdbFieldPutWholeText(const FieldSetTarget& target, const char* text);
// A 32-bit integer source, signed or unsigned, into every group but text:
// KV_BOOL its being non-zero, the 32-bit groups its bits, floating and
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

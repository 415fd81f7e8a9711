// Typed readers and writers of one field value through its record slot.
//
// Values lie little-endian and unaligned. A prefixed text keeps its length
// in 1, 2 or 4 bytes before the value (the fixed forms count the prefix in
// their defined length); a KV_STRING value is followed by the table's
// terminator and its current length counts it; a KV_ARRAY or KV_2STRING of
// option 2 holds the counted form: a u32 count n, then n bytes. A field
// with the virtual marker has no bytes in the image: its read and write
// hooks answer for it. These calls do no conversion and touch neither the
// record's changed flags nor the null bits; only the variable text writer
// stores its failure in the session. The length prefixes of variable
// values in the image are written by the record's repack, not here.
//
// Codes: 0; 4019 a type the call does not handle; 4142 / 4143 a virtual
// field without read / write hook; 4043 a text too long (or a negative
// length, or a field too short for its prefix or count); 4052 the text
// reader cut the value; 4001 no block for a longer variable value; 4042 a
// KV_STRING value holding its terminator; 4108 a fixed slot without a place
// in the image. A hook's code is returned unchanged.
#pragma once

#include <cstdint>

#include "expr/number.h"
#include "tableapi/fields.h"
#include "tableapi/record.h"

// The value form named to a field's read and write hooks.
enum HookSelector : int32_t {
    kvdbHookBool = 1,
    kvdbHookSigned = 2,
    kvdbHookUnsigned = 3,
    kvdbHookFloat = 4,
    kvdbHookGetString = 5,
    kvdbHookPutString = 6,
    kvdbHookPutVarString = 7,
    kvdbHookBigInt = 8,
    kvdbHookUBigInt = 9,
    kvdbHookCurrency = 10,
    kvdbHookNumber = 11,
};

struct PutStringRequest {
    const uint8_t* bytes;
    int32_t length;
    uint32_t padByte;
    uint32_t endByte;
    uint8_t truncate;
};

struct PutVarStringRequest {
    const uint8_t* bytes;
    int32_t length;
    kvdbRecord* record;
};

// Type facts shared by the record layer.
// 1 for the types whose image is always their defined length.
bool kvdbSlotIsFixedSizeType(uint32_t type);
// The fixed twin of a variable text type (146 -> 144, 154 -> 152, 162 ->
// 160, 170 -> 168); other types as they are.
uint32_t kvdbSlotFixedTwin(uint32_t type);
// Width of the length prefix: 1 for 152, 154; 2 for 160, 162; 4 for 168,
// 170, 259; else 0.
int32_t kvdbSlotPrefixWidth(uint32_t type);
// The field's read, write, or other hook (kind), or null (hidden slots).
// Inline: every typed read and write asks it.
inline kvdbFieldHook kvdbSlotHook(const RecordFieldSlot* slot, int32_t kind)
{
    return slot->field != nullptr ? slot->field->hooks[kind] : nullptr;
}
// 1 when the slot's field carries the virtual marker.
inline bool kvdbSlotIsVirtual(const RecordFieldSlot* slot)
{
    return kvdbSlotHook(slot, FieldHookVirtual) != nullptr;
}
// 1 when the slot's field keeps the counted form (option 2 on 128 or 162).
bool kvdbSlotIsCounted(const RecordFieldSlot* slot);

// Readers: (slot, output) -> code. A slot without data (and no virtual
// marker) reads zero without asking the read hook.
int32_t kvdbSlotGetBool(RecordFieldSlot* slot, uint32_t* out);
int32_t kvdbSlotGetSigned(RecordFieldSlot* slot, int32_t* out);
int32_t kvdbSlotGetUnsigned(RecordFieldSlot* slot, uint32_t* out);
int32_t kvdbSlotGetFloat(RecordFieldSlot* slot, double* out);
int32_t kvdbSlotGetBigInt(RecordFieldSlot* slot, int64_t* out);
int32_t kvdbSlotGetUBigInt(RecordFieldSlot* slot, uint64_t* out);
int32_t kvdbSlotGetCurrency(RecordFieldSlot* slot, int64_t* out);
int32_t kvdbSlotGetNumber(RecordFieldSlot* slot, NumberValue* out);
// The text: *size in the buffer's size, out the bytes delivered (null: the
// current length + 1). With terminate a zero byte follows the bytes, always
// inside the buffer: a value (or a hook's answer) that fills it is cut and
// gives 4052. A negative size counts as 0.
int32_t kvdbSlotGetString(RecordFieldSlot* slot, uint8_t* buffer, int32_t* size, bool terminate);

// Writers: (slot, value) -> code. The integer writers keep the low bits.
int32_t kvdbSlotPutBool(RecordFieldSlot* slot, int32_t value);
int32_t kvdbSlotPutSigned(RecordFieldSlot* slot, int32_t value);
int32_t kvdbSlotPutUnsigned(RecordFieldSlot* slot, uint32_t value);
int32_t kvdbSlotPutFloat(RecordFieldSlot* slot, double value);
int32_t kvdbSlotPutBigInt(RecordFieldSlot* slot, int64_t value);
int32_t kvdbSlotPutUBigInt(RecordFieldSlot* slot, uint64_t value);
int32_t kvdbSlotPutCurrency(RecordFieldSlot* slot, int64_t value);
int32_t kvdbSlotPutNumber(RecordFieldSlot* slot, const NumberValue* value);
// Fixed texts 128, 144, 152, 160, 168: a value longer than the room gives
// 4043 unless truncate, which cuts it. 144 (and a plain 128) are filled
// with the pad byte (zero for 128) and end in the end byte (zero for 128).
int32_t kvdbSlotPutString(RecordFieldSlot* slot, const uint8_t* bytes, int32_t length,
                          uint8_t padByte, uint8_t endByte, bool truncate);
// Variable texts 146, 154, 162, 170, 259: the value in place when it does
// not grow, else in a block of the slot's own (allocated before the old
// value is let go: on 4001 the old value stays); a change of size sets the
// record's repack-needed flag. 4043 above 255 (154) or 65535 (162, also
// counted with its count), or a KV_STRING whose terminator would pass
// 2,147,483,647 bytes; 4042 a KV_STRING value holding the terminator.
int32_t kvdbSlotPutVarString(kvdbRecord* record, RecordFieldSlot* slot, const uint8_t* bytes,
                             int32_t length);

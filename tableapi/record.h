// Records: a caller's working copy of one record of one open table.
//
// The image is the stored record: the fixed part at the DODA offsets, the
// variable part packed in DODA order without gaps (a 1-, 2- or 4-byte
// length before each prefixed value, a KV_STRING value followed by the
// terminator, byte 2 of the table's record layout header). Every field is
// reached through its slot; the slots follow the DODA ($DELFLD$, $NULFLD$,
// $ROWID$ first when present), then the table's virtual fields.
//
// Invariants the record keeps (record_layout.cpp, record_repack.cpp):
// - after a successful layout or refresh every slot's place and data lie
//   inside the buffer (or data is null, or a block the slot owns), and the
//   variable slots lie one after the other from where the variable part
//   begins to the record length;
// - a failed refresh leaves every slot empty (no place, no data), so no slot
//   points into bytes the record no longer holds;
// - a failed repack leaves the old image and slots as they were.
//
// Every operation checks its handle first: not a record gives 4024 (also
// when the session's instance cannot be made current), a record whose table
// was freed 4013, an operation that needs the table open 4012. Failures are
// stored as the session's last error. Getters answer 0 (or -1 where said)
// instead of an error.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

struct kvdbField;

// Record field slot numbers of the hidden fields.
constexpr int32_t KVDB_SLOT_DELFLD = -1;
constexpr int32_t KVDB_SLOT_NULFLD = -2;
constexpr int32_t KVDB_SLOT_ROWID = -3;

// Current index values beyond the user indexes.
constexpr int32_t KVDB_INDEX_RECBYT = 10000;
constexpr int32_t KVDB_INDEX_ROWID = 10001;
constexpr int32_t KVDB_INDEX_NONE = 10002;
constexpr int32_t KVDB_INDEX_PARTITION = 10003;

struct RecordFieldSlot {
    int32_t fieldNumber;              // the field's number; -1, -2, -3 hidden
    int32_t storedNumber;             // place among the stored fields: its null bit; -1 else
    kvdbField* field;                 // null for hidden fields
    uint32_t type;                    // a variable type in the fixed part is its fixed twin
    uint8_t* place;                   // first byte in the image (its prefix when it has one)
    uint8_t* data;                    // first byte of the value; null empty; may be owned
    int32_t definedLength;
    int32_t currentLength;            // a KV_STRING counts its terminator
    uint32_t ownsData;                // data is a block of the slot's own
    int32_t offset;                   // position in the image; -1 virtual
    uint32_t changed;
    uint32_t keyField;                // some index segment uses the field
    kvdbRecord* record;               // null for hidden slots
};

// ---- the object (record_object.cpp) ----

// A new record on the table the handle leads to, entered in its record
// list; null with the code stored: 4013 no table, 4001, 4025 a virtual kind
// other than 0 and 0x10000, the view filter's code.
kvdbRecord* kvdbRecordAlloc(void* handle);
// Frees the record and all it holds; silent on a bad handle. A record whose
// table was freed touches no table.
void kvdbRecordFree(void* handle);
// Back to the state after allocation: 0, 4024, the kind-3 callback's result
// or a step's code. A record whose table was freed touches no table.
int32_t kvdbRecordReset(void* handle);
// Resets every record of the table: 0 or the first failure (stored on the
// record and the table); 4013 not a table, 4024 an entry not a record.
int32_t kvdbTableResetRecords(void* handle);
// Sets a virtual table's view filter again on each record: 0 or the first
// failure; 4013 not a table.
int32_t kvdbTableRefilterRecords(void* handle);
// The record (kind check and instance switch), or null.
kvdbRecord* kvdbRecordCheck(void* handle);
// The record with its table: 0; 4024, 4013, and 4012 when open is asked for
// and the table is not open. Nothing is stored.
int32_t kvdbRecordResolve(void* handle, bool needOpen, kvdbRecord** out);
// The callbacks of a record are on when its table is of kind 4 and its open
// mode does not hold both 0x20 and 0x100.
bool kvdbRecordCallbacksOn(const kvdbRecord* record);
// Runs record callback kind (0..9) when the callbacks are on: its result,
// else 0.
int32_t kvdbRecordRunCallback(kvdbRecord* record, int32_t kind);

// Small accessors. Flags and lengths are 0 for a bad handle.
uint32_t kvdbRecordIsNew(void* handle);
uint32_t kvdbRecordIsChanged(void* handle);
int32_t kvdbRecordSetNew(void* handle, uint32_t value);        // 0, 4024
int32_t kvdbRecordSetChanged(void* handle, uint32_t value);    // 0, 4024
int32_t kvdbRecordGetOffset(void* handle, uint64_t* out);      // 0, 4024, 4007
int32_t kvdbRecordSetOffsetValue(void* handle, uint64_t offset);   // 0, 4024
// Position in the table's record list, or -1.
int32_t kvdbRecordGetPosition(void* handle);
// The record at that position of the table's list, or null.
kvdbRecord* kvdbTableGetRecord(void* handle, int32_t position);
// Makes the record's ISAM context current: 0, 4024, 4013, 4012 or the
// pool's code.
int32_t kvdbRecordUseContext(void* handle);
// 0; 4005 outside 0..count of the table's aux list.
int32_t kvdbRecordSetAuxPosition(void* handle, int32_t position);
uint32_t kvdbRecordGetFullTextState(void* handle);
// Clears a set full-text state (the service answers 454, which is stored):
// 0 or 454; 4024.
int32_t kvdbRecordClearFullText(void* handle);
int32_t kvdbRecordSetIdentityNotNull(void* handle);             // 0, 4024
uint32_t kvdbRecordIsIdentityNullable(void* handle);           // identity-not-null != 1

// ---- layout and refresh (record_layout.cpp) ----

// Builds the slot table when the record's stamp is not the table's: 0;
// 4024, 4013, 4012, 4001, 4025 (a DODA entry without its field, a variable
// part that would begin before slot 0, an unhandled type), 4168, 4063 a
// caller buffer that ends before the fixed slots do, 4108, the kind-2
// callback's result. A failure leaves the stamp at -1 and no slots.
int32_t kvdbRecordLayout(void* handle);
// Finds every slot's place in the current image (allocates nothing): 0;
// 4012, 4025, 4168, 4108 (a field, prefix or KV_STRING terminator beyond
// the image). On a failure every slot is left empty.
int32_t kvdbRecordRefresh(kvdbRecord* record, bool writeTerminators);
// The slot of field number n (hidden fields -1..-3), or null.
RecordFieldSlot* kvdbRecordSlot(kvdbRecord* record, int32_t n);
// Its position in the slot table, or -1.
int32_t kvdbRecordSlotIndex(kvdbRecord* record, int32_t n);
// Where the variable part of the image begins.
int32_t kvdbRecordVarStart(const kvdbRecord* record);
// The table's KV_STRING terminator: byte 2 of its record layout header; 0
// when the table or its layout is missing.
uint8_t kvdbRecordTerminator(const kvdbRecord* record);
// Records bind their slots to the fields by number: after a field is
// added, inserted, moved or deleted every record of the table lays itself
// out again (the table's layout stamp moves when it has records).
void kvdbTableFieldsEdited(kvdbTable* table);
// Record format 1, 3 or 5.
bool kvdbTableHasVarRecords(const kvdbTable* table);

// ---- repack and the image handed out (record_repack.cpp) ----

// Rebuilds the image from the slots when a variable value changed size: 0;
// 4025, 4043 a record above 2,147,483,647 bytes, 4001, 4063 a caller buffer
// too small (image, slots and the caller's bytes unchanged).
int32_t kvdbRecordRepack(kvdbRecord* record, bool exact);
// After an exact repack: the buffer / record length / buffer size; 0 (null)
// on a failure, which is stored.
uint8_t* kvdbRecordGetBuffer(void* handle);
int32_t kvdbRecordGetLength(void* handle);
int32_t kvdbRecordGetBufferSize(void* handle);
// The field's place minus the buffer start after an exact repack; 0 on a
// failure.
int32_t kvdbRecordGetFieldOffset(void* handle, int32_t n);
// After an exact repack of both: 0 when the record lengths and the bytes
// after the hidden fields are equal, else 4086; 4024, 4013, 4012 or a
// repack's code.
int32_t kvdbRecordCompare(void* a, void* b);

// ---- clear, copy, clone and images (record_clear.cpp, record_copy.cpp,
//      record_data.cpp) ----

// The empty image: 0 or the layout's, refresh's or writer's code.
int32_t kvdbRecordClear(void* handle);
// Clears field n: 0; 4017 no such field, 4025 a type not handled, a hook's
// result.
int32_t kvdbRecordClearField(void* handle, int32_t n);
// Null bit of field n (a stored field's is the bit of its place among the
// stored fields): 1 null; 0 not null, no null-flag field or beyond its bits.
uint32_t kvdbRecordIsFieldNull(void* handle, int32_t n);
// Clears the slot's null bit when the table has a null-flag field: 0.
int32_t kvdbRecordClearNullFlag(kvdbRecord* record, const RecordFieldSlot* slot);
// Sets or clears the slot's null bit (stored fields inside the bitmap only).
void kvdbRecordSetNullBit(kvdbRecord* record, const RecordFieldSlot* slot, bool null);
// Copies source into destination: 0; 4024, 4012, 4001, 4004 the two lie on
// different tables' files (a copy between tables is taken without making a
// current record of another file), the engine's code.
int32_t kvdbRecordCopy(void* source, void* destination);
// A new record on the same table with a copy of the image, context and set
// prefix; null with the code stored.
kvdbRecord* kvdbRecordClone(void* handle);
// Replaces the image by a copy of the bytes, keeping the $ROWID$ of the
// current record: 0; 4054 a caller buffer, 4004 null bytes or length below
// 1, 4108 bytes ending before the fixed slots do (nothing changed), 4001,
// 4025, a refresh's 4108.
int32_t kvdbRecordSetData(void* handle, const uint8_t* bytes, int32_t length);
// A caller's buffer (flags: low half ownership, 0 hands the buffer over to
// be freed by kvdbFree, so it must come from kvdbAllocZero; bit 16 takes it
// as it is): 0; 4004 length below 1, 4063 a buffer ending before the fixed
// slots do (nothing changed), 4108 a bit-16 buffer whose image does not
// hold its fields (the slots then empty). A null buffer returns to own
// buffers and clears.
int32_t kvdbRecordSetBuffer(void* handle, uint8_t* buffer, int32_t length, uint32_t flags);
// Record length := length, growing an own buffer (its bytes kept, the slots
// moved): 0; 4004 negative, 4063 a caller buffer too small, 4001.
int32_t kvdbRecordSetLength(void* handle, int32_t length);
// Record length := the engine's length of the current variable record, as
// kvdbRecordSetLength: 0 or the code.
int32_t kvdbRecordSyncVarLength(void* handle);

// ---- field facts (record_fields.cpp) ----

// Current length (the data-length hook answers when set); 0 when absent.
int32_t kvdbRecordGetFieldLength(void* handle, int32_t n);
// Defined length (a FieldHookLength answers when set); 0 when absent.
int32_t kvdbRecordGetFieldDefinedLength(void* handle, int32_t n);
uint8_t* kvdbRecordGetFieldData(void* handle, int32_t n);      // null when absent
uint32_t kvdbRecordGetFieldType(void* handle, int32_t n);      // 0 when absent
// The virtual marker's value as a flag (non-zero virtual).
uintptr_t kvdbRecordFieldIsVirtual(void* handle, int32_t n);
uint32_t kvdbRecordFieldHasReadHook(void* handle, int32_t n);
// For a variable-length table: k + hidden fields >= fixed slot count.
uint32_t kvdbRecordIsVariableField(void* handle, int32_t k);
// First slot whose field name equals name in any case, or -1 (4007 null
// name stored).
int32_t kvdbRecordGetFieldNumber(void* handle, const char* name);
// Resolves record, table and slot for the typed accessors, laying the
// record out first: 0; 4024, 4013, 4012, 4017 (negative number, no slot).
int32_t kvdbRecordFieldAccess(void* handle, int32_t n, kvdbRecord** record, kvdbTable** table,
                              RecordFieldSlot** slot);
// The $ROWID$ value (shorter values in a zeroed u64): 0; 4066 no $ROWID$,
// 4007 null out.
int32_t kvdbRecordGetRowid(void* handle, uint64_t* out);

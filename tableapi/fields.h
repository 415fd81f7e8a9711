// Field objects: a table's columns in its user field list (definition
// order) and, for fields without storage in the record, its virtual field
// list. Fields are numbered 0..n-1 over the user fields, then on over the
// virtual fields. Every edit of a field is kept in its change flags; a
// stored field (flags without 0x1) is only marked deleted (0x2) until an
// alter applies the change.
//
// Unless said otherwise an operation's failure is its result and is also
// stored as the last error of the handle's session (kvdbSetError); getters
// that answer a pointer or a value report only through the session.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "tableapi/handles.h"

// FieldChangeFlags
constexpr uint32_t KVDB_FIELD_NEW = 0x1;
constexpr uint32_t KVDB_FIELD_DELETED = 0x2;
constexpr uint32_t KVDB_FIELD_MOVED = 0x4;
constexpr uint32_t KVDB_FIELD_NAME = 0x10;
constexpr uint32_t KVDB_FIELD_TYPE = 0x20;
constexpr uint32_t KVDB_FIELD_LENGTH = 0x40;
constexpr uint32_t KVDB_FIELD_ATTRIBUTES = 0x80;

// Hook kinds
constexpr int32_t FieldHookType = 0;        // writes the type into *(uint32_t*)pointer
constexpr int32_t FieldHookLength = 1;      // writes the length into *(uint32_t*)pointer
constexpr int32_t FieldHookRead = 2;
constexpr int32_t FieldHookWrite = 3;
constexpr int32_t FieldHookNullState = 4;
constexpr int32_t FieldHookClear = 5;
constexpr int32_t FieldHookDataLength = 6;
constexpr int32_t FieldHookSegmentMode = 7; // may rewrite *(uint32_t*)pointer, the mode
constexpr int32_t FieldHookExtDef = 8;      // pointer: the segment
constexpr int32_t FieldHookVirtual = 9;     // the marker of a virtual field

// FieldDefaultKind
constexpr uint32_t KVDB_DEFAULT_NONE = 0;
constexpr uint32_t KVDB_DEFAULT_LITERAL = 1;
constexpr uint32_t KVDB_DEFAULT_USER = 2;
constexpr uint32_t KVDB_DEFAULT_EMPTY = 3;

// The name hash: the sum of (character upper-cased) x (its position from 0,
// a 16-bit counter); when that is 0, the first character upper-cased plus 1.
// 0 for null.
uint32_t kvdbFieldNameHash(const char* name);
// The length a field of the type keeps: 1, 2, 4, 8 or 20 for the fixed-size
// types; every other type keeps the given length.
uint32_t kvdbFieldNormalLength(uint32_t type, uint32_t length);
// 0; 4006 for a negative length; 4043 above 255 for types 152 and 154,
// above 65535 for any other type.
int32_t kvdbFieldCheckLength(uint32_t type, int64_t length);
// 1 for "$DELFLD$", "$NULFLD$", "$RECBYT$", "$ROWID$" in any case, else 0.
int32_t kvdbIsHiddenName(const char* name);

// The field a handle is or leads to, or null.
kvdbField* kvdbFieldCheck(void* handle);
// A new field with the defaults (flags 0x1, word -1, date type 1, time type
// 3, option 1; no hash yet); null with 4001 stored when memory is short.
kvdbField* kvdbFieldAlloc(kvdbTable* table, const char* name, uint32_t type, uint32_t length);
// Frees name, default value, segment list and object (null does nothing).
void kvdbFieldFree(kvdbField* field);

// The common add: 4007 null name; with the loader flag 1, 4136 for a hidden
// name and 4016 for a name in use; 4006, 4043; 4001. Null on failure.
kvdbField* kvdbFieldAdd(void* handle, const char* name, uint32_t type, int64_t length,
                        PtrArray* list);
kvdbField* kvdbAddField(void* handle, const char* name, uint32_t type, int64_t length);
// Before position 0..user count - 1 (else 4005).
kvdbField* kvdbInsertField(void* handle, int32_t position, const char* name, uint32_t type,
                           int64_t length);
// Before the user field of that name: 4014 absent, 4005 a virtual field.
kvdbField* kvdbInsertFieldBefore(void* handle, const char* before, const char* name,
                                 uint32_t type, int64_t length);
// 4141 without the table's virtual field hook; hook 9 gets the marker. The
// result code, also 0, is stored.
kvdbField* kvdbAddVirtualField(void* handle, const char* name, uint32_t type, int64_t length,
                               kvdbFieldHook marker);
// 4140 while the table has virtual fields; the result, also 0, is stored.
int32_t kvdbSetVirtualFieldHook(void* handle, kvdbCallback hook);

// Deletes every segment that uses the field, then frees a new field or
// marks a stored one; clears a matching identity field. 4013, 4005, 4014.
int32_t kvdbDeleteField(void* handle, int32_t number);
int32_t kvdbDeleteFieldByName(void* handle, const char* name);
// 4017, 4013, 4014 not in the user list, 4005; flag 0x4.
int32_t kvdbMoveField(void* field, int32_t position);

// Look-ups: user fields first, then virtual fields.
kvdbField* kvdbFieldGet(void* handle, int32_t number);
kvdbField* kvdbFieldGetByName(void* handle, const char* name);
int32_t kvdbFieldGetNbrByName(void* handle, const char* name);
// The number of the first field whose hash is 0 or equal and whose name
// equals case-insensitively; -1 when none (nothing stored).
int32_t kvdbFieldFind(kvdbTable* table, const char* name, uint32_t hash);
int32_t kvdbTableFindFieldByName(kvdbTable* table, const char* name);
int32_t kvdbFieldGetNbr(void* field);

// Properties. Getters answer null, 0 (raw length -1) when not a field.
const char* kvdbFieldGetName(void* field);
uint32_t kvdbFieldGetChangeFlags(void* field);
uint32_t kvdbFieldGetStatus(void* field);
uint32_t kvdbFieldGetOption(void* field);
int32_t kvdbFieldGetRawLength(void* field);
uint32_t kvdbFieldGetType(void* field);
int32_t kvdbFieldGetLength(void* field);
int32_t kvdbFieldGetInfo(void* field, const char** name, uint32_t* type, int32_t* length);
int32_t kvdbFieldGetPrecision(void* field);
int32_t kvdbFieldGetScale(void* field);
int32_t kvdbFieldSetStatus(void* field, uint32_t value);
int32_t kvdbFieldSetPrecision(void* field, int32_t value);
int32_t kvdbFieldSetScale(void* field, int32_t value);
// 4004 above 17; 4017 not stored.
int32_t kvdbFieldSetOption(void* field, uint32_t value);
// 4043 when the current length does not fit the new type (nothing changes).
int32_t kvdbFieldSetType(void* field, uint32_t type);
int32_t kvdbFieldSetLength(void* field, int64_t length);
// 4007, 4136 hidden name (loader flag 1), 4016, 4001; nothing stored.
int32_t kvdbFieldRename(void* field, const char* name);
// Checks the name, type and length before it changes any: 4017, 4013,
// 4136, 4016, 4006, 4043, 4001.
int32_t kvdbFieldSetProperties(void* field, const char* name, uint32_t type, int64_t length);
int32_t kvdbFieldCheckDuplicate(kvdbTable* table, const char* name, uint32_t* hash);
int32_t kvdbFieldIsNumericType(void* field);
// Kinds 0..8: 0; 4091 above; 4090 not a field.
int32_t kvdbFieldSetHook(void* field, int32_t kind, kvdbFieldHook function);

// Defaults. The table's default count follows the fields with a default kind.
int32_t kvdbFieldSetDefault(void* field, const uint8_t* bytes, int32_t length);
int32_t kvdbFieldSetDefaultKind(void* field, uint32_t kind);
uint32_t kvdbFieldGetDefaultKind(void* field);
const uint8_t* kvdbFieldGetDefault(void* field, uint32_t* length);
int32_t kvdbFieldHasDefault(void* field);
int32_t kvdbFieldClearDefault(void* field);
int32_t kvdbTableClearDefaults(void* handle);
int32_t kvdbFieldSetDefaultDateTimeTypes(void* field, uint32_t dateType, uint32_t timeType);
uint32_t kvdbFieldGetDefaultDateType(void* field);
uint32_t kvdbFieldGetDefaultTimeType(void* field);
// The default in the field's binary form into buffer; *size: the capacity
// on entry, the bytes produced (or needed, with 4006) on return. 4017,
// 4008, 4054 without a default to convert, 4042, 4038, 4004.
int32_t kvdbFieldDefaultToBinary(void* field, uint8_t* buffer, uint32_t* size);

// Field list of segments that use the field: 0; 4017, 4007, 4001; remove
// 4046 when not listed (the list goes when it empties). Failures stored.
int32_t kvdbFieldAddSegmentRef(void* field, kvdbSegment* segment);
int32_t kvdbFieldRemoveSegmentRef(void* field, kvdbSegment* segment);

// Stores code as the last error of the handle's session and returns it.
int32_t kvdbFieldStored(void* handle, int32_t code);

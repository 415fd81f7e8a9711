// Resources of a table's data file: the resource object (a key, a copy of
// the data and the lock its read took) and the read of one resource record
// straight into a caller's buffer.
//
// The record exchanged with the engine is u32 type, u32 number, the name
// with its terminator (one zero byte for a null name), then the data: 8 +
// name length + 1 + data length bytes. A delete sends type, number and
// name only.
//
// Unless a line says otherwise the calls return 0 or an error code, and a
// failing code is also stored as the last error of the resource's table.
// Common to add, update, delete, unlock and the reads: 4007 for a null
// object, 4099 for an object that is not a resource, 4013 for a resource
// without table. Engine codes pass through; 408 means no such resource.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

// The resource number that asks the engine to assign the next one of the
// type when adding.
constexpr uint32_t KVDB_RESOURCE_NEXT_NUMBER = 0xFFFFFFFFu;

// Read modes of kvdbResourceRead.
constexpr int16_t KVDB_RESREAD_EXACT = 2;     // by type and number
constexpr int16_t KVDB_RESREAD_FIRST = 8;
constexpr int16_t KVDB_RESREAD_NAME = 16;
constexpr int16_t KVDB_RESREAD_NEXT = 128;    // after the object's type and number

// A resource of the table the handle leads to, with this key (the name
// copied when given): null with 4013 stored without a table, null with
// 4001 stored when memory runs short.
kvdbResource* kvdbResourceAlloc(void* handle, uint32_t type, uint32_t number, const char* name);
// Releases a held lock and frees data, name and object: 0, the release's
// code (the object is freed all the same), 4099 when the object is not a
// resource (nothing freed), 4007 for null.
int32_t kvdbResourceFree(kvdbResource* resource);
// Releases a held lock: the flag cleared first, then the lock at the lock
// position freed (lock mode 0). 0 when none is held, or the engine's code.
int32_t kvdbResourceUnlock(kvdbResource* resource);

// Writes a new resource with this key and data (copied into the object);
// a held lock is released first (its failure returned). With number
// 0xFFFFFFFF the object takes the number the engine assigned. 4004 for
// null data or a length below 1.
int32_t kvdbResourceAdd(kvdbResource* resource, const void* data, int32_t length);
// Rewrites the resource with this key; success ends a held lock. 4004 as
// for add.
int32_t kvdbResourceUpdate(kvdbResource* resource, const void* data, int32_t length);
// Deletes the resource with this key; success ends a held lock and frees
// the data copy.
int32_t kvdbResourceDelete(kvdbResource* resource);

// Reads one resource into the object (type, number, name, data), first
// releasing a held lock (its failure returned); with lock non-zero the
// object then holds the lock of the record read. The first, next and
// by-name reads pass type and number 0; the by-type read passes no name.
// Mode KVDB_RESREAD_*, else 406; 4001; 4108 when the record ends before its
// name's terminator.
int32_t kvdbResourceRead(kvdbResource* resource, uint32_t type, uint32_t number, const char* name,
                         uint32_t lock, int16_t mode);
int32_t kvdbResourceFirst(kvdbResource* resource, uint32_t lock);
// The resource after the object's type and number; 408 after the last.
int32_t kvdbResourceNext(kvdbResource* resource, uint32_t lock);
int32_t kvdbResourceFind(kvdbResource* resource, uint32_t type, uint32_t number, uint32_t lock);
int32_t kvdbResourceFindByName(kvdbResource* resource, const char* name, uint32_t lock);

// Accessors: 0 or null for a null or foreign object.
uint32_t kvdbResourceIsLocked(const kvdbResource* resource);
uint32_t kvdbResourceGetType(const kvdbResource* resource);
uint32_t kvdbResourceGetNumber(const kvdbResource* resource);
const char* kvdbResourceGetName(const kvdbResource* resource);
uint32_t kvdbResourceGetDataLength(const kvdbResource* resource);
const uint8_t* kvdbResourceGetData(const kvdbResource* resource);
// Setters: 0; 4007 for null; 4099 for another kind of handle (stored on
// that handle's session when it has one). The name setter clears with
// null, the data setter copies and clears with a null pointer or a length
// below 1; both 4001 with the old value kept.
int32_t kvdbResourceSetType(void* resource, uint32_t type);
int32_t kvdbResourceSetNumber(void* resource, uint32_t number);
int32_t kvdbResourceSetName(void* resource, const char* name);
int32_t kvdbResourceSetData(void* resource, const void* data, int32_t length);

// One resource record of the table's data file straight into the caller's
// buffer of *size bytes. key is {u32 type, u32 number}, or the name for
// the by-name mode (16); mode is a kvGetResource mode. The 12-byte head is
// read first with mode + 64 (its failure: the engine's code); *size then
// receives the record's total length, and 404 when that exceeds the size
// given; otherwise the engine's code of the record read with mode. 4013
// without a table, 4007 without key, buffer or size.
int32_t kvdbTableReadResource(void* handle, uint16_t mode, const void* key, void* buffer, uint32_t* size);
// The same on a data file number, storing no code: the layer's readers use
// it (see kvdbFileReadResource in tablesup.h for the growing buffer).
int32_t kvdbResourceReadInto(int16_t file, uint32_t mode, const void* key, void* buffer, uint32_t* size);

// The checks common to the calls on a resource: 0, 4007, 4099 or 4013.
int32_t kvdbResourceCheck(kvdbResource* resource);
// Stores a failing code as the last error of the resource's table (when
// it is a resource with a table) and returns it.
int32_t kvdbResourceFail(kvdbResource* resource, int32_t code);

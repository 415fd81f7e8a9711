// Virtual tables: named, filtered views of a physical table of a database.
// A view has its own dictionary entry (type 0x10002) and field list but no
// files; its definition lives in the physical table's data file:
//
// "QZ!VFLT" (type 2, number = definition number 0..198):
//   u8 2, u32 kind, the view's name with its terminator, then for kind
//   0x10000 the layout block {4 bytes of the physical layout image's head,
//   u32 L = 16 + 6n, u32 n, u32 n, n x {u16 length, u16 type, u8 0, u8 0}},
//   n name items {u8 name length + 2, name, terminator}, the filter text
//   with its terminator. Another kind is only its first 5 bytes. An older
//   block has 4-byte entries {u16 length, u8 type, u8 extra}; it is known by
//   L != 16 + 6 x (the last header word) and widened when read. A stored
//   type 1, 2 or 3 reads as 257, 258, 259 (valid types start at 8).
// "QZ!VTNB" (type 3, number 0): the highest definition number in use as
//   "%03d" with its terminator in 4 bytes ("-01" for none); absent is 0.
//
// Unless a line says otherwise a call returns 0 or an error code.
#pragma once

#include <cstdint>
#include <vector>

#include "tableapi/handles.h"
#include "tableapi/virtualfilter.h"

// The only kind of virtual table: the filtered view.
constexpr uint32_t KVDB_VIRTUAL_VIEW = 0x10000;
// Definition numbers run from 0 to this one (199 and above: 4130).
constexpr int32_t KVDB_VIRTUAL_DEF_LAST = 198;
// The key of a definition: resource type 2, its number, this name.
constexpr uint32_t KVDB_VIRTUAL_DEF_TYPE = 2;
constexpr const char* KVDB_VIRTUAL_DEF_NAME = "QZ!VFLT";
// The name buffer of a list entry.
constexpr int32_t KVDB_VIRTUAL_NAME_SIZE = 128;

struct kvdbVirtualTableEntry {
    uint32_t number;
    uint32_t kind;
    char* name;                       // KVDB_VIRTUAL_NAME_SIZE bytes
};

struct kvdbVirtualTableList {
    kvdbTable* table;
    kvdbVirtualTableEntry* entries;
    uint16_t capacity;
    uint16_t count;
};

// A "QZ!VFLT" definition taken apart; the pointers point into the bytes
// parsed. layout is the layout block in its current (6-byte) form.
struct kvdbVirtualDef {
    uint32_t kind;
    const char* name;
    std::vector<uint8_t> layout;
    const uint8_t* names;
    uint32_t namesLength;
    uint32_t fieldCount;
    const char* filterText;
};

// Parses length bytes of a definition: 0; 4132 when anything (the name,
// the block, a name item, the filter text) is not inside the bytes or the
// first byte is not 2; 4001.
int32_t kvdbVirtualDefParse(const uint8_t* data, uint32_t length, kvdbVirtualDef* out);

// ---- the filter object of a view (virtualtable_filter.cpp)

// A new filter object named name (first and second value -1); null when
// memory is short.
void* kvdbVirtualFilterNew(const char* name);
// Frees the filter with its texts, blocks and compiled filter; null.
void* kvdbVirtualFilterFree(void* filter);
// True when the filter has a non-empty filter text.
bool kvdbVirtualFilterHasText(const void* filter);
// Replaces the view's filter text (empty clears it), dropping the compiled
// filter: 4013; 4004 not a view or no filter object; 4007 null text; 4001.
int32_t kvdbSetVirtualTableFilter(void* handle, const char* text);
// Stores value1, a copy of data1 (length1 bytes), a copy of data2 when
// given and value2 in the view's filter object: 4013; 4004 as above; 4007
// null data1 or length1 0; 4001.
int32_t kvdbSetVirtualTableData(void* handle, uint32_t value1, const void* data1, int32_t length1,
                                const void* data2, int32_t length2, uint32_t value2);

// ---- definitions in the physical table (virtualtable_def.cpp)

// Adds the definition of the (unopened) view object to the open physical
// table; the view's virtualNumber receives its number: 4012 physical not
// open; 4004 no filter object; 4054 a definition of another kind; 4022 a
// definition of that name; 4130 no number below 199; read, add codes.
int32_t kvdbVirtualTableWriteDef(void* physical, void* view);
// Deletes definition number from the open physical table and moves
// "QZ!VTNB" down to the highest one left (-1 when none): 4012; 408 none of
// that number; the engine's codes.
int32_t kvdbVirtualTableRemoveDef(void* physical, uint32_t number);
// Reads definition number into a new filter object (*filter, kind 0x10000:
// name and filter text) and *kind: 4013; 4007; 408; 4132; 4001. The
// outputs are set only on success.
int32_t kvdbVirtualTableReadDef(void* handle, uint32_t number, uint32_t* kind, void** filter);
// The name of a "QZ!VFLT" resource already read into buffer of size
// bytes: 4025 not a resource or no data; 4132; 4054 another kind; 4006
// when size does not take the name and its terminator; 4007.
int32_t kvdbVirtualDefGetName(kvdbResource* resource, char* buffer, int32_t size);
// "QZ!VTNB": *out the top (0 when absent; -1 stored as 0xFFFFFFFF); the
// setter 4004 for n outside -1..198.
int32_t kvdbGetVirtualDefTop(void* handle, uint32_t* out);
int32_t kvdbSetVirtualDefTop(void* handle, int32_t n);

// ---- the open (virtualtable_load.cpp)

// Loads definition number into the open view table: its layout image,
// DODA and filter text: 4025 no filter object; 4132; the read's codes.
int32_t kvdbVirtualTableLoad(kvdbTable* table, uint32_t number);

// ---- create and list (virtualtable_create.cpp, virtualtable_list.cpp)

// Creates the view name over the physical table physicalName of the
// handle's database from the handle's (unopened) table object's fields,
// which are dropped afterwards: 4013; 4094 no database; 4007; 4011 open;
// 4022 the name is taken; 4023 no such physical table; 4164 a record
// length that does not fit; the open's, write's and entry's codes. A
// failure leaves no definition and no entry behind.
int32_t kvdbCreateVirtualTable(void* handle, const char* name, const char* physicalName,
                               uint32_t createMode, const char* filterText);
// Fills the list from the definitions of its open table (up to the
// capacity; count is every one found): 4007; 4012; the reads' codes. An
// ordinary table not opened raw whose listing callback (21) is set has the
// callback called with the list instead; its answer is the result, stored.
int32_t kvdbListVirtualTables(kvdbVirtualTableList* list);
// A list of capacity entries with 128-byte zeroed names; null for a null
// table, or with 4001 stored for capacity 0 or short memory.
kvdbVirtualTableList* kvdbVirtualTableListAlloc(void* table, uint16_t capacity);
void kvdbVirtualTableListFree(kvdbVirtualTableList* list);

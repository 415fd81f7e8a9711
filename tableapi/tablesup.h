// The table's smaller services: index conditions, expressions compiled on a
// table, copies between tables, the partition rule, the conversion entry,
// the filter callbacks, the table dumps and the auxiliary objects. Failing
// calls store their code as the session's last error unless a line says
// otherwise; the field positions and offsets of the record layout are in
// tabledef.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tableapi/handles.h"
#include "tableapi/table.h"

// ---- conditions, rule, conversion, filter callbacks and copies

// Index conditions (the filter expression the engine stores with an index
// file), by index number or by name. 4013 without table; 4018 no such
// index; 4007 a null name or buffer.
//
// Sets the index's condition text and alters the table (alter kind 1);
// text equal to the current one (null counts as "") does nothing. An
// alter that rebuilt valid files (605, 650, 651, 652, 660..663) is
// success: 0, or the setter's or the alter's code.
int32_t kvdbSetIndexCondition(void* handle, int32_t index, const char* text);
int32_t kvdbSetIndexConditionByName(void* handle, const char* name, const char* text);
// The stored text's length with its terminator; -1 when there is none, or
// with the code stored (4013, 4018, the engine's).
int32_t kvdbGetIndexConditionLength(void* handle, int32_t index);
int32_t kvdbGetIndexConditionLengthByName(void* handle, const char* name);
// Copies the stored text into buffer: 0. Without a text the first byte
// becomes 0 (size above 0) and the answer is 0, 4006 when the text does not
// fit in size bytes, or the engine's code.
int32_t kvdbGetIndexCondition(void* handle, int32_t index, char* buffer, int32_t size);
int32_t kvdbGetIndexConditionByName(void* handle, const char* name, char* buffer, int32_t size);
// The alter the condition setters call: kvdbAlterTable unless a test puts
// its own.
extern int32_t (*g_kvdbConditionAlter)(void* handle, uint32_t mode);

// The partition rule resource (type 0, number 10) of the data file: its
// text from offset 16 becomes the table's rule, "NONE" the marker 1 (no
// rule). No resource (408), no resources (401) or 438 give the marker and
// 0; another read failure is the answer with the rule left null (not
// known). 4013, 4001.
int32_t kvdbTableLoadPartitionRule(kvdbTable* table);

// The data file's "$CNV$" + table name entry: 0 with its first 116 bytes
// copied into out when given; 4165 when there is none; 4007 without table,
// 4012 not open, the engine's code.
int32_t kvdbGetTableConversion(void* handle, uint8_t* out);
// The conversion request {0xA0001, 16, the entry name, 1, data file} to
// the engine: its answer (454 in this engine); 4007, 4012.
int32_t kvdbTableConversionRequest(void* handle);
// A named entry of the data file's BGLD list, its entry bytes (up to 120)
// into out: 0; 4165 when the list or the entry is missing; the engine's
// code. Nothing is stored.
int32_t kvdbTableBgldEntry(const kvdbTable* table, const char* name, uint8_t* out, uint32_t bytes);

// The filter-callback texts as the data file's record filter: "@@ " and
// the physical name (" " without one) for the first, "@@ " alone for the
// second; mode bit 1 sets it with "?" as its third character, bit 2 with
// "!". 0 or the engine's code (454: the engine refuses both texts); 4013,
// 4004 a mode outside 1..3, 4012 not open, 4043 a physical name above 508
// characters.
int32_t kvdbSetTableFilterCallbackByName(void* handle, uint32_t mode);
int32_t kvdbSetTableFilterCallback(void* handle, uint32_t mode);

// Adds to the target's data file every resource of the source's data file
// of type 2, 10, above 0x10000, type 0 numbers 11 and 12 and type 3 number
// 0 ("QZ!VTNB"): 0 when the walk has met every one; the engine's code;
// 4013, 4012, 4001.
int32_t kvdbTableCopyResources(void* source, void* target);
// The resource the key (u32 type, u32 number) and kvGetResource mode
// select, its 12-byte head first, then its record into *buffer, a layer
// block of *capacity bytes (4096 when null) that grows when the record does
// not fit; *length the record's length. 0, the engine's code, 4001.
int32_t kvdbFileReadResource(int16_t file, const uint32_t key[2], uint32_t mode, uint8_t** buffer,
                              uint32_t* capacity, uint32_t* length);
// Gives every target field of the same name as a source field (user and
// virtual) with a default kind and without attribute bit 2 that default:
// the value (kind 1), the kind and the date and time types. 0; the target
// lookup's 4014; a setter's code; 4013.
int32_t kvdbTableCopyFieldDefaults(void* source, void* target);

// The option of the table's field number n: 0 without such a field.
uint32_t kvdbGetTableFieldOption(void* handle, int32_t n);
// 0; 4004 above 17; 4017 without such a field.
int32_t kvdbSetTableFieldOption(void* handle, int32_t n, uint32_t value);

// ---- compiled expressions and field name lists

// An item of the table's compiled-filter list, numbered by its position.
// The expression belongs to the engine instance that compiled it and is
// released through it (kvcondfree with kind = result). A tree keeps a
// pointer to the table's record layout image it was compiled on: it may be
// evaluated only while the table keeps that image.
struct kvdbCompiledFilter {
    void* expression;                 // the expression tree, or a callback filter's text
    uint64_t result;                  // the compile's kind: 0 a tree, 1 a callback filter
};

// The field name list of the table's DODA in a new block (the caller frees
// it with kvdbFree): per entry {name length + 2, the name, NUL}, the byte 1
// for an entry without name, then one closing zero byte. Null with 4013
// stored, 438 without DODA, 4043 for a name of 254 characters or more,
// 4001; on success the last error is set to 0.
uint8_t* kvdbGetTableFieldNameList(void* handle);

// Compiles text on the table and appends it to the compiled-filter list:
// 0 with *number its position and *type the field type of its value
// (integer 51, date 75, time 83, time with milliseconds 258, timestamp
// 124, number 105, text 146). On a closed table the DODA, the record layout
// image and the field name list are built first when missing; otherwise a
// missing name list is read from the data file (a table callback 22 may
// stand in for a failed read: it sees the read's code in callbackResult,
// and its answer replaces it). User-defined functions are visible to the
// text. Codes: 4013; 4007 null text; 4004 empty text; 4001; the builders'
// and the read's codes; 4071 plus the parser's status for a text that does
// not compile (also when no engine instance is current); 4019 for a value
// of another type, the expression then staying in the list (a callback
// filter "@..." has none). Null outs are passed over.
int32_t kvdbTableCompileFilter(void* handle, const char* text, uint32_t* type, uint32_t* number);

// Frees every compiled filter of the table and the list; the instance that
// compiled them must be current.
void kvdbTableFreeCompiledFilters(kvdbTable* table);

// ---- dumps and auxiliary objects

// Appends the table's state, record layout and file definition to the debug
// file (fileName, or "kvdbdbug.txt" when null), after an error line naming
// functionName when code is not 0. 0; 0 with nothing written for a handle
// without table or a table named "kvdbdict"; 4009 when the file cannot be
// opened.
int32_t kvdbDumpTable(const char* functionName, void* handle, int32_t code, const char* fileName);
// The DODA rows (name, address as "%8p", type name, length) between rule
// lines. A null name or unknown type prints "(null)". Nothing for a null file.
void kvdbDumpTableDoda(FILE* file, const kvdbTable* table);
// The IFIL with its IIDX and ISEG entries; nothing without IFIL or file. A
// null text prints "(null)".
void kvdbDumpTableIfil(FILE* file, const kvdbTable* table);

// A table aux item of the handle's table: state 1, an empty pair list, not
// entered in the table's aux list. Null with 4013 without table, 4001.
kvdbTableAux* kvdbTableAuxAlloc(void* handle);
// Frees the item with its pairs (name and block), its texts and its
// session aux. Null does nothing.
void kvdbTableAuxFree(kvdbTableAux* item);
// The table aux item the handle is; null for any other handle.
kvdbTableAux* kvdbGetTableAux(void* handle);
// A session aux of the handle's session: words 0x002D and 1, state 1. Null
// without session (nothing stored), or with 4001.
kvdbSessionAux* kvdbSessionAuxAlloc(void* handle);
// Frees the aux with its five texts. Null does nothing.
void kvdbSessionAuxFree(kvdbSessionAux* aux);
// Adding a field to aux item auxNumber of the table: 4149 when there is no
// such item, 4054 (not supported) when the field exists, else the field
// look-up's code (4007 null name, 4014 no such field); 4013.
int32_t kvdbTableAuxAddField(void* handle, uint16_t auxNumber, const char* fieldName);
// The full-text request of a session aux: name (4007 when null) and text
// (null as "") with a 128-byte answer buffer that grows while the request
// answers 153 with a larger size. The request is not supported: 4054, and
// *out (may be null) is left as it is.
int32_t kvdbSessionAuxRequest(void* handle, const char* name, const char* text, char** out);
// The full-text request of the table's aux items: auxNumber below 65534 is
// that item (4149 when absent), 65535 all of them, 65534 none. An item
// with any of option bits 0x300 ends with 4054 before anything is done.
// Otherwise an open table's files are closed (that failure is the result),
// the request is sent (it answers 4054: not supported) and the files are
// reopened with the previous open mode (that failure is the result); a
// closed table only sends the request. 4013 for a null table.
int32_t kvdbTableAuxRequest(kvdbTable* table, uint16_t auxNumber);

// Entry points without a counterpart in this engine. All return 4054 but
// kvdbTableAuxStubA, which stores 4054 and returns 0; kvdbTableStub4054
// and kvdbTableAuxStubB store nothing, the others store 4054 as the last
// error of the handle's session.
int32_t kvdbTableNotSupported(void* handle);
int32_t kvdbTableStub4054(void* handle);
int32_t kvdbTableAuxStubA(void* handle);
int32_t kvdbTableAuxStubB(void* handle);
int32_t kvdbTableAuxStubC(void* handle);
int32_t kvdbTableNotSupported2(void* handle);
int32_t kvdbTableNotSupported3(void* handle);
int32_t kvdbTableNotSupported4(void* handle);

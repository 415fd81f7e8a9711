// The table interface's support routines: the allocation helpers (alloc.h),
// text and clock helpers the typed values use, the layer's feature word, the
// fixed "not supported" answers, the definition texts of the full-text aux
// objects, the debug log, the field type names and the bitmap helpers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tableapi/alloc.h"
#include "tableapi/handles.h"

// A precise instant: whole seconds since 1970-01-01 00:00 UTC and the
// nanoseconds within that second (0..999999999).
struct kvdbTimeValue {
    int64_t seconds;
    int32_t nanoseconds;
};

// Reverses the text in place and returns it; null stays null.
char* kvdbStrReverse(char* text);

// The current local date and time in whole seconds: year (1900 added),
// month 1..12, day, hour, minute, second; a null out is skipped. 0, or 4033
// when the system cannot form the local time (nothing is written then).
int32_t kvdbLocalTimeParts(int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                           int32_t* minute, int32_t* second);
// The same for the instant t, in seconds since 1970-01-01 00:00 UTC.
int32_t kvdbTimeParts(int64_t t, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                      int32_t* minute, int32_t* second);
// The current time from the system's precise clock: seconds = file time /
// 10,000,000 - 11,644,473,600, nanoseconds = (file time mod 10,000,000) x 100.
// Always 0 (4007 for a null out).
int32_t kvdbCurrentTime(kvdbTimeValue* out);
// The same conversion of a given file time (100-ns units since 1601).
void kvdbFileTimeToValue(uint64_t fileTime, kvdbTimeValue* out);

// The layer's feature word; bit 0x40 (the layer's own transactions) is clear.
constexpr uint32_t KVDB_FEATURES = 128;
// KVDB_FEATURES, for any handle.
uint32_t kvdbGetFeatures(void* handle);

// Where the full-text requests of the session aux and table aux objects
// (tablesup.h) end: this engine has no full-text service, always 4054.
int32_t kvdbSessionAuxSend(void* request);
int32_t kvdbTableAuxSend(void* request);
// Entry points the layer keeps without a caller: always 4054.
int32_t kvdbNotSupported(void* handle);
// Always 0, whatever the value (two entry points of the same code).
int32_t kvdbEngLockNoop(int32_t value);
int32_t kvdbEngLockNoop2(int32_t value);

// "0002|w1,w2|len,t1|len,t2|t4|[!]t5|len(t3)|t3": 0 and a new text in *out
// (freed at once when out is null); 4025 for a null aux; 4043 when t1 or t2
// is longer than 65535 characters; 4001 no memory.
int32_t kvdbSessionAuxText(const kvdbSessionAux* aux, char** out);
// "0004|" mark first|option|session text|pairs;name,value..|len,second||:
// 0 and a new text; 4025 without a session aux; 4152 without pairs; 4043
// when the second text is longer than 65535 characters; 4001.
int32_t kvdbTableAuxText(const kvdbTableAux* item, char** out);

// Opens the named file, or "kvdbdbug.txt" for null, to append in text mode:
// 0, 4007 for a null out, 4009 when the open fails.
int32_t kvdbDebugOpen(FILE** out, const char* name);
// Closes an open file: 0; 4007 for a null argument.
int32_t kvdbDebugClose(FILE* file);

// The type's constant name ("KV_BOOL" .. "KV_JSON"; 75 is "KV_DATE"); null
// for a code that names no type.
const char* kvdbFieldTypeName(int32_t code);

// The data file number of the handle's open table; 65535 when there is no
// table or it is not open.
uint16_t kvdbTableFileNumberOrNone(void* handle);
// The engine's 1024-byte system configuration snapshot: 0, or 540 for null.
int32_t kvdbSystemConfig(uint8_t* buffer);
// The engine's file-name query of an open file: its result.
int32_t kvdbFileName(int16_t fileNumber, char* buffer, int32_t size, int32_t kind);

// Bit n of a bitmap: byte n / 8, bit n mod 8 from the least significant. A
// null bitmap does nothing and tests as 0.
void kvdbBitPut(uint8_t* bitmap, uint32_t n, int32_t value);
void kvdbBitSet(uint8_t* bitmap, uint32_t n);
void kvdbBitClear(uint8_t* bitmap, uint32_t n);
int32_t kvdbBitTest(const uint8_t* bitmap, uint32_t n);

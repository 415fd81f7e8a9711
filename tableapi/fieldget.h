// Field getters by target type: a field of a record read as the type the
// caller wants, whatever the field's own type.
//
// Every getter takes (record handle, field number, output) and returns 0 or
// a code; the hidden fields are -1 $DELFLD$, -2 $NULFLD$, -3 $ROWID$. They
// read the record image as it stands (never the engine, never the null
// bit) and change nothing in the record; on a failure the output may hold
// a partial result. Every failure is also stored as the session's last
// error, but for the three kvdbRecordGetFieldAsBinary names as its own.
//
// Common codes, checked in this order: 4024 not a record (or its engine
// instance cannot be made current), 4013 no table, 4012 table not open,
// 4169 a field outside the record's partial field list (-2 and -3 always
// pass), the layout's code, 4017 no such field, 4008 (4007 for the date and
// time getters) a null output. The type that drives a conversion is the
// one the field's type hook leaves, else the slot's. Then: 4019 a type the
// target does not take (every KV_EFLOAT conversion among them), 4042 a
// date, time or timestamp asked of a bool, a small integer or money, or a
// double that is not a number cut to an integer, 4038 / 4039 above / below
// the target's range, 4041 a zero timestamp where a date or time part is
// needed, 4001 no block for reading a text, 4006 a caller's buffer too
// small, 4052 a text delivered cut, 4059 as named below, 4142 a virtual
// field without read hook, 4144 a decimal result longer than 17, and the
// value routines' own codes (the date and time parsers' among them).
//
// Texts are fields of the types 128, 144, 146, 152, 154, 160, 162, 168 and
// 170; a text read as a number, date or time is read whole and converted,
// and an empty one gives zero (0, 0.0, the decimal zero). Numbers are read
// from and written as text in the C locale.
#pragma once

#include <cstdint>

#include "expr/currency.h"
#include "expr/date.h"
#include "expr/money.h"
#include "expr/number.h"
#include "expr/time.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"

// Steps one to five of every getter: record (instance made current),
// table, open, partial field list, layout, slot. 0 and the three out
// values, or the code, stored.
int32_t kvdbRecordFieldReadAccess(void* handle, int32_t n, kvdbRecord** record, kvdbTable** table,
                                  RecordFieldSlot** slot);

// 0 or 1; a text tests the first byte of its data (a virtual text its read
// hook's first byte).
int32_t kvdbRecordGetFieldAsBool(void* handle, int32_t n, uint32_t* out);
// Unsigned sources bit for bit; doubles cut toward zero; texts as strtol
// reads base 10, 4038 outside the signed 32-bit range.
int32_t kvdbRecordGetFieldAsSigned(void* handle, int32_t n, int32_t* out);
// As the signed getter, but doubles, texts and the 64-bit integers may
// reach 4294967295 (negative values their signed word bit for bit).
int32_t kvdbRecordGetFieldAsUnsigned(void* handle, int32_t n, uint32_t* out);
// Texts in the session's date format; 4042 for bool, char and short types.
int32_t kvdbRecordGetFieldAsDate(void* handle, int32_t n, DateValue* out);
// Texts in the session's time format; KV_TIME_MS divided by 1000.
int32_t kvdbRecordGetFieldAsTime(void* handle, int32_t n, TimeValue* out);
// KV_TIME times 1000; texts read with their milliseconds in the session's
// time format (formats 10 and 11 keep them, the others whole seconds).
int32_t kvdbRecordGetFieldAsTimeMs(void* handle, int32_t n, TimeMsValue* out);
int32_t kvdbRecordGetFieldAsMoney(void* handle, int32_t n, MoneyValue* out);
// Texts as strtod reads them; 4038 beyond the double's range.
int32_t kvdbRecordGetFieldAsFloat(void* handle, int32_t n, double* out);
// *out holds the caller's timestamp on entry: a date replaces its date
// part, a time its time of day (4041 for 0.0).
int32_t kvdbRecordGetFieldAsDateTime(void* handle, int32_t n, double* out);
// The value as text into buffer (size bytes, terminator included): 4006
// for a size below 1 or a text that does not fit; 4052 a text field cut;
// 4059 KV_TIME_MS; 4004 a session float format that is not one floating
// conversion.
int32_t kvdbRecordGetFieldAsString(void* handle, int32_t n, char* buffer, int32_t size);
// A KV_JSON field as the string getter reads it; any other field type 4059.
int32_t kvdbRecordGetFieldAsJson(void* handle, int32_t n, char* buffer, int32_t size);
// The value's little-endian image (texts their stored bytes, a counted
// form its counted bytes, without the read hook) into buffer: 0, or
// ByteBufferSet's code.
int32_t kvdbRecordGetFieldAsBuffer(void* handle, int32_t n, ByteBuffer* buffer);
// The image into a byte buffer of size bytes: 4008 null or size below 1,
// 4001, 4006 an image longer than size (these three are not stored), else
// kvdbRecordGetFieldAsBuffer's code.
int32_t kvdbRecordGetFieldAsBinary(void* handle, int32_t n, uint8_t* buffer, int32_t size);
// 4059 for KV_JSON.
int32_t kvdbRecordGetFieldAsBigInt(void* handle, int32_t n, int64_t* out);
int32_t kvdbRecordGetFieldAsCurrency(void* handle, int32_t n, CurrencyValue* out);
int32_t kvdbRecordGetFieldAsNumber(void* handle, int32_t n, NumberValue* out);

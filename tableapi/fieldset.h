// Field setters by source type: a value of the caller's type stored into a
// field of a record, whatever the field's own type.
//
// Every setter takes (record handle, field number, value) and returns 0 or
// a code, a failure also stored as the session's last error:
//   4024 not a record (or its instance cannot be made current), 4013 no
//   table, 4012 table not open, a layout's code, 4017 a negative field
//   number or no slot; 4007 / 4008 a null text, number or buffer;
//   4042 the field's type does not take the source (or a text that is not a
//   bool word); 4025 a type the setter does not list; 4019 KV_JSON from a
//   source that does not write it, or a slot writer's refusal (KV_EFLOAT);
//   4038 / 4039 a value above / below the target's range (4042 for NaN);
//   4043 a text too long for the field; 4147 milliseconds into KV_TIME;
//   4004 a session float format that is not one floating conversion; 4001;
//   4143 a virtual field without a write hook; a conversion's own code
//   (date and time parsers, 4029, 4034, 4041).
// On success the record and the slot are marked changed and the field's
// null bit (when the table has a null-flag field) is cleared; on a failure
// nothing is marked and the field's value is unchanged (but a longer
// variable value that finds no block leaves the field without data).
//
// Dates, times and timestamps as text use the session's date and time
// format codes; a double as text the session's float format. Numbers are
// read and written in the C locale whatever the process locale.
#pragma once

#include <cstdint>

#include "expr/number.h"
#include "tableapi/lists.h"

int32_t kvdbRecordSetFieldAsBool(void* handle, int32_t n, int32_t value);
int32_t kvdbRecordSetFieldAsSigned(void* handle, int32_t n, int32_t value);
int32_t kvdbRecordSetFieldAsUnsigned(void* handle, int32_t n, uint32_t value);
// A day number.
int32_t kvdbRecordSetFieldAsDate(void* handle, int32_t n, uint32_t value);
// Seconds since midnight.
int32_t kvdbRecordSetFieldAsTime(void* handle, int32_t n, uint32_t value);
// Milliseconds since midnight; 4147 into KV_TIME.
int32_t kvdbRecordSetFieldAsTimeMs(void* handle, int32_t n, uint32_t value);
// Hundredths.
int32_t kvdbRecordSetFieldAsMoney(void* handle, int32_t n, int32_t value);
int32_t kvdbRecordSetFieldAsFloat(void* handle, int32_t n, double value);
// A timestamp.
int32_t kvdbRecordSetFieldAsDateTime(void* handle, int32_t n, double value);
// A zero-terminated text (4007 null); cut to a fixed text field that is
// shorter. Into KV_JSON as kvdbRecordSetFieldAsJson.
int32_t kvdbRecordSetFieldAsString(void* handle, int32_t n, const char* text);
// A zero-terminated text into a KV_JSON field (4007 null); 4059 for any
// other field type that the record layer knows, 4025 for other codes.
int32_t kvdbRecordSetFieldAsJson(void* handle, int32_t n, const char* text);
// Bytes: kvdbRecordSetFieldAsBuffer of a buffer over them (no copy); null
// bytes with a length above 0 give 4008, with none the empty value.
int32_t kvdbRecordSetFieldAsBinary(void* handle, int32_t n, const uint8_t* bytes, int32_t length);
// A numeric field takes the buffer's first bytes as its little-endian image
// (missing bytes zero); a text field the bytes (4008 null buffer).
int32_t kvdbRecordSetFieldAsBuffer(void* handle, int32_t n, const ByteBuffer* buffer);
int32_t kvdbRecordSetFieldAsBigInt(void* handle, int32_t n, int64_t value);
// Ten-thousandths.
int32_t kvdbRecordSetFieldAsCurrency(void* handle, int32_t n, int64_t value);
// 4007 null number.
int32_t kvdbRecordSetFieldAsNumber(void* handle, int32_t n, const NumberValue* number);

// The two built-in record-compression methods: type 1, deflate through zlib
// (reached only through the process-wide zlib entry table that start-up
// fills), and type 3, a run-length coder for runs of up to three chosen byte
// values. Both read their options from the file's attribute string:
// "key=value" items separated by ';', values decimal, the string terminated
// within its given length.
//
// Run-length format: the input bytes in order, except that a run of a run
// byte b is written as b and a count byte c (1..255); a longer run is
// written as several. Run-byte set bits: 1 space, 2 zero byte, 4 digit '0'.
#pragma once

#include <cstdint>
#include <zlib.h>

#include "crypto/cmprec.h"

// The zlib entry table, in this order.
struct ZlibEntryTable {
    decltype(&::deflateInit2_) deflateInit2_;
    decltype(&::deflateReset) deflateReset;
    decltype(&::deflate) deflate;
    decltype(&::deflateEnd) deflateEnd;
    decltype(&::inflateInit2_) inflateInit2_;
    decltype(&::inflateReset) inflateReset;
    decltype(&::inflate) inflate;
    decltype(&::inflateEnd) inflateEnd;
};

// Fills the zlib entry table; 0. The message buffer (space bytes) would
// receive the reason when zlib were not available.
int kvLoadZlib(char* message, uint32_t space);
// Clears the zlib entry table.
void kvUnloadZlib();
// The table as it stands (all null after kvUnloadZlib).
const ZlibEntryTable& kvZlibTable();

// 946 with sysiocod 5; the first call while the instance's zlib-available
// word is 0 sets it to -1 and logs the zlib message buffer.
int kvZlibUnavailable();

// The zlib module.
int kvZlibFncInit(CMPREC* module, const char* attribute, uint32_t length);
int kvZlibFncExit(CMPREC* module);
void* kvZlibCmpInit(CMPREC* module);
int kvZlibCmpActn(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                  uint8_t* out, uint32_t* out_length);
int kvZlibCmpExit(void* state);
void* kvZlibExpInit(CMPREC* module);
int kvZlibExpActn(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                  uint8_t* out, uint32_t* out_length);
int kvZlibExpExit(void* state);

// The run-length module.
int kvRleFncInit(CMPREC* module, const char* attribute, uint32_t length);
int kvRleFncExit(CMPREC* module);
void* kvRleCmpInit(CMPREC* module);
int kvRleCmpActn(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                 uint8_t* out, uint32_t* out_length);
int kvRleCmpExit(void* state);
void* kvRleExpInit(CMPREC* module);
int kvRleExpActn(void* state, CMPREC* module, const uint8_t* in, uint32_t in_length,
                 uint8_t* out, uint32_t* out_length);
int kvRleExpExit(void* state);

// Puts the built-in method's eight entry points into the module (type 3 the
// run-length coder, any other the zlib adapter).
void kvBuiltinCompressEntries(CMPREC* module, uint32_t type);

// The zlib module's options.
struct ZlibOptions {
    int32_t level;
    int32_t method;
    int32_t window_bits;
    int32_t mem_level;
    int32_t strategy;
};
// The run-length module's options.
struct RleOptions {
    uint8_t run_bytes;   // bit set of the run bytes
    uint8_t strategy;
};

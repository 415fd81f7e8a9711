// The host seam: every service that the typed values, the matcher and the
// tokenizers take from the layers above them (the table interface and the
// ISAM layer) goes through one table of function pointers, exprHost().
//
// The table starts out bound to those layers' routines by name. A test may
// replace an entry (a fake session, a fixed clock, an allocation that fails)
// and must put the table back afterwards; ExprHostGuard does both, like
// SeamGuard does for the platform seam.
//
// Not thread-safe: the engine is used by one thread at a time.
#pragma once

#include <cstdint>

#include "tableapi/session.h"
#include "tableapi/support.h"

struct ExprHost {
    // Allocation: kvdbAllocZero, kvdbFree, kvdbStrDup.
    void* (*alloc_zero)(int32_t count, int32_t size);
    void* (*free_block)(void* block);
    char* (*str_dup)(const char* text);
    // Text: kvdbStrReverse.
    char* (*str_reverse)(char* text);
    // Clocks: kvdbLocalTimeParts, kvdbTimeParts, kvdbCurrentTime.
    int32_t (*local_time_parts)(int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                                int32_t* minute, int32_t* second);
    int32_t (*time_parts)(int64_t t, int32_t* year, int32_t* month, int32_t* day,
                          int32_t* hour, int32_t* minute, int32_t* second);
    int32_t (*current_time)(kvdbTimeValue* out);
    // Sessions: kvdbGetSession.
    kvdbSession* (*get_session)(void* handle);
    // Stored field names of a data file (kvReadDoda): a kvAlloc block, or
    // null (with uerr_cod set when reading failed).
    void* (*read_field_names)(int16_t datno);
};

// The live table.
ExprHost& exprHost();

// The table as it was bound at start.
const ExprHost& exprHostDefaults();

// Restores the whole table on scope exit.
class ExprHostGuard {
public:
    ExprHostGuard() : saved_(exprHost()) {}
    ~ExprHostGuard() { exprHost() = saved_; }
    ExprHostGuard(const ExprHostGuard&) = delete;
    ExprHostGuard& operator=(const ExprHostGuard&) = delete;

private:
    ExprHost saved_;
};

// The session object of the table interface, as far as the typed values
// read and write it: its kind word and the two default format codes.
// kvdbGetSession finds the session that any handle of the interface
// belongs to.
#pragma once

#include <cstdint>

constexpr uint16_t KVDB_KIND_SESSION = 3505;
constexpr int32_t kvdbDefaultDateFormat = 1;   // MM/DD/CCYY
constexpr int32_t kvdbDefaultTimeFormat = 2;

// Every object of the interface starts with its 16-bit kind code.
struct kvdbSession {
    uint16_t kind;               // KVDB_KIND_SESSION
    int32_t defaultDateFormat;   // date format code, 1 at allocation
    int32_t defaultTimeFormat;   // time format code, 2 at allocation
};

// The session that the handle belongs to, or null when it leads to none.
kvdbSession* kvdbGetSession(void* handle);

// Altering an open table: the edits left on its field, index and segment
// objects are applied to its files, in place where they fit, else by a
// full copy. Until the alter module lands the call answers as interim.cpp
// says.
#pragma once

#include <cstdint>

// Alter kinds of the mode's low byte.
constexpr uint32_t KVDB_ALTER_BY_FLAGS = 0;      // the steps the change flags need
constexpr uint32_t KVDB_ALTER_REBUILD_INDEXES = 1;
constexpr uint32_t KVDB_ALTER_FULL_COPY = 3;

// Alters the handle's table with the alter mode: 0 or the code, stored as
// the handle's last error.
int32_t kvdbAlterTable(void* handle, uint32_t mode);

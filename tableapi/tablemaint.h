// Rename, delete, rebuild and copy of a table's files, and the file-name
// rules they share.
#pragma once

#include <cstdint>

// Whether fileName names a file of tableName: tableName found at the start
// of fileName or right after the separator, followed by "_" (1: one of the
// table's index or aux files) or by "." or the end (2: the data file); 0
// otherwise. On a match *start and *end (when given) receive the positions
// of the match and after it.
int32_t kvdbFileNameMatchesTable(const char* tableName, const char* fileName, char separator,
                                 int32_t* start, int32_t* end);

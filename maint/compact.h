// Compaction: a data file rewritten without its free space. Its active
// records and resources are copied into a new file, the copy takes the data
// file's name, and every index of the set is re-created and reloaded as a
// rebuild does; the old file is deleted on success and put back on failure.
#pragma once

#include <cstdint>

struct IFIL;
struct IfilParams;
struct XCREblk;

// Compacts the ISAM file set of ifil (its tfilno carries the compaction
// options), with the data and index extensions, access word, group and
// file password given; kvCompactIfilXcre takes the caller's creation
// blocks (the data file first); kvCompactIfilDefaults passes no extensions,
// access word 0, no group and no password. 0, 650 compacted with the
// records of duplicate keys purged, 652 compacted with rejects listed, or
// the error; the result is also left in isamerr_cod and isamerr_fil.
int16_t kvCompactIfil(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                      const char* group, const char* password);
int16_t kvCompactIfilXcre(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                          const char* group, const char* password, XCREblk* xcre);
int16_t kvCompactIfilDefaults(IFIL* ifil);
// The compaction of the set p describes: as kvCompactIfil.
int16_t cmpfil(IfilParams* p);

// Readers of the per-file-name settings.
#pragma once

#include <cstdint>

struct FCB;

// The data-cache page quota for a file from its per-file-name setting of
// type 1: the setting divided by the page size when it is 1 or more; 0 for
// an index file (when an FCB is given), for a setting below 1, or while the
// instance keeps no dedicated pages.
int32_t kvFileSettingPages(const FCB* fcb, const char* name);
// 1 when the file's per-file-name setting of type 3 (write-through) is on;
// 0 for an index file.
int32_t kvFileSetting3(const FCB* fcb, const char* name);

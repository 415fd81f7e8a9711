// Least bodies of base routines whose own modules come later.
#include "base/file_settings.h"

// Stands in for the per-file-name settings: none are kept yet, so no file
// has a page quota.
int32_t kvFileSettingPages(const FCB* fcb, const char* name)
{
    (void)fcb;
    (void)name;
    return 0;
}

// Stands in for the write-through setting: no settings are kept yet, so no
// file is written through by its name.
int32_t kvFileSetting3(const FCB* fcb, const char* name)
{
    (void)fcb;
    (void)name;
    return 0;
}

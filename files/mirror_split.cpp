// Splitting a "primary|mirror" name into its two parts.
#include <cstring>

#include "base/instance.h"
#include "files/mirrors.h"

int kvmirrorsplit(char* name, char** mirror)
{
    if (mirror != nullptr) *mirror = nullptr;
    char* bar = std::strchr(name, '|');
    if (bar == nullptr) return 0;
    if (kvCur().mirrors_disabled != 0) {
        // mirrors are off for this instance: the mirror part is dropped
        *bar = '\0';
        return 0;
    }
    if (mirror != nullptr) {
        *bar = '\0';
        *mirror = bar + 1;
    }
    return 1;
}

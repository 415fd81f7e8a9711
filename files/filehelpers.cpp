// Small file helpers: the position shift, the growable-array append, the
// filler of a file range and the directory prefix of a name.
#include "files/filehelpers.h"

#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"

uint32_t kvposshift(FCB* fcb)
{
    // a memory file's positions are block addresses: the shift is fixed
    if (fcb_is_memfile(fcb_physical(fcb))) return 4;
    uint32_t n;
    if (hdr_filetype(fcb) == 1) {
        n = fcb->nodesize;
    } else {
        n = hget16(fcb, hdroff::kRecLen);
        if (hdr_superrole(fcb) != 0) n += 18;
        if (hdr_filetype(fcb) == 2 || (hdr_filemode(fcb) & 0x4)) n += 10;
    }
    uint32_t shift = 1;
    while (n > 2) {
        n /= 2;
        ++shift;
    }
    return shift;
}

int32_t kvappendslot(int32_t* capacity, uint32_t* count, void** array, size_t element_size,
                     int32_t growth)
{
    const uint32_t at = *count;
    if (*capacity > 0 && at < static_cast<uint32_t>(*capacity)) {
        ++*count;
        return static_cast<int32_t>(at);
    }
    const int64_t wanted = static_cast<int64_t>(std::max(*capacity, 0)) + growth;
    if (growth <= 0 || wanted > INT32_MAX) return -10;
    void* grown = kvHeapCalloc(static_cast<size_t>(wanted), element_size);
    if (grown == nullptr) return -10;
    if (*array != nullptr) {
        std::memcpy(grown, *array, static_cast<size_t>(at) * element_size);
        kvHeapFree(*array);
    }
    *array = grown;
    *capacity = static_cast<int32_t>(wanted);
    ++*count;
    return static_cast<int32_t>(at);
}

int16_t kvfillrange(FCB* fcb, uint32_t offset_high, uint32_t offset_low, uint32_t length)
{
    uint32_t piece = 0;
    uint8_t* page = kvfillerpage(&piece);
    if (page == nullptr) return kvfileerror(10);
    const uint64_t start = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
    for (uint32_t written = 0; written < length;) {
        const uint32_t len = std::min(piece, length - written);
        const uint64_t at = start + written;
        const int16_t rc = ikvio81x(kIoModeWrite | kIoModeWriteThrough, fcb, static_cast<uint32_t>(at >> 32),
                                    static_cast<uint32_t>(at), page, static_cast<int32_t>(len), nullptr,
                                    static_cast<int32_t>(written));
        if (rc != 0) return rc;
        written += len;
    }
    return 0;
}

int32_t kvdirprefix(char* out, const char* name)
{
    out[0] = '\0';
    if (name == nullptr) return 0;
    const size_t n = strnlen(name, kFcbNameBytes - 1);
    size_t cut = 0;
    for (size_t i = 0; i < n; ++i) {
        if (name[i] == '/' || name[i] == ':' || name[i] == '\\') cut = i + 1;
    }
    std::memcpy(out, name, cut);
    out[cut] = '\0';
    return static_cast<int32_t>(cut);
}

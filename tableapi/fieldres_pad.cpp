// Delimited fixed fields: a value shorter than its field is followed by pad
// bytes, and the field's last byte is the delimiter. Unpadding cuts the
// value where the run of pad bytes before the delimiter starts; the run
// never reaches before the buffer's first byte.
#include <cstring>

#include "tableapi/codes.h"
#include "tableapi/fieldres.h"

int32_t kvdbPadField(uint8_t* buffer, int32_t total, int32_t used, uint8_t pad, uint8_t delimiter)
{
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    if (used >= 0 && used < total) {
        std::memset(buffer + used, pad, size_t(total - used));
        buffer[total - 1] = delimiter;
    }
    return KVDBRET_OK;
}

int32_t kvdbUnpadField(uint8_t* buffer, int32_t length, int32_t* newLength, uint8_t pad,
                       uint8_t delimiter)
{
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    if (length < 1 || buffer[length - 1] != delimiter)
        return KVDBRET_OK;
    int32_t at = length - 1;
    while (at > 0 && buffer[at - 1] == pad)
        --at;
    buffer[at] = 0;
    if (newLength != nullptr)
        *newLength = at;
    return KVDBRET_OK;
}

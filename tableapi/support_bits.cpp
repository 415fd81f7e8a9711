// Bitmap helpers: bit n is bit n mod 8 (from the least significant) of
// byte n / 8.
#include "tableapi/support.h"

namespace {

uint8_t mask_of(uint32_t n)
{
    return static_cast<uint8_t>(1u << (n % 8));
}

} // namespace

void kvdbBitPut(uint8_t* bitmap, uint32_t n, int32_t value)
{
    if (value != 0)
        kvdbBitSet(bitmap, n);
    else
        kvdbBitClear(bitmap, n);
}

void kvdbBitSet(uint8_t* bitmap, uint32_t n)
{
    if (bitmap != nullptr)
        bitmap[n / 8] |= mask_of(n);
}

void kvdbBitClear(uint8_t* bitmap, uint32_t n)
{
    if (bitmap != nullptr)
        bitmap[n / 8] &= static_cast<uint8_t>(~mask_of(n));
}

int32_t kvdbBitTest(const uint8_t* bitmap, uint32_t n)
{
    return bitmap != nullptr && (bitmap[n / 8] & mask_of(n)) != 0 ? 1 : 0;
}

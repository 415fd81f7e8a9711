#include "base/offset.h"

#include "base/errors.h"
#include "base/instance.h"

// The pair is worked on as one unsigned 64-bit value: the arithmetic of
// uint64_t is exactly the modulo 2^64 arithmetic the pairs promise.

namespace {

void store(uint32_t* high, uint32_t* low, uint64_t value)
{
    *high = static_cast<uint32_t>(value >> 32);
    *low = static_cast<uint32_t>(value);
}

} // namespace

int kvOffsetCompare(uint32_t high_a, uint32_t low_a, uint32_t high_b, uint32_t low_b)
{
    const uint64_t a = kvJoinOffset(high_a, low_a);
    const uint64_t b = kvJoinOffset(high_b, low_b);
    return a < b ? -1 : (a > b ? 1 : 0);
}

void kvOffsetAdd(uint32_t* high, uint32_t* low, uint32_t add_high, uint32_t add_low)
{
    store(high, low, kvJoinOffset(*high, *low) + kvJoinOffset(add_high, add_low));
}

void kvOffsetSubtract(uint32_t* high, uint32_t* low, uint32_t sub_high, uint32_t sub_low)
{
    if (sub_high == 0 && sub_low == 0)
        return;
    store(high, low, kvJoinOffset(*high, *low) - kvJoinOffset(sub_high, sub_low));
}

void kvOffsetIncrement(uint32_t* high, uint32_t* low)
{
    store(high, low, kvJoinOffset(*high, *low) + 1);
}

void kvOffsetDecrement(uint32_t* high, uint32_t* low)
{
    store(high, low, kvJoinOffset(*high, *low) - 1);
}

void kvOffsetMultiply(uint32_t* high, uint32_t* low, uint32_t factor)
{
    if (factor == 1)
        return;
    store(high, low, kvJoinOffset(*high, *low) * factor);
}

void kvOffsetDivide(uint32_t* high, uint32_t* low, uint32_t divisor)
{
    if (divisor == 1)
        return;
    if (divisor == 0)
        kvInternalError(8970);
    store(high, low, kvJoinOffset(*high, *low) / divisor);
}

uint32_t kvOffsetRemainder(uint32_t high, uint32_t low, uint32_t divisor)
{
    if (divisor > 0x7FFFFFFFu || divisor == 0)
        kvInternalError(8971);
    const uint64_t value = kvJoinOffset(high, low);
    const uint64_t difference = value - (value / divisor) * divisor;
    if ((difference >> 32) != 0)
        kvInternalError(8970);
    return static_cast<uint32_t>(difference);
}

int kvSetHighWord(uint32_t value)
{
    kvCur().high_word = value;
    return 0;
}

int kvPutHighWord(uint32_t value)
{
    return kvSetHighWord(value);
}

uint32_t kvTakeHighWord()
{
    EngineInstanceState& inst = kvCur();
    const uint32_t value = inst.high_word;
    inst.high_word = 0;
    return value;
}

uint32_t kvTakeHighWord2()
{
    return kvTakeHighWord();
}

uint32_t kvPeekHighWord()
{
    return kvCur().high_word;
}

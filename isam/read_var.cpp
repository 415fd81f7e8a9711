// The ISAM record reads with a length word: each is its fixed-length twin
// (isam/read_entries.cpp) with the length pointer passed to the read core,
// which reads the record through the variable-length reader.
#include "base/instance.h"
#include "files/keynav.h"
#include "isam/reads.h"

namespace {

template <typename Read>
int16_t with_length(uint32_t* length, Read read)
{
    if (kvvarlenchk(length) != 0) return static_cast<int16_t>(kvCur().isamerr_cod);
    return static_cast<int16_t>(read());
}

}  // namespace

int16_t kvReadFirstVar(int16_t filno, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadend(1, filno, buffer, length); });
}

int16_t kvReadLastVar(int16_t filno, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadend(2, filno, buffer, length); });
}

int16_t kvReadNextVar(int16_t filno, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadstep(1, filno, buffer, length); });
}

int16_t kvReadPrevVar(int16_t filno, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadstep(2, filno, buffer, length); });
}

int16_t kvReadEqualVar(int16_t keyno, void* target, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadbykey(kKeyOpEql, keyno, target, buffer, length); });
}

int16_t kvReadGreaterOrEqualVar(int16_t keyno, void* target, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadbykey(kKeyOpGrtEq, keyno, target, buffer, length); });
}

int16_t kvReadGreaterThanVar(int16_t keyno, void* target, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadbykey(kKeyOpGrt, keyno, target, buffer, length); });
}

int16_t kvReadLessOrEqualVar(int16_t keyno, void* target, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadbykey(kKeyOpLesEq, keyno, target, buffer, length); });
}

int16_t kvReadLessThanVar(int16_t keyno, void* target, void* buffer, uint32_t* length)
{
    return with_length(length, [&] { return kvreadbykey(kKeyOpLes, keyno, target, buffer, length); });
}

// Segment modes and the field types each accepts. Modes whose value masked
// with 0x10F is 12..15 or 257 take a variable-length field; bit 0x400 marks
// a segment with an extended definition.
#include <algorithm>
#include <initializer_list>

#include "tableapi/codes.h"
#include "tableapi/indexes.h"

namespace {

bool among(uint32_t type, std::initializer_list<uint32_t> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

} // namespace

int32_t kvdbSegModeCheck(uint32_t mode, uint32_t type, uint32_t length, int32_t varFlag)
{
    if (kvdbSegModeIsVarField(int32_t(mode)) && varFlag == 0)
        return KVDBRET_BADSEGMODE;
    bool accepted = true;
    switch (mode & 0x10F) {
    case 1:
        accepted = among(type, {8, 24, 33, 41, 51, 59, 75, 83, 124, 143, 231, 239, 257, 258});
        break;
    case 3:
        accepted = among(type, {51, 59, 231, 239}) || (type == 128 && (length == 4 || length == 8));
        break;
    case 8:
        accepted = among(type, {16, 33, 51, 67, 75, 83, 143, 231, 258});
        break;
    case 9:
        accepted = among(type, {91, 103, 124, 257});
        break;
    default:
        break;
    }
    return accepted ? KVDBRET_OK : KVDBRET_BADSEGMODE;
}

int32_t kvdbSegModeIsPlain(uint32_t mode)
{
    const uint32_t low = mode & 0xF;
    return mode == 256 || low <= 5 || (low >= 8 && low <= 11) ? 1 : 0;
}

int32_t kvdbSegModeHasExtDef(uint32_t mode)
{
    return (mode & 0x400) != 0 ? 1 : 0;
}

// The fixed rules of field objects: the name hash, the lengths each type
// keeps and allows, the hidden names and the numeric types.

#include <cctype>

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/session.h"

uint32_t kvdbFieldNameHash(const char* name)
{
    if (name == nullptr)
        return 0;
    uint32_t sum = 0;
    uint16_t position = 0;
    for (const char* c = name; *c != '\0'; ++c, ++position)
        sum += uint32_t(std::toupper(static_cast<unsigned char>(*c))) * position;
    if (sum == 0)
        sum = uint32_t(std::toupper(static_cast<unsigned char>(name[0]))) + 1;
    return sum;
}

uint32_t kvdbFieldNormalLength(uint32_t type, uint32_t length)
{
    switch (type) {
    case 8: case 16: case 24:
        return 1;
    case 33: case 41:
        return 2;
    case 51: case 59: case 67: case 75: case 83: case 91: case 258:
        return 4;
    case 103: case 124: case 143: case 231: case 239: case 257:
        return 8;
    case 105:
        return 20;
    default:
        return length;
    }
}

int32_t kvdbFieldCheckLength(uint32_t type, int64_t length)
{
    if (length < 0)
        return KVDBRET_SMALLBUF;
    const int64_t limit = (type == KV_FPSTRING || type == KV_PSTRING) ? 255 : 65535;
    return length > limit ? KVDBRET_NAMELONG : KVDBRET_OK;
}

int32_t kvdbIsHiddenName(const char* name)
{
    if (name == nullptr)
        return 0;
    for (const char* hidden : {"$DELFLD$", "$NULFLD$", "$RECBYT$", "$ROWID$"})
        if (kvAsciiCaseCmp(name, hidden) == 0)
            return 1;
    return 0;
}

int32_t kvdbFieldIsNumericType(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return 0;
    switch (field->type) {
    case 16: case 24: case 33: case 41: case 51: case 59: case 67: case 75: case 83: case 91:
    case 103: case 105: case 119: case 124: case 143: case 231: case 239: case 257: case 258:
        return 1;
    default:
        return 0;
    }
}

int32_t kvdbFieldStored(void* handle, int32_t code)
{
    kvdbSetError(handle, uint32_t(code));
    return code;
}

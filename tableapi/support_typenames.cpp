// Names of the field type codes: each type's constant name.
#include "tableapi/support.h"

namespace {

struct TypeName {
    int32_t code;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {8, "KV_BOOL"},       {16, "KV_CHAR"},      {24, "KV_CHARU"},     {33, "KV_INT2"},
    {41, "KV_INT2U"},     {51, "KV_INT4"},      {59, "KV_INT4U"},     {67, "KV_MONEY"},
    {75, "KV_DATE"},      {83, "KV_TIME"},      {91, "KV_SFLOAT"},    {103, "KV_DFLOAT"},
    {105, "KV_NUMBER"},   {119, "KV_EFLOAT"},   {124, "KV_TIMES"},    {128, "KV_ARRAY"},
    {143, "KV_CURRENCY"}, {144, "KV_FSTRING"},  {146, "KV_STRING"},   {152, "KV_FPSTRING"},
    {154, "KV_PSTRING"},  {160, "KV_F2STRING"}, {162, "KV_2STRING"},  {168, "KV_F4STRING"},
    {170, "KV_4STRING"},  {257, "KV_TIMES_MS"}, {258, "KV_TIME_MS"},  {259, "KV_JSON"},
};

} // namespace

const char* kvdbFieldTypeName(int32_t code)
{
    for (const TypeName& entry : kTypeNames) {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

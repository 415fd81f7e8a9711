// The option word of a table's field, by field number.
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/tablesup.h"

uint32_t kvdbGetTableFieldOption(void* handle, int32_t n)
{
    return kvdbFieldGetOption(kvdbFieldGet(handle, n));
}

int32_t kvdbSetTableFieldOption(void* handle, int32_t n, uint32_t value)
{
    kvdbField* field = kvdbFieldGet(handle, n);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    return kvdbFieldSetOption(field, value);
}

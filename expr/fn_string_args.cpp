#include "expr/fn_string_args.h"

#include "expr/value_stack.h"

int32_t ExprReadTextForm(const ExprValue* v, ExprTextArg* out)
{
    int32_t length = static_cast<int32_t>(sizeof out->buffer);
    int32_t rc = ExprValueToText(v, out->buffer, &length);
    out->bytes = reinterpret_cast<const uint8_t*>(out->buffer);
    out->length = rc == 0 ? length : 0;
    return rc;
}

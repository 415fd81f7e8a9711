#include "expr/fn_string_args.h"

#include "expr/value_stack.h"

int32_t ExprReadTextArg(const ExprValue* v, ExprTextArg* out)
{
    if (v->valueType == PT_TEXT) {
        out->bytes = v->value.text;
        out->length = v->value.text == nullptr ? 0 : static_cast<int32_t>(v->textLength);
        return 0;
    }
    int32_t length = static_cast<int32_t>(sizeof out->buffer);
    int32_t rc = ExprValueToText(v, out->buffer, &length);
    out->bytes = reinterpret_cast<const uint8_t*>(out->buffer);
    out->length = rc == 0 ? length : 0;
    return rc;
}

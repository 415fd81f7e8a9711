// Text arguments of the function rules: a PT_TEXT entry is read in place
// with its own length (a field's bytes where the record holds them, never
// copied); any other entry through its text form of at most 255 bytes, kept
// in the argument's own buffer.
#pragma once

#include <cstdint>

#include "expr/tree.h"

struct ExprTextArg {
    const uint8_t* bytes;  // null only for a PT_TEXT entry without bytes
    int32_t length;
    char buffer[256];
};

// The text form of an entry that is not PT_TEXT.
int32_t ExprReadTextForm(const ExprValue* v, ExprTextArg* out);

// 0, or the code of the text conversion (4 for a type it does not take).
inline int32_t ExprReadTextArg(const ExprValue* v, ExprTextArg* out)
{
    if (v->valueType != PT_TEXT) return ExprReadTextForm(v, out);
    out->bytes = v->value.text;
    out->length = v->value.text == nullptr ? 0 : static_cast<int32_t>(v->textLength);
    return 0;
}

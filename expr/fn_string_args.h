// Text arguments of the function rules: a PT_TEXT entry is read in place
// with its own length; any other entry through its text form of at most 255
// bytes, kept in the argument's own buffer.
#pragma once

#include <cstdint>

#include "expr/tree.h"

struct ExprTextArg {
    const uint8_t* bytes;  // null only for a PT_TEXT entry without bytes
    int32_t length;
    char buffer[256];
};

// 0, or the code of the text conversion (4 for a type it does not take).
int32_t ExprReadTextArg(const ExprValue* v, ExprTextArg* out);

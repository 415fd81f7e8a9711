// Text helper of the layer that the typed values use.
#include <cstring>
#include <utility>

#include "tableapi/support.h"

char* kvdbStrReverse(char* text)
{
    if (text != nullptr) {
        size_t length = std::strlen(text);
        for (size_t i = 0, j = length; i + 1 < j; ++i, --j)
            std::swap(text[i], text[j - 1]);
    }
    return text;
}

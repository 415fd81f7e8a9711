// Parsing of file names by the last occurrence of each mark. The routines
// read the caller's text and never change it; "the text before its last |"
// is a length, not a cut.
#include <cstring>

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/names.h"

namespace {

// Last position of c in text[0, length), or -1.
int32_t last_in(const char* text, int32_t length, char c)
{
    for (int32_t i = length - 1; i >= 0; --i) {
        if (text[i] == c)
            return i;
    }
    return -1;
}

int32_t length_of(const char* text)
{
    return static_cast<int32_t>(std::strlen(text));
}

// The part of the text before its last "|" (all of it without one).
int32_t data_part(const char* name)
{
    int32_t bar = kvdbLastCharPos(name, '|');
    return bar >= 0 ? bar : length_of(name);
}

// Where the name part of text[0, length) begins: after the later of the last
// "!" and the last separator.
int32_t name_start(const char* text, int32_t length, char separator)
{
    int32_t bang = last_in(text, length, '!');
    int32_t sep = last_in(text, length, separator);
    return (bang > sep ? bang : sep) + 1;
}

// The extension's "." within the name part of text[0, length), or -1.
int32_t extension_dot(const char* text, int32_t length, char separator)
{
    int32_t dot = last_in(text, length, '.');
    return dot >= name_start(text, length, separator) ? dot : -1;
}

int32_t check(const char* name, char* buffer, int32_t size, int32_t nullCode)
{
    if (name == nullptr || buffer == nullptr)
        return nullCode;
    if (size < 1)
        return KVDBRET_SMALLBUF;
    std::memset(buffer, 0, static_cast<size_t>(size));
    return KVDBRET_OK;
}

int32_t put(char* buffer, int32_t size, const char* from, int32_t length)
{
    if (length < 0)
        length = 0;
    if (length >= size)
        return KVDBRET_SMALLBUF;
    std::memcpy(buffer, from, static_cast<size_t>(length));
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbLastCharPos(const char* text, char c)
{
    return text != nullptr ? last_in(text, length_of(text), c) : -1;
}

int32_t kvdbSplitDirectory(const char* name, char* buffer, int32_t size, char separator)
{
    int32_t code = check(name, buffer, size, KVDBRET_NULLARG);
    if (code != KVDBRET_OK)
        return code;
    int32_t bang = kvdbLastCharPos(name, '!');
    int32_t sep = kvdbLastCharPos(name, separator);
    if (bang > sep)
        return put(buffer, size, name, bang + 1);
    return put(buffer, size, name, sep);
}

int32_t kvdbSplitBaseNameExt(const char* name, char* buffer, int32_t size, char separator,
                             const char* extension)
{
    int32_t code = check(name, buffer, size, KVDBRET_NULLARG);
    if (code != KVDBRET_OK)
        return code;
    int32_t end = data_part(name);
    int32_t start = name_start(name, end, separator);
    if (extension == nullptr) {
        int32_t dot = extension_dot(name, end, separator);
        if (dot >= 0)
            end = dot;
    } else {
        int32_t extLength = length_of(extension);
        if (extLength > 0 && end > extLength &&
            kvAsciiNCaseCmp(name + end - extLength, extension, static_cast<size_t>(extLength)) == 0)
            end -= extLength;
    }
    return put(buffer, size, name + start, end - start);
}

int32_t kvdbSplitBaseName(const char* name, char* buffer, int32_t size, char separator)
{
    return kvdbSplitBaseNameExt(name, buffer, size, separator, nullptr);
}

int32_t kvdbSplitExtension(const char* name, char* buffer, int32_t size, char separator)
{
    int32_t code = check(name, buffer, size, KVDBRET_NULLVALUE);
    if (code != KVDBRET_OK)
        return code;
    int32_t end = data_part(name);
    int32_t dot = extension_dot(name, end, separator);
    return dot >= 0 ? put(buffer, size, name + dot, end - dot) : KVDBRET_OK;
}

int32_t kvdbSplitMirrorName(const char* name, char* buffer, int32_t size, char separator)
{
    int32_t code = check(name, buffer, size, KVDBRET_NULLARG);
    if (code != KVDBRET_OK)
        return code;
    int32_t bar = kvdbLastCharPos(name, '|');
    if (bar < 0)
        return KVDBRET_OK;
    int32_t sep = kvdbLastCharPos(name, separator);
    int32_t start = (bar > sep ? bar : sep) + 1;
    int32_t end = length_of(name);
    int32_t dot = kvdbLastCharPos(name, '.');
    if (dot >= start)
        end = dot;
    return put(buffer, size, name + start, end - start);
}

void kvdbCutAtDot(char* text)
{
    if (text != nullptr) {
        char* dot = std::strchr(text, '.');
        if (dot != nullptr)
            *dot = '\0';
    }
}

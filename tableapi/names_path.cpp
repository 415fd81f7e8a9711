// The path separator, path joining and full paths under the session's base
// path. A result that would not fit is refused with 4043, never cut.
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/handles.h"
#include "tableapi/names.h"

namespace {

constexpr int32_t kJoinSize = 386;

// True when the text's last non-blank character is c (false for a blank or
// empty text).
bool ends_with_mark(const char* text, char c)
{
    const char* last = kvdbLastNonSpace(text);
    return last != nullptr && *last == c;
}

} // namespace

char kvdbGetPathSeparator(void* handle)
{
    kvdbSession* session = kvdbGetSession(handle);
    if (session == nullptr)
        return kvdbPathSeparatorChar;
    if (session->pathSeparator == 0)
        session->pathSeparator = kvdbPathSeparatorChar;
    return session->pathSeparator;
}

char* kvdbPathJoin(const char* path, const char* name, char separator, int32_t* code)
{
    // the text is built in a std::string: a refused allocation is the
    // interface's out-of-memory code, never an exception
    try {
        std::string joined = path != nullptr ? path : "";
        if (name != nullptr) {
            if (kvdbLastNonSpace(joined.c_str()) != nullptr && !ends_with_mark(joined.c_str(), separator) &&
                !ends_with_mark(joined.c_str(), '!'))
                joined += separator;
            joined += name;
        }
        if (joined.size() >= static_cast<size_t>(kJoinSize)) {
            if (code != nullptr)
                *code = KVDBRET_NAMELONG;
            return nullptr;
        }
        char* text = kvdbAllocString(kJoinSize - 1);
        if (text == nullptr) {
            if (code != nullptr)
                *code = KVDBRET_NOMEMORY;
            return nullptr;
        }
        std::memcpy(text, joined.data(), joined.size());
        if (code != nullptr)
            *code = KVDBRET_OK;
        return text;
    } catch (const std::bad_alloc&) {
        if (code != nullptr)
            *code = KVDBRET_NOMEMORY;
        return nullptr;
    }
}

int32_t kvdbFullPath(void* handle, const char* name, char* buffer)
{
    // the text is built in a std::string: a refused allocation is the
    // interface's out-of-memory code, never an exception
    try {
        kvdbSession* session = kvdbGetSession(handle);
        if (session == nullptr)
            return KVDBRET_NOSESSION;
        if (name == nullptr || buffer == nullptr)
            return KVDBRET_NULLARG;
        char separator = kvdbGetPathSeparator(session);
        const char* base = session->basePath;
        size_t baseLength = base != nullptr ? std::strlen(base) : 0;
        bool keep = baseLength == 0 || name[0] == separator ||
                    (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
                     name[2] == separator);
        // under the base path only when the name is it or goes on past a
        // separator: "basement/x" is not under "base"
        if (!keep && std::strncmp(name, base, baseLength) == 0) {
            char next = name[baseLength];
            keep = next == '\0' || next == separator || base[baseLength - 1] == separator;
        }
        std::string full;
        if (keep) {
            full = name;
        } else {
            full = base;
            if (!ends_with_mark(base, separator))
                full += separator;
            full += name;
        }
        if (full.size() >= static_cast<size_t>(kvdbFullPathSize))
            return KVDBRET_NAMELONG;
        std::memcpy(buffer, full.c_str(), full.size() + 1);
        return KVDBRET_OK;
    } catch (const std::bad_alloc&) {
        return KVDBRET_NOMEMORY;
    }
}

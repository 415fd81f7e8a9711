// Wildcard patterns over file names.
//
// '*' matches any run of characters (also none), '?' exactly one, 0x01
// makes the next pattern character literal (a 0x01 that ends the pattern
// stands for itself), and a leading '^' (for kvPatternMatch and
// kvFileNameMatch) inverts the outcome. Letters match without regard to
// case unless the flags ask for an exact match, on Linux too, where the
// file systems tell "A.DAT" from "a.dat": a setting or rule written for one
// name matches both spellings.
//
// The matcher keeps one back-up point, the position after the last star
// met, and retries from there one name character further on each mismatch:
// a star can only ever need to take more characters, so this finds every
// match the recursive trial of each split finds, in time bounded by the
// product of the lengths whatever the pattern. A name used up in front of
// a pattern rest of stars only is a match, since each star may match
// nothing ("a**" matches "a").
#include <cstring>

#include "base/instance.h"
#include "base/names.h"

namespace {

inline unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

bool char_matches(unsigned char pc, bool escaped, unsigned char sc, int32_t flags)
{
    if (pc == sc)
        return true;
    if (!escaped && pc == '?')
        return true;
    if ((flags & kMatchExact) == 0 && upper(pc) == upper(sc))
        return true;
    if ((flags & kMatchAnySlash) && (pc == '\\' || pc == '/') && (sc == '\\' || sc == '/'))
        return true;
    return false;
}

char member_separator()
{
    const EngineInstanceState* inst = kvGetCurrentInstance();
    return inst != nullptr && inst->member_separator != '\0' ? inst->member_separator : '!';
}

// Index of the first separator in text, when it is not the first
// character; -1 otherwise.
ptrdiff_t separator_at(const char* text, char sep)
{
    const char* at = std::strchr(text, sep);
    return at != nullptr && at != text ? at - text : -1;
}

int32_t match_range(const char* p, size_t plen, const char* s, size_t slen, int32_t flags)
{
    if (plen == 0)
        return slen == 0 ? 0 : 1;
    return kvWildcardMatch(p, p + plen - 1, s, s + slen - 1, flags);
}

int32_t inverted(int32_t result, bool invert)
{
    return invert ? 1 - result : result;
}

} // namespace

int32_t kvWildcardMatch(const char* p, const char* pend, const char* s, const char* send,
                        int32_t flags)
{
    const char* star_p = nullptr;  // pattern position after the last star
    const char* star_s = nullptr;  // name position that star's run ends at
    for (;;) {
        if (p > pend && s > send)
            return 0;
        if (p <= pend && *p == '*' && p == pend)
            return 0;
        if (s > send) {
            // the rest of the pattern must be unescaped stars
            while (p <= pend && *p == '*')
                ++p;
            return p > pend ? 0 : 1;
        }
        if (p <= pend && *p == '*') {
            star_p = ++p;
            star_s = s;
            continue;
        }
        if (p <= pend) {
            bool escaped = false;
            const char* q = p;
            if (*q == kPatternEscape && q < pend) {
                ++q;
                escaped = true;
            }
            if (char_matches(static_cast<unsigned char>(*q), escaped,
                             static_cast<unsigned char>(*s), flags)) {
                p = q + 1;
                ++s;
                continue;
            }
        }
        if (star_p == nullptr)
            return 1;
        // let the last star take one more character
        p = star_p;
        s = ++star_s;
    }
}

int32_t kvPatternMatch(const char* pattern, const char* name)
{
    const bool invert = pattern[0] == '^';
    if (invert)
        ++pattern;
    return inverted(match_range(pattern, std::strlen(pattern), name, std::strlen(name), 0), invert);
}

int32_t kvFileNameMatch(const char* pattern, const char* name, int32_t flags)
{
    const bool invert = pattern[0] == '^';
    if (invert)
        ++pattern;
    const char sep = member_separator();
    const int32_t host_flags = flags & kMatchAnySlash;
    const ptrdiff_t psep = separator_at(pattern, sep);
    int32_t result;
    if (psep < 0) {
        result = match_range(pattern, std::strlen(pattern), name, std::strlen(name), host_flags);
    } else {
        const ptrdiff_t nsep = separator_at(name, sep);
        if (nsep < 0) {
            result = 1;
        } else {
            result = match_range(pattern, static_cast<size_t>(psep), name, static_cast<size_t>(nsep),
                                 host_flags);
            if (result == 0)
                result = match_range(pattern + psep + 1, std::strlen(pattern + psep + 1),
                                     name + nsep + 1, std::strlen(name + nsep + 1), kMatchExact);
        }
    }
    return inverted(result, invert);
}

int32_t kvIsPattern(const char* text)
{
    if (text == nullptr)
        return 0;
    if (text[0] == '^')
        return 1;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c == '*' || *c == '?' || *c == kPatternEscape)
            return 1;
    return 0;
}

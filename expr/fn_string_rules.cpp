// The rules of the string functions. Every rule reads its arguments where
// they lie on the stack (texts in place or through their text form), builds
// its result, and only then pops the arguments and pushes the result, so a
// borrowed argument text is never read after its owner went away. Integer
// arguments are used as signed 32-bit counts (their low 32 bits), except
// SPACE's, and the positions of LOCATE and INSERT, which are computed in 64
// bits so that no count wraps.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/alloc.h"
#include "expr/fn_string.h"
#include "expr/fn_string_args.h"
#include "expr/rules.h"
#include "expr/rule_result.h"
#include "expr/value_stack.h"

namespace {

using exprrule::arg;
using exprrule::fail;
using exprrule::push_int;


int32_t int_arg(int32_t n, int32_t i, int64_t* out)
{
    return ExprValueToInteger(arg(n, i), out);
}

int32_t low32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Pops the arguments and pushes the owned block. An empty result is the
// empty text without a block (null bytes, length 0), whatever the text
// operation handed back: a null text compares below every other text,
// the borrowed empty text of CONCAT included.
uint16_t push_block(int32_t n, uint8_t* block, int32_t length)
{
    ExprStackPop(n);
    if (block != nullptr && length <= 0) {
        kvFree(block);
        block = nullptr;
    }
    if (block == nullptr) return static_cast<uint16_t>(ExprStackPushText(nullptr, 0, 0, 0));
    int32_t rc = ExprStackPushText(block, length, 1, 0);
    if (rc != 0) {
        kvFree(block);
        return static_cast<uint16_t>(rc);
    }
    ExprStackTop()->borrowed = 0;
    return 0;
}



int32_t sign(int32_t v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

uint16_t map_case(int32_t n, int upper)
{
    ExprTextArg x;
    if (int32_t rc = ExprReadTextArg(arg(n, 0), &x)) return fail(n, rc);
    int32_t length = 0;
    uint8_t* block = ExprTextSubstring(x.bytes, x.length, 0, x.length, &length);
    for (int32_t i = 0; block != nullptr && i < length; ++i)
        block[i] = static_cast<uint8_t>(upper ? std::toupper(block[i]) : std::tolower(block[i]));
    return push_block(n, block, length);
}

// The pad byte of LPAD and RPAD: the first byte of the third argument, a
// blank without one or for an empty text.
int32_t pad_byte(int32_t n, uint8_t* pad)
{
    *pad = ' ';
    if (n < 3) return 0;
    ExprTextArg p;
    if (int32_t rc = ExprReadTextArg(arg(n, 2), &p)) return rc;
    if (p.length > 0 && p.bytes != nullptr) *pad = p.bytes[0];
    return 0;
}

uint16_t pad_rule(int32_t n, bool left)
{
    ExprTextArg x;
    int64_t count = 0;
    uint8_t pad = ' ';
    int32_t rc = ExprReadTextArg(arg(n, 0), &x);
    if (rc == 0) rc = int_arg(n, 1, &count);
    if (rc == 0) rc = pad_byte(n, &pad);
    if (rc != 0) return fail(n, rc);
    int32_t length = 0;
    uint8_t* block = left ? ExprTextPadLeft(x.bytes, x.length, low32(count), pad, &length)
                          : ExprTextPadRight(x.bytes, x.length, low32(count), pad, &length);
    return push_block(n, block, length);
}

uint16_t trim_rule(int32_t n, bool left)
{
    ExprTextArg x;
    char set[256] = " ";
    int32_t rc = ExprReadTextArg(arg(n, 0), &x);
    if (rc == 0 && n >= 2) {
        ExprTextArg s;
        rc = ExprReadTextArg(arg(n, 1), &s);
        if (rc == 0) {
            size_t k = std::min<size_t>(static_cast<size_t>(std::max(s.length, 0)), 255);
            if (k > 0) std::memcpy(set, s.bytes, k);
            set[k] = 0;
        }
    }
    if (rc != 0) return fail(n, rc);
    int32_t length = 0;
    const uint8_t* bytes = x.bytes != nullptr ? x.bytes : reinterpret_cast<const uint8_t*>("");
    uint8_t* block = left ? ExprTextTrimLeft(bytes, x.length, set, &length)
                          : ExprTextTrimRight(bytes, x.length, set, &length);
    return push_block(n, block, length);
}

// The case-insensitive comparison: ASCII lower-case letters folded to upper
// case and the folded bytes compared as signed 8-bit values, so a byte of
// 128 or more sorts below every ASCII byte. At most limit bytes (negative:
// no limit); a text that ends first is the smaller. The order of the rules
// is that of ExprTextCompare without a limit (two empty texts are equal,
// null or not, before a null text is below any other) and that of
// ExprTextCompareN with one (the null rules, then a limit of 0 gives 0).
int32_t compare_folded(const uint8_t* a, int32_t a_length, const uint8_t* b, int32_t b_length,
                       int64_t limit)
{
    if (limit < 0 && a_length <= 0 && b_length <= 0) return 0;
    if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
    a_length = std::max(a_length, 0);
    b_length = std::max(b_length, 0);
    auto fold = [](uint8_t c) {
        return static_cast<int8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    };
    int64_t n = std::min(a_length, b_length);
    if (limit >= 0) n = std::min(n, limit);
    for (int64_t i = 0; i < n; ++i) {
        int8_t x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (limit >= 0 && n == limit) return 0;
    return a_length == b_length ? 0 : a_length < b_length ? -1 : 1;
}

uint16_t compare_rule(int32_t n, int ignore_case)
{
    ExprTextArg a, b;
    int32_t rc = ExprReadTextArg(arg(n, 0), &a);
    if (rc == 0) rc = ExprReadTextArg(arg(n, 1), &b);
    if (rc != 0) return fail(n, rc);
    if (ignore_case) return push_int(n, compare_folded(a.bytes, a.length, b.bytes, b.length, -1));
    return push_int(n, sign(ExprTextCompare(a.bytes, a.length, b.bytes, b.length, 0, 0)));
}

uint16_t compare_n_rule(int32_t n, int ignore_case)
{
    ExprTextArg a, b;
    int64_t count = 0;
    int32_t rc = ExprReadTextArg(arg(n, 0), &a);
    if (rc == 0) rc = ExprReadTextArg(arg(n, 1), &b);
    if (rc == 0) rc = int_arg(n, 2, &count);
    if (rc != 0) return fail(n, rc);
    // the null rules come before "n below 1 gives 0"
    int32_t limit = low32(count);
    if (ignore_case)
        return push_int(n, compare_folded(a.bytes, a.length, b.bytes, b.length, std::max(limit, 0)));
    return push_int(n, sign(ExprTextCompareN(a.bytes, a.length, b.bytes, b.length, limit, 0)));
}

uint16_t length_rule(int32_t n)
{
    ExprTextArg x;
    if (int32_t rc = ExprReadTextArg(arg(n, 0), &x)) return fail(n, rc);
    return push_int(n, x.length);
}

// LEFT and RIGHT: the empty text for a negative count.
uint16_t side_rule(int32_t n, bool left)
{
    ExprTextArg x;
    int64_t count = 0;
    int32_t rc = ExprReadTextArg(arg(n, 0), &x);
    if (rc == 0) rc = int_arg(n, 1, &count);
    if (rc != 0) return fail(n, rc);
    int32_t length = 0;
    uint8_t* block = nullptr;
    if (low32(count) >= 0 && x.bytes != nullptr)
        block = left ? ExprTextLeft(x.bytes, x.length, low32(count), &length)
                     : ExprTextRight(x.bytes, x.length, low32(count), &length);
    return push_block(n, block, length);
}

}  // namespace

uint16_t ExprFn_ASCII(ExprRecordInfo*, int32_t n)
{
    ExprTextArg x;
    if (int32_t rc = ExprReadTextArg(arg(n, 0), &x)) return fail(n, rc);
    int64_t v = x.length > 0 && x.bytes != nullptr ? static_cast<int8_t>(x.bytes[0]) : 0;
    return push_int(n, v);
}

uint16_t ExprFn_CHR(ExprRecordInfo*, int32_t n)
{
    int64_t v = 0;
    if (int32_t rc = int_arg(n, 0, &v)) return fail(n, rc);
    int32_t length = 0;
    uint8_t byte = static_cast<uint8_t>(v & 0xFF);
    uint8_t* block = ExprTextSubstring(&byte, 1, 0, 1, &length);
    return push_block(n, block, length);
}

uint16_t ExprFn_CONCAT(ExprRecordInfo*, int32_t n)
{
    ExprTextArg a, b;
    int32_t rc = ExprReadTextArg(arg(n, 0), &a);
    if (rc == 0) rc = ExprReadTextArg(arg(n, 1), &b);
    if (rc != 0) return fail(n, rc);
    int64_t size = int64_t{a.length} + b.length;
    if (size == 0) {
        ExprStackPop(n);
        return static_cast<uint16_t>(ExprStackPushText(reinterpret_cast<const uint8_t*>(""), 0, 1, 0));
    }
    if (size > INT32_MAX) return fail(n, 5);
    auto* block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size)));
    if (block == nullptr) return fail(n, 5);
    if (a.length > 0) std::memcpy(block, a.bytes, static_cast<size_t>(a.length));
    if (b.length > 0) std::memcpy(block + a.length, b.bytes, static_cast<size_t>(b.length));
    return push_block(n, block, static_cast<int32_t>(size));
}

uint16_t ExprFn_INSERT(ExprRecordInfo*, int32_t n)
{
    ExprTextArg text, add;
    int64_t position = 0, count = 0;
    int32_t rc = int_arg(n, 1, &position);
    if (rc == 0) rc = int_arg(n, 2, &count);
    if (rc == 0) rc = ExprReadTextArg(arg(n, 0), &text);
    if (rc == 0) rc = ExprReadTextArg(arg(n, 3), &add);
    if (rc != 0) return fail(n, rc);
    int64_t s = int64_t{low32(position)} - 1;
    int32_t length = 0;
    uint8_t* block = nullptr;
    if (text.length <= 0 || text.bytes == nullptr) {
        // Into an empty text: the new text.
        block = ExprTextInsert(nullptr, 0, add.bytes, add.length, 0, &length);
    } else if (s < 0 || s >= text.length) {
        block = ExprTextSubstring(text.bytes, text.length, 0, text.length, &length);
    } else {
        int64_t d = std::clamp<int64_t>(low32(count), 0, text.length - s);
        int32_t kept = 0;
        uint8_t* rest = ExprTextDelete(text.bytes, text.length, s, d, &kept);
        if (rest != nullptr || d == text.length) {  // all deleted: the new text
            block = ExprTextInsert(rest, kept, add.bytes, add.length, s, &length);
            kvFree(rest);
        }
    }
    return push_block(n, block, length);
}

uint16_t ExprFn_LEFT(ExprRecordInfo*, int32_t n)
{
    return side_rule(n, true);
}

uint16_t ExprFn_RIGHT(ExprRecordInfo*, int32_t n)
{
    return side_rule(n, false);
}

uint16_t ExprFn_LENGTH(ExprRecordInfo*, int32_t n)
{
    return length_rule(n);
}

uint16_t ExprFn_STRLEN(ExprRecordInfo*, int32_t n)
{
    return length_rule(n);
}

uint16_t ExprFn_LOCATE(ExprRecordInfo*, int32_t n)
{
    int64_t start = 1;
    ExprTextArg text, search;
    int32_t rc = n >= 3 ? int_arg(n, 2, &start) : 0;
    if (rc == 0) rc = ExprReadTextArg(arg(n, 0), &text);
    if (rc == 0) rc = ExprReadTextArg(arg(n, 1), &search);
    if (rc != 0) return fail(n, rc);
    // A start below 1 searches from the beginning.
    int64_t s = std::max<int64_t>(int64_t{low32(start)} - 1, 0);
    int32_t p = ExprTextLocate(text.bytes, text.length, search.bytes, search.length, s);
    return push_int(n, p + 1);
}

uint16_t ExprFn_LOWER(ExprRecordInfo*, int32_t n)
{
    return map_case(n, 0);
}

uint16_t ExprFn_UPPER(ExprRecordInfo*, int32_t n)
{
    return map_case(n, 1);
}

uint16_t ExprFn_LPAD(ExprRecordInfo*, int32_t n)
{
    return pad_rule(n, true);
}

uint16_t ExprFn_RPAD(ExprRecordInfo*, int32_t n)
{
    return pad_rule(n, false);
}

uint16_t ExprFn_LTRIM(ExprRecordInfo*, int32_t n)
{
    return trim_rule(n, true);
}

uint16_t ExprFn_RTRIM(ExprRecordInfo*, int32_t n)
{
    return trim_rule(n, false);
}

uint16_t ExprFn_MEMCMP(ExprRecordInfo*, int32_t n)
{
    return compare_n_rule(n, 0);
}

uint16_t ExprFn_STRNCMP(ExprRecordInfo*, int32_t n)
{
    return compare_n_rule(n, 0);
}

uint16_t ExprFn_STRNICMP(ExprRecordInfo*, int32_t n)
{
    return compare_n_rule(n, 1);
}

uint16_t ExprFn_STRCMP(ExprRecordInfo*, int32_t n)
{
    return compare_rule(n, 0);
}

uint16_t ExprFn_STRICMP(ExprRecordInfo*, int32_t n)
{
    return compare_rule(n, 1);
}

uint16_t ExprFn_REPEAT(ExprRecordInfo*, int32_t n)
{
    ExprTextArg x;
    int64_t count = 0;
    int32_t rc = ExprReadTextArg(arg(n, 0), &x);
    if (rc == 0) rc = int_arg(n, 1, &count);
    if (rc != 0) return fail(n, rc);
    int32_t length = 0;
    uint8_t* block = nullptr;
    if (x.length > 0 && low32(count) > 0)
        block = ExprTextRepeat(x.bytes, x.length, low32(count), &length);
    return push_block(n, block, length);
}

uint16_t ExprFn_SPACE(ExprRecordInfo*, int32_t n)
{
    int64_t count = 0;
    if (int32_t rc = int_arg(n, 0, &count)) return fail(n, rc);
    if (count <= 0) return push_block(n, nullptr, 0);
    int32_t length = 0;
    uint8_t blank = ' ';
    uint8_t* block = count <= INT32_MAX
                         ? ExprTextPadRight(&blank, 0, static_cast<int32_t>(count), ' ', &length)
                         : nullptr;
    if (block == nullptr) return fail(n, 5);
    return push_block(n, block, length);
}

uint16_t ExprFn_SUBSTRING(ExprRecordInfo*, int32_t n)
{
    ExprTextArg x;
    int64_t start = 0;
    int64_t count = 0;
    int32_t rc = ExprReadTextArg(arg(n, 0), &x);
    if (rc == 0) rc = int_arg(n, 1, &start);
    if (rc == 0 && n >= 3) rc = int_arg(n, 2, &count);
    if (rc != 0) return fail(n, rc);
    if (n < 3) count = x.length;
    int32_t length = 0;
    uint8_t* block = ExprTextSubstring(x.bytes, x.length, int64_t{low32(start)} - 1, low32(count),
                                       &length);
    return push_block(n, block, length);
}

// The value stack and the conversions between value types.
#include "expr/value_stack.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/date.h"
#include "expr/time.h"
#include "expr/timestamp.h"

namespace {

ExprValue* entries()
{
    return static_cast<ExprValue*>(kvCur().exprStack);
}

void free_entry(ExprValue& v)
{
    if (v.valueType == PT_TEXT && !v.borrowed && v.value.text != nullptr)
        kvFree(const_cast<uint8_t*>(v.value.text));
}

// The slot for a new entry, or null when the stack is full (or missing).
ExprValue* next_slot()
{
    if (ExprStackReady() != 0) return nullptr;
    EngineInstanceState& inst = kvCur();
    if (inst.exprStackCount >= kExprStackEntries) return nullptr;
    ExprValue* v = entries() + inst.exprStackCount;
    std::memset(v, 0, sizeof *v);
    return v;
}

int32_t commit(ExprValue* v, uint32_t type)
{
    v->valueType = type;
    ++kvCur().exprStackCount;
    return 0;
}

// A text source cut to 255 bytes and NUL-terminated.
struct CutText {
    char bytes[256];
};
void cut_text(const ExprValue* v, CutText* t)
{
    uint32_t n = v->textLength > 255 ? 255 : v->textLength;
    if (v->value.text == nullptr) n = 0;
    if (n != 0) std::memcpy(t->bytes, v->value.text, n);
    t->bytes[n] = 0;
}

// A day number splits into a date that the check accepts exactly when it
// lies from day 1 up to the last day of the last year that packs: the split
// only ever yields real months and days, and its year grows with the day.
// That last day is found once by the split itself.
bool valid_date(uint32_t day)
{
    static const uint32_t last = [] {
        uint32_t d = kvvalue::kLastDay;
        int32_t y = 0, m = 0, dd = 0;
        while (d > 1 && (kvdbDateUnpack(d, &y, &m, &dd) != 0 || kvdbDateCheck(y, m, dd) != 0)) --d;
        return d;
    }();
    return day >= 1 && day <= last;
}

bool valid_time_ms(uint32_t ms)
{
    uint32_t h = 0, mi = 0, s = 0, f = 0;
    return kvdbTimeUnpackMsec(ms, &h, &mi, &s, &f) == 0 && kvdbTimeCheckMsec(h, mi, s, f) == 0;
}

bool valid_time(uint32_t seconds)
{
    uint32_t h = 0, mi = 0, s = 0;
    return kvdbTimeUnpack(seconds, &h, &mi, &s) == 0 && kvdbTimeCheck(h, mi, s) == 0;
}

bool valid_stamp(double v)
{
    int32_t y = 0, m = 0, d = 0;
    uint32_t h = 0, mi = 0, s = 0, f = 0;
    if (kvdbDateTimeUnpackMsec(v, &y, &m, &d, &h, &mi, &s, &f) != 0) return false;
    return kvdbDateCheck(y, m, d) == 0 && kvdbTimeCheckMsec(h, mi, s, f) == 0;
}

int32_t number_to_i32(const NumberValue* n, uint32_t* out)
{
    int32_t v = 0;
    if (kvdbNumberToLong(n, &v) != 0) v = 0;
    *out = static_cast<uint32_t>(v);
    return 0;
}

// Leading blanks, a sign, digits up to the first other byte, held to the
// signed 32-bit range (4038 when it had to be held).
int32_t text_to_i32(const char* s, int64_t* out)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    bool over = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        if (!over) v = v * 10 + (*s - '0');
        if (v > 2147483648LL) over = true;
    }
    if (negative) v = -v;
    int32_t code = 0;
    if (over || v > INT32_MAX || v < INT32_MIN) {
        v = negative ? INT32_MIN : INT32_MAX;
        code = 4038;
    }
    *out = v;
    return code;
}

// The floating-point text at the start of s copied into out (leading
// blanks, a sign, digits, a point, digits, an exponent with at least one
// digit), NUL-terminated; its length, 0 when it holds no digit.
std::size_t plain_float_text(const char* s, char* out)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    std::size_t n = 0;
    auto digits = [&]() {
        std::size_t k = 0;
        for (; s[k] >= '0' && s[k] <= '9'; ++k) out[n + k] = s[k];
        n += k;
        s += k;
        return k;
    };
    if (*s == '+' || *s == '-') out[n++] = *s++;
    std::size_t mantissa = digits();
    if (*s == '.') {
        out[n++] = *s++;
        mantissa += digits();
    }
    if (mantissa == 0) {
        out[0] = 0;
        return 0;
    }
    if (*s == 'e' || *s == 'E') {
        std::size_t sign = (s[1] == '+' || s[1] == '-') ? 1 : 0;
        if (s[1 + sign] >= '0' && s[1 + sign] <= '9') {
            for (std::size_t k = 0; k <= sign; ++k) out[n++] = *s++;
            digits();
        }
    }
    out[n] = 0;
    return n;
}

// At most c - 1 bytes of text and a NUL; the bytes written.
int32_t put_text(char* buffer, int32_t c, const char* text, size_t n)
{
    if (c < 1) return 0;
    if (n > static_cast<size_t>(c - 1)) n = static_cast<size_t>(c - 1);
    if (n != 0) std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return static_cast<int32_t>(n);
}

int32_t put_formatted(char* buffer, int32_t c, int32_t code, const char* text,
                      const char* fallback)
{
    if (code == 0) return put_text(buffer, c, text, std::strlen(text));
    return put_text(buffer, c, fallback, std::strlen(fallback));
}

}  // namespace

int32_t ExprStackAllocate()
{
    EngineInstanceState& inst = kvCur();
    if (inst.exprStack != nullptr) return 0;
    inst.exprStack = kvAlloc(kExprStackEntries * static_cast<int32_t>(sizeof(ExprValue)));
    inst.exprStackCount = 0;
    return inst.exprStack == nullptr ? 5 : 0;
}

void ExprStackReset()
{
    EngineInstanceState& inst = kvCur();
    if (inst.exprStack != nullptr) ExprStackPop(inst.exprStackCount);
    inst.exprStackCount = 0;
}

int32_t ExprStackPushNull()
{
    ExprValue* v = next_slot();
    return v == nullptr ? 6 : commit(v, PT_NULL);
}

int32_t ExprStackPushInteger(int64_t value)
{
    ExprValue* v = next_slot();
    if (v == nullptr) return 6;
    v->value.integer = value;
    return commit(v, PT_INTEGER);
}

int32_t ExprStackPushNumber(const NumberValue* value)
{
    ExprValue* v = next_slot();
    if (v == nullptr) return 6;
    if (value != nullptr) v->value.number = *value;
    else kvdbNumberZero(&v->value.number);
    return commit(v, PT_NUMBER);
}

static int32_t push_u32(uint32_t value, uint32_t type)
{
    ExprValue* v = next_slot();
    if (v == nullptr) return 6;
    v->value.u32 = value;
    return commit(v, type);
}

int32_t ExprStackPushDate(uint32_t value) { return push_u32(value, PT_DATE); }
int32_t ExprStackPushTime(uint32_t value) { return push_u32(value, PT_TIME); }
int32_t ExprStackPushTimeMs(uint32_t value) { return push_u32(value, PT_TIMEMS); }

int32_t ExprStackPushTimestamp(double value)
{
    ExprValue* v = next_slot();
    if (v == nullptr) return 6;
    v->value.stamp = value;
    return commit(v, PT_STAMP);
}

int32_t ExprStackPushDouble(double value)
{
    NumberValue n;
    if (kvdbFloatToNumber(value, &n) != 0) kvdbNumberZero(&n);
    return ExprStackPushNumber(&n);
}

int32_t ExprStackPushText(const uint8_t* bytes, int32_t length, int borrowed, int fixed_text)
{
    ExprValue* v = next_slot();
    if (v == nullptr) return 6;
    if (borrowed) {
        v->value.text = bytes;
    } else if (bytes != nullptr && length >= 1) {
        auto* copy = static_cast<uint8_t*>(kvAlloc(length));
        if (copy == nullptr) return 5;
        std::memcpy(copy, bytes, static_cast<size_t>(length));
        v->value.text = copy;
    }
    v->textLength = length < 0 ? 0 : static_cast<uint32_t>(length);
    v->borrowed = borrowed ? 1 : 0;
    v->fixedText = fixed_text ? 1 : 0;
    return commit(v, PT_TEXT);
}

int32_t ExprStackPushValueSet(ExprValue* elements, uint32_t count, uint32_t capacity)
{
    ExprValue* v = next_slot();
    if (v == nullptr) return 6;
    v->value.set = elements;
    v->elementCount = count;
    v->textLength = capacity;
    return commit(v, PT_VSET);
}

int32_t ExprStackPushValue(const ExprValue* value)
{
    switch (value->valueType) {
    case PT_NULL: return ExprStackPushNull();
    case PT_INTEGER: return ExprStackPushInteger(value->value.integer);
    case PT_DATE: return ExprStackPushDate(value->value.u32);
    case PT_TIME: return ExprStackPushTime(value->value.u32);
    case PT_TIMEMS: return ExprStackPushTimeMs(value->value.u32);
    case PT_STAMP: return ExprStackPushTimestamp(value->value.stamp);
    case PT_NUMBER: return ExprStackPushNumber(&value->value.number);
    case PT_TEXT:
        return ExprStackPushText(value->value.text, static_cast<int32_t>(value->textLength), 1,
                                 value->fixedText);
    case PT_VSET:
        return ExprStackPushValueSet(value->value.set, value->elementCount, value->textLength);
    default: return 4;
    }
}

int32_t ExprStackPop(int32_t n)
{
    if (n < 1) return 0;
    EngineInstanceState& inst = kvCur();
    if (inst.exprStack == nullptr || inst.exprStackCount < n) return 7;
    for (int32_t i = 0; i < n; ++i) free_entry(entries()[--inst.exprStackCount]);
    return 0;
}

// ---- conversions -----------------------------------------------------------

int32_t ExprValueToInteger(const ExprValue* v, int64_t* out)
{
    *out = 0;
    switch (v->valueType) {
    case PT_NULL: return 16;
    case PT_INTEGER: *out = v->value.integer; return 0;
    case PT_DATE: case PT_TIME: case PT_TIMEMS: *out = v->value.u32; return 0;
    case PT_STAMP: {
        double t = std::trunc(v->value.stamp);
        // NaN and the infinities are out of range too
        *out = (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<int64_t>(t) : INT32_MIN;
        return 0;
    }
    case PT_NUMBER:
        if (kvdbNumberToBigInt(&v->value.number, out) != 0) *out = 0;
        return 0;
    case PT_TEXT: {
        CutText t;
        cut_text(v, &t);
        return text_to_i32(t.bytes, out);
    }
    default: return 4;
    }
}

uint32_t ExprDateDay(uint32_t day)
{
    return day != 0 && valid_date(day) ? day : 0;
}

int32_t ExprValueToDate(const ExprValue* v, uint32_t* out)
{
    *out = 0;
    uint32_t r = 0;
    switch (v->valueType) {
    case PT_NULL: return 16;
    case PT_INTEGER: r = static_cast<uint32_t>(v->value.integer); break;
    case PT_DATE: case PT_TIME: case PT_TIMEMS: r = v->value.u32; break;
    case PT_STAMP: if (kvdbDateTimeToDate(v->value.stamp, &r) != 0) r = 0; break;
    case PT_NUMBER: number_to_i32(&v->value.number, &r); break;
    case PT_TEXT: {
        CutText t;
        cut_text(v, &t);
        if (kvdbStringToDate(t.bytes, 1, &r) != 0) r = 0;
        break;
    }
    default: return 4;
    }
    *out = ExprDateDay(r);
    return 0;
}

int32_t ExprValueToTime(const ExprValue* v, uint32_t* out)
{
    *out = 0;
    uint32_t r = 0;
    switch (v->valueType) {
    case PT_NULL: return 16;
    case PT_INTEGER: r = static_cast<uint32_t>(v->value.integer); break;
    case PT_DATE: case PT_TIME: r = v->value.u32; break;
    case PT_TIMEMS: r = v->value.u32 / 1000; break;
    case PT_STAMP: if (kvdbDateTimeToTime(v->value.stamp, &r) != 0) r = 0; break;
    case PT_NUMBER: number_to_i32(&v->value.number, &r); break;
    case PT_TEXT: {
        CutText t;
        cut_text(v, &t);
        if (kvdbStringToTime(t.bytes, 3, &r) != 0) r = 0;
        break;
    }
    default: return 4;
    }
    *out = (r != 0 && valid_time(r)) ? r : 0;
    return 0;
}

int32_t ExprValueToTimeMs(const ExprValue* v, uint32_t* out)
{
    *out = 0;
    uint32_t r = 0;
    switch (v->valueType) {
    case PT_NULL: return 16;
    case PT_INTEGER: r = static_cast<uint32_t>(v->value.integer); break;
    case PT_TIMEMS: r = v->value.u32; break;
    case PT_DATE: case PT_TIME: r = v->value.u32 * 1000u; break;
    case PT_STAMP: if (kvdbDateTimeToTimeMsec(v->value.stamp, &r) != 0) r = 0; break;
    case PT_NUMBER: number_to_i32(&v->value.number, &r); break;
    case PT_TEXT: {
        CutText t;
        cut_text(v, &t);
        if (kvdbStringToTime(t.bytes, 3, &r) != 0) r = 0;
        r *= 1000u;
        break;
    }
    default: return 4;
    }
    *out = (r != 0 && valid_time_ms(r)) ? r : 0;
    return 0;
}

int32_t ExprValueToTimestamp(const ExprValue* v, double* out)
{
    *out = 0;
    double r = 0;
    switch (v->valueType) {
    case PT_NULL: return 16;
    case PT_INTEGER: case PT_DATE: {
        uint32_t day = v->valueType == PT_DATE ? v->value.u32
                                               : static_cast<uint32_t>(v->value.integer);
        int32_t y = 0, m = 0, d = 0;
        if (kvdbDateUnpack(day, &y, &m, &d) != 0 || kvdbDateTimePack(&r, y, m, d, 0, 0, 0) != 0)
            r = 0;
        break;
    }
    case PT_TIME: case PT_TIMEMS: r = 0; break;
    case PT_STAMP: r = v->value.stamp; break;
    case PT_NUMBER: if (kvdbNumberToFloat(&v->value.number, &r) != 0) r = 0; break;
    case PT_TEXT: {
        CutText t;
        cut_text(v, &t);
        NumberValue n;
        if (kvdbStringToNumber(t.bytes, &n) != 0) kvdbNumberZero(&n);
        if (kvdbNumberToFloat(&n, &r) != 0) r = 0;
        break;
    }
    default: return 4;
    }
    *out = (r != 0 && valid_stamp(r)) ? r : 0;
    return 0;
}

namespace {

// The integer-to-decimal conversion goes through text; an expression that
// mixes an integer constant with decimals converts the same integer for
// every record, so the last conversion is kept (the conversion depends on
// the integer alone).
int32_t integer_to_number(int64_t value, NumberValue* out)
{
    thread_local struct {
        bool valid = false;
        int64_t value = 0;
        int32_t code = 0;
        NumberValue number{};
    } last;
    if (!last.valid || last.value != value) {
        last.code = kvdbBigIntToNumber(value, &last.number);
        last.value = value;
        last.valid = true;
    }
    *out = last.number;
    return last.code;
}

}  // namespace

int32_t ExprValueToNumber(const ExprValue* v, NumberValue* out)
{
    static const NumberValue zero = [] {
        NumberValue z{};
        kvdbNumberZero(&z);
        return z;
    }();
    *out = zero;
    int32_t code = 0;
    switch (v->valueType) {
    case PT_NULL: return 16;
    case PT_INTEGER: code = integer_to_number(v->value.integer, out); break;
    case PT_DATE: case PT_TIME: case PT_TIMEMS: code = kvdbUBigIntToNumber(v->value.u32, out); break;
    case PT_STAMP: code = kvdbFloatToNumber(v->value.stamp, out); break;
    case PT_NUMBER: *out = v->value.number; break;
    case PT_TEXT: {
        CutText t;
        cut_text(v, &t);
        code = kvdbStringToNumber(t.bytes, out);
        break;
    }
    default: return 4;
    }
    if (code != 0) kvdbNumberZero(out);
    return 0;
}

int32_t ExprValueToDouble(const ExprValue* v, double* out)
{
    *out = 0;
    switch (v->valueType) {
    case PT_NULL: return 16;
    case PT_INTEGER: *out = static_cast<double>(v->value.integer); return 0;
    case PT_DATE: case PT_TIME: case PT_TIMEMS: *out = v->value.u32; return 0;
    case PT_STAMP: *out = v->value.stamp; return 0;
    case PT_NUMBER:
        if (kvdbNumberToFloat(&v->value.number, out) != 0) *out = 0;
        return 0;
    case PT_TEXT: {
        CutText t;
        cut_text(v, &t);
        // only the plain decimal form: strtod alone would also take hex
        // digits, "inf" and "nan"
        char plain[256];
        std::size_t n = plain_float_text(t.bytes, plain);
        if (n == 0) return 0;
        errno = 0;
        double d = std::strtod(plain, nullptr);
        if (errno == ERANGE && std::isinf(d)) return 4038;
        *out = d;
        return 0;
    }
    default: return 4;
    }
}

int32_t ExprValueToText(const ExprValue* v, char* buffer, int32_t* length)
{
    int32_t c = *length;
    char work[256];
    switch (v->valueType) {
    case PT_NULL:
        if (c >= 1) buffer[0] = 0;
        return 16;
    case PT_INTEGER:
        std::snprintf(work, sizeof work, "%" PRId64, v->value.integer);
        *length = put_text(buffer, c, work, std::strlen(work));
        return 0;
    case PT_DATE:
        *length = put_formatted(buffer, c, kvdbDateToString(v->value.u32, 1, work, sizeof work),
                                work, "0");
        return 0;
    case PT_TIME: case PT_TIMEMS: {
        uint32_t seconds = v->valueType == PT_TIME ? v->value.u32 : v->value.u32 / 1000;
        *length = put_formatted(buffer, c, kvdbTimeToString(seconds, 3, work, sizeof work), work,
                                "0");
        return 0;
    }
    case PT_STAMP:
        *length = put_formatted(buffer, c,
                                kvdbDateTimeToString(v->value.stamp, 1, 3, work, sizeof work),
                                work, "0");
        return 0;
    case PT_NUMBER:
        *length = put_formatted(buffer, c,
                                kvdbNumberToString(&v->value.number, work, sizeof work), work,
                                "0.0");
        return 0;
    case PT_TEXT:
        *length = put_text(buffer, c, reinterpret_cast<const char*>(v->value.text),
                           v->value.text == nullptr ? 0 : v->textLength);
        return 0;
    default: return 4;
    }
}

// ---- typed pops ------------------------------------------------------------

namespace {

template <typename T, typename Convert>
int32_t pop_as(T* out, Convert convert)
{
    ExprValue* top = ExprStackTop();
    if (top == nullptr) {
        *out = T{};
        return 7;
    }
    int32_t code = convert(top, out);
    ExprStackPop(1);
    return code;
}

}  // namespace

int32_t ExprPopInteger(int64_t* out) { return pop_as(out, ExprValueToInteger); }
int32_t ExprPopDate(uint32_t* out) { return pop_as(out, ExprValueToDate); }
int32_t ExprPopTime(uint32_t* out) { return pop_as(out, ExprValueToTime); }
int32_t ExprPopTimeMs(uint32_t* out) { return pop_as(out, ExprValueToTimeMs); }
int32_t ExprPopTimestamp(double* out) { return pop_as(out, ExprValueToTimestamp); }
int32_t ExprPopDouble(double* out) { return pop_as(out, ExprValueToDouble); }

int32_t ExprPopNumber(NumberValue* out)
{
    ExprValue* top = ExprStackTop();
    if (top == nullptr) {
        kvdbNumberZero(out);
        return 7;
    }
    int32_t code = ExprValueToNumber(top, out);
    ExprStackPop(1);
    return code;
}

int32_t ExprPopText(char* buffer, int32_t* length)
{
    ExprValue* top = ExprStackTop();
    if (top == nullptr) return 7;
    int32_t code = ExprValueToText(top, buffer, length);
    ExprStackPop(1);
    return code;
}

// ---- comparisons -----------------------------------------------------------

namespace {

uint8_t fold(uint8_t c, int ignore_case)
{
    return (ignore_case && c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

template <typename T>
int32_t sign_of(T l, T r)
{
    return (l > r) - (l < r);
}

template <typename T, typename Convert>
int32_t compare_as(const ExprValue* left, const ExprValue* right, int32_t* result,
                   Convert convert)
{
    T l{}, r{};
    int32_t lc = convert(left, &l);
    int32_t rc = convert(right, &r);
    *result = sign_of(l, r);
    if (lc != 0) return lc;
    return rc == 16 ? 16 : 0;
}

}  // namespace

int32_t ExprTextCompare(const uint8_t* a, int32_t a_length, const uint8_t* b, int32_t b_length,
                        int ignore_case, int pad_blanks)
{
    if (a_length <= 0 && b_length <= 0) return 0;
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    if (a_length < 0) a_length = 0;
    if (b_length < 0) b_length = 0;
    int32_t n = a_length < b_length ? a_length : b_length;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t x = fold(a[i], ignore_case), y = fold(b[i], ignore_case);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a_length == b_length) return 0;
    const uint8_t* longer = a_length > b_length ? a : b;
    int32_t longer_length = a_length > b_length ? a_length : b_length;
    if (pad_blanks) {
        bool blanks = true;
        for (int32_t i = n; i < longer_length && blanks; ++i) blanks = longer[i] == ' ';
        if (blanks) return 0;
    }
    return a_length > b_length ? 1 : -1;
}

int32_t ExprTextCompareN(const uint8_t* a, int32_t a_length, const uint8_t* b, int32_t b_length,
                         int32_t n, int ignore_case)
{
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    if (n < 1) return 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i >= a_length) return i >= b_length ? 0 : -1;
        if (i >= b_length) return 1;
        uint8_t x = fold(a[i], ignore_case), y = fold(b[i], ignore_case);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

int32_t ExprCompareValues(uint32_t type, const ExprValue* left, const ExprValue* right,
                          int32_t* result, int ignore_case, int pad_blanks)
{
    *result = 0;
    switch (type) {
    case PT_INTEGER: return compare_as<int64_t>(left, right, result, ExprValueToInteger);
    case PT_DATE: return compare_as<uint32_t>(left, right, result, ExprValueToDate);
    case PT_TIME: return compare_as<uint32_t>(left, right, result, ExprValueToTime);
    case PT_TIMEMS: return compare_as<uint32_t>(left, right, result, ExprValueToTimeMs);
    case PT_STAMP: return compare_as<double>(left, right, result, ExprValueToTimestamp);
    case PT_NUMBER: {
        NumberValue l, r;
        int32_t lc = ExprValueToNumber(left, &l);
        int32_t rc = ExprValueToNumber(right, &r);
        *result = kvdbNumberCompare(&l, &r);
        if (lc != 0) return lc;
        return rc == 16 ? 16 : 0;
    }
    case PT_TEXT: break;
    default: return 15;
    }
    // texts: a left of another type is formatted as the right one would be
    char lbuf[256], rbuf[256];
    const uint8_t* lb = left->value.text;
    int32_t ll = static_cast<int32_t>(left->textLength);
    if (left->valueType != PT_TEXT) {
        ll = 256;
        int32_t code = ExprValueToText(left, lbuf, &ll);
        if (code != 0) return code;
        lb = reinterpret_cast<const uint8_t*>(lbuf);
    }
    if (right->valueType != PT_TEXT) {
        if (right->valueType < PT_NULL || right->valueType > PT_TEXT) return 4;
        int32_t rl = 256;
        int32_t code = ExprValueToText(right, rbuf, &rl);
        if (code != 0) return code;
        *result = ExprTextCompare(lb, ll, reinterpret_cast<const uint8_t*>(rbuf), rl, ignore_case,
                                  pad_blanks);
        return 0;
    }
    int32_t rl = static_cast<int32_t>(right->textLength);
    if (!left->fixedText && !right->fixedText) {
        *result = ExprTextCompare(lb, ll, right->value.text, rl, ignore_case, pad_blanks);
    } else {
        *result = ExprTextCompareN(lb, ll, right->value.text, rl, ll < rl ? ll : rl, 0);
    }
    return 0;
}

// ---- static types and the null-field test ----------------------------------

uint16_t ExprArithType(const ExprNode* left, const ExprNode* right)
{
    auto decimal = [](const ExprNode* n) {
        uint16_t t = ExprNodeValueType(n);
        return t == PT_TEXT || t == PT_NUMBER || t == PT_STAMP;
    };
    return decimal(left) || decimal(right) ? PT_NUMBER : PT_INTEGER;
}

uint16_t ExprUnaryType()
{
    const ExprValue* top = ExprStackTop();
    if (top == nullptr) return 0;
    switch (top->valueType) {
    case PT_NULL: return PT_NULL;
    case PT_STAMP: case PT_NUMBER: case PT_TEXT: return PT_NUMBER;
    default: return PT_INTEGER;
    }
}

int32_t ExprFieldIsNull(const ExprRecordInfo* info, int32_t field_number)
{
    if (info == nullptr || info->nullFieldSlot == nullptr || info->visibleOrdinal == nullptr)
        return 0;
    const ExprFieldSlot* nulls = info->nullFieldSlot;
    if (nulls->address == nullptr || field_number < 0 ||
        static_cast<uint32_t>(field_number) >= info->slotCount)
        return 0;
    // the bitmap slot itself must be bound in this record
    auto bitmap_slot = static_cast<uint32_t>(nulls - info->slots);
    if (bitmap_slot >= info->slotCount) return 0;
    int32_t ordinal = info->visibleOrdinal[field_number];
    if (ordinal < 0) return 0;
    uint32_t byte = static_cast<uint32_t>(ordinal) / 8;
    if (byte >= nulls->length) return 0;
    if (info->record != nullptr) {
        auto at = reinterpret_cast<uintptr_t>(nulls->address) + byte;
        auto start = reinterpret_cast<uintptr_t>(info->record);
        if (at < start || at >= start + info->recordLength) return 0;
    }
    return (nulls->address[byte] >> (ordinal % 8)) & 1;
}

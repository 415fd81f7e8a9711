// The expression scanner. Each call finds, at the current position, the
// longest text that one of the token rules matches (rule 0 blanks, 1 to 10
// date, time and timestamp literals, 11 to 16 numbers, 17 to 19 character
// constants, 20 strings, 21 to 26 keywords, 27 names, 28 bracketed names,
// 29 to 52 operators and punctuation, 53 any other byte); a tie goes to the
// lower rule. A token that reaches 8192 bytes while it could still grow
// gives T_TOOLONG. A NUL byte inside the text reads as a blank.
#include "expr/scanner.h"

#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "expr/date.h"
#include "expr/time.h"
#include "expr/timestamp.h"

namespace {

struct Cursor {
    const ExprScanner* s;
    // The byte at absolute position i, NUL read as a blank; -1 past the end.
    int at(uint32_t i) const
    {
        if (i >= s->textLength) return -1;
        uint8_t c = s->text[i];
        return c == 0 ? ' ' : c;
    }
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int hex_value(int c)
{
    return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// The literal patterns of rules 1 to 10: 'a' one or two digits, 'b' four
// digits, 'c' one to three digits, 'S' "-" or "/", 'L' a letter, 'B' one
// or more blanks, "[...]" an optional part; other characters stand for
// themselves. Each element after a digit run is no digit, so a greedy
// match is the only one.
constexpr const char* kLiteralPatterns[11] = {
    nullptr,
    "{dB'b-a-a'}",          // 1
    "'aSaSb'",              // 2
    "'bSaSa'",              // 3
    "'aSLLLSb'",            // 4
    "{tB'a:a:a'}",          // 5
    "'a:a:a[:c]'",          // 6
    "{tsB'b-a-aBa:a:a'}",   // 7
    "'aSaSbBa:a:a[:c]'",    // 8
    "'bSaSaBa:a:a[:c]'",    // 9
    "'aSLLLSbBa:a:a[:c]'",  // 10
};

// Length matched by pattern pat[from..] at position p (0: no match), the
// pattern ending at its NUL or at "]" when inside an option.
uint32_t match_pattern(const Cursor& c, const char* pat, uint32_t p)
{
    uint32_t start = p;
    for (const char* q = pat; *q != 0 && *q != ']'; ++q) {
        switch (*q) {
        case 'a': case 'b': case 'c': {
            uint32_t lo = *q == 'b' ? 4 : 1, hi = *q == 'a' ? 2 : *q == 'b' ? 4 : 3;
            uint32_t n = 0;
            while (n < hi && is_digit(c.at(p + n))) ++n;
            if (n < lo) return 0;
            p += n;
            break;
        }
        case 'S':
            if (c.at(p) != '-' && c.at(p) != '/') return 0;
            ++p;
            break;
        case 'L':
            if (!is_letter(c.at(p))) return 0;
            ++p;
            break;
        case 'B':
            if (c.at(p) != ' ') return 0;
            while (c.at(p) == ' ') ++p;
            break;
        case '[': {
            uint32_t n = match_pattern(c, q + 1, p);
            p += n;
            while (*q != ']') ++q;
            break;
        }
        default:
            if (c.at(p) != static_cast<uint8_t>(*q)) return 0;
            ++p;
            break;
        }
    }
    return p - start;
}

struct Match {
    uint32_t length = 0;
    int rule = 53;
    void offer(uint32_t len, int r)
    {
        if (len > length || (len == length && len != 0 && r < rule)) {
            length = len;
            rule = r;
        }
    }
};

// The numbers of a literal's text from left to right, and a month name.
struct LiteralParts {
    int32_t numbers[8] = {};
    int count = 0;
    int32_t month_name = 0;
};

LiteralParts read_parts(const Cursor& c, uint32_t p, uint32_t len)
{
    static constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    LiteralParts parts;
    for (uint32_t i = p; i < p + len;) {
        int ch = c.at(i);
        if (is_digit(ch)) {
            int32_t v = 0;
            while (i < p + len && is_digit(c.at(i))) v = v * 10 + (c.at(i++) - '0');
            if (parts.count < 8) parts.numbers[parts.count++] = v;
        } else if (is_letter(ch) && is_letter(c.at(i + 1)) && is_letter(c.at(i + 2)) &&
                   i + 3 <= p + len) {
            char name[4] = {static_cast<char>(ch), static_cast<char>(c.at(i + 1)),
                            static_cast<char>(c.at(i + 2)), 0};
            for (char& x : name)
                if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
            for (int m = 0; m < 12; ++m)
                if (std::strcmp(name, kMonths[m]) == 0) parts.month_name = m + 1;
            i += 3;
        } else {
            ++i;
        }
    }
    return parts;
}

int constant(ExprTokenValue* out, ExprNode* node)
{
    out->node = node;
    return T_CONST;
}

int date_token(ExprTokenValue* out, int32_t y, int32_t m, int32_t d)
{
    DateValue v = 0;
    if (kvdbDateCheck(y, m, d) != 0 || kvdbDatePack(&v, y, m, d) != 0) return T_BADLIT;
    return constant(out, ExprNewDate(v));
}

int literal_token(const Cursor& c, int rule, uint32_t p, uint32_t len, ExprTokenValue* out)
{
    LiteralParts x = read_parts(c, p, len);
    const int32_t* n = x.numbers;
    switch (rule) {
    case 1: case 3: return date_token(out, n[0], n[1], n[2]);
    case 2: return date_token(out, n[2], n[0], n[1]);
    case 4: return date_token(out, n[1], x.month_name, n[0]);
    case 5: {
        TimeValue t = 0;
        if (kvdbTimeCheck(n[0], n[1], n[2]) != 0 || kvdbTimePack(&t, n[0], n[1], n[2]) != 0)
            return T_BADLIT;
        return constant(out, ExprNewTime(t));
    }
    case 6: {
        TimeMsValue t = 0;
        uint32_t ms = x.count > 3 ? static_cast<uint32_t>(n[3]) : 0;
        if (kvdbTimeCheckMsec(n[0], n[1], n[2], ms) != 0 ||
            kvdbTimePackMsec(&t, n[0], n[1], n[2], ms) != 0)
            return T_BADLIT;
        return constant(out, ExprNewTimeMs(t));
    }
    default: {
        // 7, 9: year first; 8: month, day, year; 10: day, month name, year
        int32_t y = n[0], m = n[1], d = n[2];
        const int32_t* t = n + 3;
        if (rule == 8) {
            y = n[2]; m = n[0]; d = n[1];
        } else if (rule == 10) {
            y = n[1]; m = x.month_name; d = n[0];
            t = n + 2;
        }
        TimestampValue v = 0;
        if (kvdbDateCheck(y, m, d) != 0 || kvdbTimeCheck(t[0], t[1], t[2]) != 0 ||
            kvdbDateTimePack(&v, y, m, d, t[0], t[1], t[2]) != 0)
            return T_BADLIT;
        return constant(out, ExprNewTimestamp(v));
    }
    }
}

int escape_value(int ch)
{
    switch (ch) {
    case 'a': case 'A': return 7;
    case 'b': case 'B': return 8;
    case 'f': case 'F': return 12;
    case 'n': case 'N': return 10;
    case 'r': case 'R': return 13;
    case 't': case 'T': return 9;
    case 'v': case 'V': return 11;
    default: return ch;
    }
}

// The string between the quotes of rule 20 with its escapes replaced.
int string_token(const Cursor& c, uint32_t p, uint32_t len, ExprTokenValue* out)
{
    uint32_t capacity = 256, used = 0;
    auto* buf = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(capacity)));
    if (buf == nullptr) return T_BADLIT;
    for (uint32_t i = p + 1; i + 1 < p + len;) {
        if (used + 1 > capacity) {
            auto* bigger = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(capacity * 2)));
            if (bigger == nullptr) {
                kvFree(buf);
                return T_BADLIT;
            }
            std::memcpy(bigger, buf, used);
            kvFree(buf);
            buf = bigger;
            capacity *= 2;
        }
        int ch = c.at(i++);
        if (ch != '\\') {
            buf[used++] = static_cast<uint8_t>(ch);
            continue;
        }
        int e = c.at(i++);
        if (e == '0') {
            buf[used++] = 0;
        } else if (e == 'x' || e == 'X') {
            int v = 0, digits = 0;
            while (digits < 2 && i + 1 < p + len && is_hex(c.at(i))) {
                v = v * 16 + hex_value(c.at(i++));
                ++digits;
            }
            if (digits != 0) buf[used++] = static_cast<uint8_t>(v);
        } else {
            buf[used++] = static_cast<uint8_t>(escape_value(e));
        }
    }
    ExprNode* node = ExprNewText(buf, static_cast<int32_t>(used), 0);
    kvFree(buf);
    return constant(out, node);
}

int number_token(const Cursor& c, int rule, uint32_t p, uint32_t len, ExprTokenValue* out)
{
    if (rule == 13 || rule == 14) {
        uint32_t v = 0;
        for (uint32_t i = p + 2; i < p + len && is_hex(c.at(i)); ++i)
            v = v * 16 + static_cast<uint32_t>(hex_value(c.at(i)));
        return constant(out, ExprNewInteger(v));
    }
    uint32_t digits = rule == 12 ? len - 1 : len;
    if ((rule == 11 || rule == 12) && digits <= 9) {
        int64_t v = 0;
        for (uint32_t i = p; i < p + digits; ++i) v = v * 10 + (c.at(i) - '0');
        return constant(out, ExprNewInteger(v));
    }
    auto* text = static_cast<char*>(kvAlloc(static_cast<int32_t>(digits + 1)));
    if (text == nullptr) return T_BADLIT;
    for (uint32_t i = 0; i < digits; ++i) text[i] = static_cast<char>(c.at(p + i));
    text[digits] = 0;
    NumberValue n;
    int32_t code = kvdbStringToNumber(text, &n);
    kvFree(text);
    if (code != 0) return T_BADLIT;
    return constant(out, ExprNewNumber(&n));
}

bool word_is(const Cursor& c, uint32_t p, uint32_t len, const char* word)
{
    if (std::strlen(word) != len) return false;
    for (uint32_t i = 0; i < len; ++i) {
        int ch = c.at(p + i);
        if (ch >= 'a' && ch <= 'z') ch -= 32;
        if (ch != word[i]) return false;
    }
    return true;
}

bool exact_is(const Cursor& c, uint32_t p, uint32_t len, const char* word)
{
    if (std::strlen(word) != len) return false;
    for (uint32_t i = 0; i < len; ++i)
        if (c.at(p + i) != word[i]) return false;
    return true;
}

char* copy_name(const Cursor& c, uint32_t p, uint32_t len)
{
    auto* name = static_cast<char*>(kvAlloc(static_cast<int32_t>(len + 1)));
    if (name == nullptr) return nullptr;
    for (uint32_t i = 0; i < len; ++i) name[i] = static_cast<char>(c.at(p + i));
    name[len] = 0;
    return name;
}

int ident_token(const Cursor& c, uint32_t p, uint32_t len, ExprTokenValue* out)
{
    out->name = copy_name(c, p, len);
    return out->name == nullptr ? T_BADLIT : T_IDENT;
}

int name_token(const Cursor& c, uint32_t p, uint32_t len, ExprTokenValue* out)
{
    static constexpr struct {
        const char* word;
        int token;
    } kWords[] = {{"AND", T_AND}, {"OR", T_OR}, {"NOT", T_NOT},
                  {"XOR", '^'},   {"IS", T_IS}, {"NULL", T_NULL}};
    for (const auto& w : kWords)
        if (word_is(c, p, len, w.word)) return w.token;
    char* name = copy_name(c, p, len);
    if (name == nullptr) return T_BADLIT;
    const ExprKeyword* row = ExprLookupKeyword(name);
    if (row != nullptr && row->code != kKeywordType) {
        kvFree(name);
        if (row->code == kKeywordFunction) {
            out->row = row;
            return T_FUNC;
        }
        return row->code == kKeywordCast ? T_CAST : T_AS;
    }
    if (row == nullptr) {
        int token = exact_is(c, p, len, "int") || exact_is(c, p, len, "long") ? T_INT
                    : exact_is(c, p, len, "unsigned")                         ? T_UNSIGNED
                    : exact_is(c, p, len, "double")                           ? T_DOUBLE
                                                                              : 0;
        if (token != 0) {
            kvFree(name);
            return token;
        }
    }
    out->name = name;
    return T_IDENT;
}

}  // namespace

ExprScanner* ExprScannerNew(const char* text, uint32_t length)
{
    auto* s = static_cast<ExprScanner*>(kvAlloc(sizeof(ExprScanner)));
    if (s == nullptr) return nullptr;
    s->text = reinterpret_cast<const uint8_t*>(text);
    s->textLength = text == nullptr ? 0 : length;
    s->position = 0;
    s->lineCount = 1;
    s->previous = '\n';
    return s;
}

void ExprScannerFree(ExprScanner* scanner)
{
    kvFree(scanner);
}

void ExprTokenValueFree(int token, ExprTokenValue* value)
{
    if (token == T_IDENT) kvFree(value->name);
    if (token == T_CONST) ExprNodeRelease(value->node);
    value->node = nullptr;
}

int ExprScan(ExprScanner* s, ExprTokenValue* out)
{
    Cursor c{s};
    out->node = nullptr;
    for (;;) {
        uint32_t p = s->position;
        int ch = c.at(p);
        if (ch < 0) return 0;
        Match m;
        // how far a growing rule could still read: the token limit
        uint32_t reach = 0;
        if (is_space(ch)) {
            uint32_t n = 0;
            while (is_space(c.at(p + n))) ++n;
            m.offer(n, 0);
            reach = n;
        } else if (ch == '{' || ch == '\'') {
            for (int r = 1; r <= 10; ++r) m.offer(match_pattern(c, kLiteralPatterns[r], p), r);
            if (ch == '\'') {
                int a = c.at(p + 1), b = c.at(p + 2);
                if (a >= 0 && a != '\n' && a != '\r' && a != '\'' && a != '\\' && b == '\'')
                    m.offer(3, 17);
                if (a == '\\') {
                    if (b >= 0 && b != '\n' && c.at(p + 3) == '\'') m.offer(4, 18);
                    if (b == '\'') m.offer(3, 18);
                    if ((b == 'x' || b == 'X') && is_hex(c.at(p + 3))) {
                        uint32_t h = is_hex(c.at(p + 4)) ? 2 : 1;
                        if (c.at(p + 3 + h) == '\'') m.offer(4 + h, 19);
                    }
                }
            }
        } else if (is_digit(ch) || ch == '.') {
            uint32_t nd = 0;
            while (is_digit(c.at(p + nd))) ++nd;
            reach = nd;
            if (nd != 0) {
                m.offer(nd, 11);
                int u = c.at(p + nd);
                if (u == 'U' || u == 'u') m.offer(nd + 1, 12);
                int x = c.at(p + 1);
                if (ch == '0' && (x == 'x' || x == 'X') && is_hex(c.at(p + 2))) {
                    uint32_t h = 0;
                    while (h < 8 && is_hex(c.at(p + 2 + h))) ++h;
                    m.offer(2 + h, 13);
                    int su = c.at(p + 2 + h);
                    if (su == 'U' || su == 'u') m.offer(3 + h, 14);
                }
            }
            if (c.at(p + nd) == '.') {
                if (nd != 0) m.offer(nd + 1, 16);
                uint32_t nf = 0;
                while (is_digit(c.at(p + nd + 1 + nf))) ++nf;
                if (nf != 0) {
                    uint32_t len = nd + 1 + nf;
                    int e = c.at(p + len);
                    if (e == 'E' || e == 'e') {
                        uint32_t q = len + 1;
                        if (c.at(p + q) == '+' || c.at(p + q) == '-') ++q;
                        uint32_t ne = 0;
                        while (is_digit(c.at(p + q + ne))) ++ne;
                        if (ne != 0) len = q + ne;
                    }
                    m.offer(len, 15);
                    if (len > reach) reach = len;
                }
            }
        } else if (ch == '"') {
            uint32_t i = p + 1;
            bool closed = false;
            for (;;) {
                int b = c.at(i);
                if (b < 0) break;
                if (b == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (b == '\\') {
                    int n = c.at(i + 1);
                    if (n < 0 || n == '\n') break;
                    i += 2;
                } else {
                    ++i;
                }
                if (i - p >= static_cast<uint32_t>(kTokenBytes)) break;
            }
            if (closed) m.offer(i - p, 20);
            reach = i - p;
        } else if (is_letter(ch)) {
            uint32_t n = 1;
            for (int b = c.at(p + n); is_letter(b) || is_digit(b) || b == '.'; b = c.at(p + n)) ++n;
            m.offer(n, 27);
            reach = n;
        } else if (ch == '[') {
            uint32_t n = 1;
            for (int b = c.at(p + n); b >= 0 && !is_space(b) && b != ']'; b = c.at(p + n)) ++n;
            if (n > 1 && c.at(p + n) == ']') m.offer(n + 1, 28);
            reach = n;
        }
        // A token of 8192 bytes or more (a run of blanks too) is T_TOOLONG,
        // which the parser takes as a syntax error (1), never as the end of
        // the text: that would cut a filter short and run the part before
        // the long token as if it were the whole filter.
        if (reach >= static_cast<uint32_t>(kTokenBytes) || m.length >= static_cast<uint32_t>(kTokenBytes))
            return T_TOOLONG;
        if (m.length == 0) {
            // operators, punctuation and any other single byte
            int n = c.at(p + 1);
            int token = ch;
            uint32_t len = 1;
            auto two = [&](int second, int t) {
                if (n == second && len == 1) {
                    token = t;
                    len = 2;
                }
            };
            switch (ch) {
            case '&': two('&', T_AND); break;
            case '|': two('|', T_OR); break;
            case '^': two('=', T_NE); break;
            case '!': two('=', T_NE); break;
            case '<': two('=', T_LE); two('>', T_NE); if (len == 1) token = T_LT; break;
            case '>': two('=', T_GE); if (len == 1) token = T_GT; break;
            case '=': two('=', T_EQ); if (len == 1) token = T_EQ; break;
            default: break;
            }
            s->position = p + len;
            s->tokenLength = static_cast<int32_t>(len);
            return token;
        }
        s->position = p + m.length;
        s->tokenLength = static_cast<int32_t>(m.length);
        for (uint32_t i = p; i < p + m.length; ++i)
            if (c.at(i) == '\n') ++s->lineCount;
        if (m.rule == 0) continue;
        if (m.rule <= 10) return literal_token(c, m.rule, p, m.length, out);
        if (m.rule <= 16) return number_token(c, m.rule, p, m.length, out);
        if (m.rule == 17) return constant(out, ExprNewInteger(c.at(p + 1)));
        if (m.rule == 18)
            return constant(out, ExprNewInteger(m.length == 3 ? '\\' : escape_value(c.at(p + 2))));
        if (m.rule == 19) {
            int v = hex_value(c.at(p + 3));
            if (m.length == 6) v = v * 16 + hex_value(c.at(p + 4));
            return constant(out, ExprNewInteger(v));
        }
        if (m.rule == 20) return string_token(c, p, m.length, out);
        if (m.rule == 27) return name_token(c, p, m.length, out);
        return ident_token(c, p + 1, m.length - 2, out);   // 28
    }
}

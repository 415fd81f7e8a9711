// The scanner's rules as a table: each text and the tokens it gives.
#include <gtest/gtest.h>

#include <string>

#include "expr/scanner.h"
#include "record_builder.h"
#include "support/instance_guard.h"

namespace {

std::string describe(int token, ExprTokenValue& v)
{
    std::string s;
    switch (token) {
    case T_IDENT: s = std::string("ID:") + v.name; break;
    case T_CONST: {
        s = exprtest::dump(v.node);
        s = s.substr(s.find("PT_CONSTANT ") + 12);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        break;
    }
    case T_FUNC: s = std::string("FN:") + v.row->name; break;
    case T_AND: s = "AND"; break;
    case T_OR: s = "OR"; break;
    case T_LT: s = "<"; break;
    case T_LE: s = "<="; break;
    case T_EQ: s = "=="; break;
    case T_NE: s = "!="; break;
    case T_GT: s = ">"; break;
    case T_GE: s = ">="; break;
    case T_AS: s = "AS"; break;
    case T_CAST: s = "CAST"; break;
    case T_BADLIT: s = "BADLIT"; break;
    case T_INT: s = "INT"; break;
    case T_UNSIGNED: s = "UNSIGNED"; break;
    case T_DOUBLE: s = "DOUBLE"; break;
    case T_IS: s = "IS"; break;
    case T_NOT: s = "NOT"; break;
    case T_NULL: s = "NULL"; break;
    case T_TOOLONG: s = "TOOLONG"; break;
    default: s = std::string("'") + char(token) + "'"; break;
    }
    ExprTokenValueFree(token, &v);
    return s;
}

// Every token of the text, joined by " | ".
std::string scan_all(const std::string& text)
{
    ExprScanner* s = ExprScannerNew(text.data(), uint32_t(text.size()));
    std::string out;
    for (int i = 0; i < 50; ++i) {
        ExprTokenValue v{};
        int t = ExprScan(s, &v);
        if (t == 0) break;
        if (!out.empty()) out += " | ";
        out += describe(t, v);
        if (t == T_TOOLONG) break;
    }
    ExprScannerFree(s);
    return out;
}

struct ScanCase {
    const char* text;
    const char* tokens;
};

class ExprScannerTest : public ::testing::Test {
protected:
    ScratchInstance inst_;
};

TEST_F(ExprScannerTest, RulesAndLongestMatch)
{
    static const ScanCase cases[] = {
        // 0 blanks of every kind
        {" \t\n\v\f\r x", "ID:x"},
        // 1 to 4: the four date forms give the same date
        {"{d '2001-02-03'}", "PT_DATE 2001-02-03"},
        {"{d   '2001-2-3'}", "PT_DATE 2001-02-03"},
        {"'02/03/2001'", "PT_DATE 2001-02-03"},
        {"'2001/02/03'", "PT_DATE 2001-02-03"},
        {"'03-FEB-2001'", "PT_DATE 2001-02-03"},
        {"'03-feb-2001'", "PT_DATE 2001-02-03"},
        {"'2001-02-30'", "BADLIT"},
        {"'03-XYZ-2001'", "BADLIT"},
        {"{d'2001-02-03'}", "'{' | ID:d | PT_DATE 2001-02-03 | '}'"},
        // 5, 6: times in seconds and in milliseconds
        {"{t '10:20:30'}", "PT_TIME 10:20:30"},
        {"'10:20:30'", "PT_TIMEMS 10:20:30:000"},
        {"'10:20:30:5'", "PT_TIMEMS 10:20:30:005"},
        {"'25:00:00'", "BADLIT"},
        // 7 to 10: timestamps
        {"{ts '2001-02-03 10:20:30'}", "PT_STAMP 2001-02-03 10:20:30"},
        {"'02/03/2001 10:20:30'", "PT_STAMP 2001-02-03 10:20:30"},
        {"'2001-02-03  10:20:30:999'", "PT_STAMP 2001-02-03 10:20:30"},
        {"'03-feb-2001 10:20:30'", "PT_STAMP 2001-02-03 10:20:30"},
        // 11 to 16: numbers
        {"123456789", "PT_INTEGER 123456789"},
        {"1234567890", "PT_NUMBER 1234567890"},
        {"123456789U", "PT_INTEGER 123456789"},
        {"1234567890u", "PT_NUMBER 1234567890"},
        {"007", "PT_INTEGER 7"},
        {"0xFFFFFFFF", "PT_INTEGER 4294967295"},
        {"0x1fU", "PT_INTEGER 31"},
        {"0x123456789", "PT_INTEGER 305419896 | PT_INTEGER 9"},
        {"1e5", "PT_INTEGER 1 | ID:e5"},
        {"1.5e3", "PT_NUMBER 1500"},
        {"1.5e", "PT_NUMBER 1.5 | ID:e"},
        {".25", "PT_NUMBER 0.25"},
        {"7.", "PT_NUMBER 7"},
        // 17 to 19: character constants
        {"'A'", "PT_INTEGER 65"},
        {"'\\0'", "PT_INTEGER 48"},
        {"'\\''", "PT_INTEGER 39"},
        {"'\\'", "PT_INTEGER 92"},
        {"'\\n'", "PT_INTEGER 10"},
        {"'\\x41'", "PT_INTEGER 65"},
        {"'\\x4'", "PT_INTEGER 4"},
        {"'abc'", "''' | ID:abc | '''"},
        // 20: strings and their escapes (other bytes dumped as \xx)
        {"\"a\\x41b\"", "PT_TEXT aAb"},
        {"\"\\x4z\"", "PT_TEXT \\04z"},
        {"\"\\0\\t\\q\\\"\"", "PT_TEXT \\00\\09q\""},
        {"\"\\xg\"", "PT_TEXT g"},
        {"\"\"", "PT_TEXT "},
        {"\"open", "'\"' | ID:open"},
        // 21 to 27: keywords in any case, names, longest match
        {"and And && ANDY", "AND | AND | AND | ID:ANDY"},
        {"or || OR_", "OR | OR | ID:OR_"},
        {"not IS is_open null XOR", "NOT | IS | ID:is_open | NULL | '^'"},
        {"a.b", "ID:a.b"},
        {"int long unsigned double INT Long", "INT | INT | UNSIGNED | DOUBLE | ID:INT | ID:Long"},
        {"year YEAR(", "FN:YEAR | FN:YEAR | '('"},
        {"cast As integer", "CAST | AS | ID:integer"},
        // 28: bracketed names are never keywords
        {"[YEAR] [a b]", "ID:YEAR | '[' | ID:a | ID:b | ']'"},
        {"[]", "'[' | ']'"},
        // 29 to 53: operators and single bytes
        {"+-*/%&|^~!", "'+' | '-' | '*' | '/' | '%' | '&' | '|' | '^' | '~' | '!'"},
        {"< > <= >= = == != <> ^=", "< | > | <= | >= | == | == | != | != | !="},
        {"( ) , { @", "'(' | ')' | ',' | '{' | '@'"},
    };
    for (const ScanCase& c : cases) EXPECT_EQ(scan_all(c.text), c.tokens) << c.text;
}

TEST_F(ExprScannerTest, NulInsideTheLengthIsABlank)
{
    std::string text("a\0b", 3);
    EXPECT_EQ(scan_all(text), "ID:a | ID:b");
    // the length, not a NUL, ends the text
    EXPECT_EQ(scan_all(std::string("x\0", 2)), "ID:x");
}

TEST_F(ExprScannerTest, TokenLimit)
{
    // a name of 8191 bytes is one token; 8192 reach the limit, and so does
    // a run of blanks
    EXPECT_EQ(scan_all(std::string(8191, 'n')), "ID:" + std::string(8191, 'n'));
    EXPECT_EQ(scan_all(std::string(8192, 'n')), "TOOLONG");
    EXPECT_EQ(scan_all(std::string(8192, ' ') + "x"), "TOOLONG");
    EXPECT_EQ(scan_all("\"" + std::string(9000, 's')), "TOOLONG");
}

}  // namespace

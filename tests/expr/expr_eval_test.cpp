// Node evaluation over records laid out by the record builder: results,
// statuses and NULL rules as tables, field loads at the record's end, and
// hand-built trees for the statuses the grammar cannot reach.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "expr/date.h"
#include "expr/eval.h"
#include "expr/value_stack.h"
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::bytes_of;
using exprtest::Field;
using exprtest::Record;
using exprtest::text;

namespace {

std::string describe(const ExprValue* v)
{
    if (v == nullptr) return "<empty>";
    char b[300];
    switch (v->valueType) {
    case PT_NULL: return "NULL";
    case PT_INTEGER: std::snprintf(b, sizeof b, "i:%" PRId64, v->value.integer); return b;
    case PT_DATE: return "d:" + std::to_string(v->value.u32);
    case PT_TIME: return "t:" + std::to_string(v->value.u32);
    case PT_TIMEMS: return "ms:" + std::to_string(v->value.u32);
    case PT_STAMP: std::snprintf(b, sizeof b, "s:%.6f", v->value.stamp); return b;
    case PT_NUMBER: kvdbNumberToString(&v->value.number, b, sizeof b); return std::string("n:") + b;
    case PT_TEXT:
        return "x:" + std::string(reinterpret_cast<const char*>(v->value.text), v->textLength);
    default: return "type " + std::to_string(v->valueType);
    }
}

class ExprEvalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stack_.ready()); }
    void TearDown() override { ExprStackReset(); }

    // Evaluates the text on the record: "status result"; one entry must
    // remain on the stack.
    std::string eval(Record& r, const std::string& text, uint32_t record_length = UINT32_MAX)
    {
        int32_t s = -1;
        ExprNode* tree = exprtest::compile(r, text, &s);
        if (s != 0) return "parse " + std::to_string(s);
        r.bind(tree, record_length);
        std::string out = run(tree->payload.op.right, ExprTreeRecordInfo(tree));
        ExprNodeRelease(tree);
        return out;
    }
    std::string run(ExprNode* node, ExprRecordInfo* info)
    {
        ExprStackReset();
        uint16_t status = ExprEvalNode(node, info);
        std::string out = std::to_string(status) + " " + describe(ExprStackTop());
        EXPECT_EQ(ExprStackCount(), 1) << out;
        ExprStackReset();
        return out;
    }

    ScratchInstance inst_;
    exprtest::StackScope stack_;
};

struct EvalCase {
    const char* text;
    const char* result;
};

Record sample(bool a_null)
{
    return Record({{"a", KV_INT4, 0, bytes_of(int32_t(12)), a_null},
                   {"b", KV_INT2, 0, bytes_of(int16_t(-3))},
                   {"x", KV_INT8, 0, bytes_of(INT64_MIN)},
                   {"m", KV_INT8, 0, bytes_of(INT64_MAX)},
                   {"n", KV_INT4, 0, {}, true},
                   {"f", KV_DFLOAT, 0, bytes_of(2.5)},
                   {"d", KV_DATE, 0, bytes_of(uint32_t(1000))},
                   {"u", KV_INT4U, 0, bytes_of(uint32_t(0xFFFFFFFF))},
                   {"c", KV_CHAR, 0, {0xFF}},
                   {"cu", KV_CHARU, 0, {0xFF}},
                   {"ok", KV_BOOL, 0, {7}},
                   {"mo", KV_MONEY, 0, bytes_of(int32_t(-150))},
                   {"cur", KV_CURRENCY, 0, bytes_of(int64_t(123456))},
                   {"u8", KV_INT8U, 0, bytes_of(UINT64_MAX)},
                   {"tm", KV_TIME_MS, 0, bytes_of(uint32_t(1500))},
                   {"raw", KV_ARRAY, 4, text("ab\0d")},
                   {"fs", KV_FSTRING, 8, text("abc")},
                   {"ps", KV_FPSTRING, 0, text("pq")},
                   {"$NULFLD$", KV_ARRAY},
                   {"$ROWID$", KV_INT8, 0, bytes_of(int64_t(77))},
                   {"s", KV_STRING, 0, text("12")},
                   {"s2", KV_2STRING, 0, text("hello")},
                   {"s4", KV_4STRING, 0, text("xyz")}},
                  '|');
}

TEST_F(ExprEvalTest, ResultsOfOperatorsAndLoads)
{
    Record r = sample(false);
    static const EvalCase cases[] = {
        // loads of every type
        {"a", "0 i:12"}, {"b", "0 i:-3"}, {"u", "0 i:4294967295"}, {"c", "0 i:-1"},
        {"cu", "0 i:255"}, {"ok", "0 i:1"}, {"f", "0 n:2.5"}, {"d", "0 d:1000"},
        {"mo", "0 n:-1.5"}, {"cur", "0 n:12.3456"}, {"u8", "0 n:18446744073709551615"},
        {"tm", "0 ms:1500"}, {"fs", "0 x:abc"}, {"ps", "0 x:pq"}, {"s", "0 x:12"},
        {"s2", "0 x:hello"}, {"s4", "0 x:xyz"}, {"raw = \"ab\"", "0 i:1"},
        // integer arithmetic wraps; the smallest integer by -1
        {"m + 1", "0 i:-9223372036854775808"}, {"x - 1", "0 i:9223372036854775807"},
        {"m * 2", "0 i:-2"}, {"-x", "0 i:-9223372036854775808"},
        {"x / -1", "0 i:-9223372036854775808"}, {"x % -1", "0 i:0"},
        {"-7 % 3", "0 i:-1"}, {"-7 / 2", "0 i:-3"}, {"7 / 0", "9 i:0"}, {"7 % 0", "9 i:0"},
        {"7.0 / 0", "4040 i:0"}, {"7.5 % 2", "0 n:1.5"}, {"\"3\" + 1", "0 n:4"},
        {"d + 1", "0 i:1001"}, {"-d", "0 i:-1000"}, {"+b", "0 i:-3"}, {"-f", "0 n:-2.5"},
        // comparisons by sign, never by a difference that wraps
        {"x > 1", "0 i:0"}, {"x < 1", "0 i:1"}, {"m > x", "0 i:1"}, {"a >= 12", "0 i:1"},
        {"a <= 11", "0 i:0"}, {"a != 12", "0 i:0"}, {"a = \"12\"", "0 i:1"},
        {"s = 12", "0 i:1"}, {"s = \"12 \"", "0 i:0"}, {"fs < \"abd\"", "0 i:1"},
        {"{t '00:00:01'} = tm", "0 i:0"}, {"{t '00:00:01'} < tm", "0 i:1"},
        // bitwise on the low 32 bits, signed
        {"5 | 2", "0 i:7"}, {"6 & 3", "0 i:2"}, {"6 ^ 3", "0 i:5"}, {"~0", "0 i:-1"},
        {"0x80000000 | 0", "0 i:-2147483648"}, {"u & 1", "0 i:1"},
        // logic
        {"NOT a", "0 i:0"}, {"!0", "0 i:1"}, {"a AND b", "0 i:1"}, {"0 OR 0", "0 i:0"},
        // casts
        {"CAST(a AS CHAR)", "0 x:12"}, {"CAST(\"x\" AS DATE)", "0 d:0"},
        {"CAST(s AS INTEGER) + 1", "0 i:13"}, {"(double) a", "0 n:12"},
        {"CAST(a AS INTEGER)", "0 i:12"}, {"CAST(n AS DATE)", "0 NULL"},
        // the function handlers are not built yet
        {"ABS(a)", "0 i:12"}, {"a IS NULL", "0 i:0"}, {"PI", "0 n:3.141592653589793115997963468544"},
    };
    for (const EvalCase& c : cases) EXPECT_EQ(eval(r, c.text), c.result) << c.text;
}

TEST_F(ExprEvalTest, NullRules)
{
    Record r = sample(true);
    static const EvalCase cases[] = {
        {"a", "0 NULL"},          {"a > 5", "0 i:0"},          {"NOT (a > 5)", "0 i:1"},
        {"a + 1", "0 NULL"},      {"a + 1 > 0", "0 i:0"},      {"1 OR a", "0 i:1"},
        {"a OR 1", "0 NULL"},     {"0 AND a", "0 i:0"},        {"a AND 0", "0 NULL"},
        {"1 AND a", "0 NULL"},    {"-a", "0 NULL"},            {"~a", "0 NULL"},
        {"NOT a", "0 NULL"},      {"a | 1", "0 NULL"},         {"a = a", "0 i:0"},
        {"CAST(a AS DATE)", "0 NULL"}, {"f * a", "0 NULL"},    {"b", "0 i:-3"},
    };
    for (const EvalCase& c : cases) EXPECT_EQ(eval(r, c.text), c.result) << c.text;
}

TEST_F(ExprEvalTest, LoadsAtTheRecordEnd)
{
    Record r = sample(false);
    auto end_in = [&](size_t field, uint32_t into) { return r.offset(field) + into; };
    // a fixed-width value cut by the record end
    EXPECT_EQ(eval(r, "a", end_in(0, 3)), "12 i:0");
    EXPECT_EQ(eval(r, "x", end_in(2, 7)), "12 i:0");
    EXPECT_EQ(eval(r, "raw", end_in(15, 3)), "12 i:0");
    // a string without its delimiter before the end
    EXPECT_EQ(eval(r, "s", end_in(20, 2)), "12 i:0");
    EXPECT_EQ(eval(r, "s", end_in(20, 3)), "0 x:12");
    // a fixed string finds its delimiter inside what remains
    EXPECT_EQ(eval(r, "fs", end_in(16, 4)), "0 x:abc");
    EXPECT_EQ(eval(r, "fs", end_in(16, 3)), "12 i:0");
    // prefixed strings: the prefix or the text past the end
    EXPECT_EQ(eval(r, "ps", end_in(17, 2)), "12 i:0");
    EXPECT_EQ(eval(r, "s2", end_in(21, 1)), "12 i:0");
    EXPECT_EQ(eval(r, "s2", end_in(21, 6)), "12 i:0");
    EXPECT_EQ(eval(r, "s4", end_in(22, 6)), "12 i:0");
    // a field that starts past the end
    EXPECT_EQ(eval(r, "b", 1), "12 i:0");
    // the short circuit never loads the field past the end
    EXPECT_EQ(eval(r, "a = 12 OR s4 = \"xyz\"", end_in(22, 2)), "0 i:1");
    EXPECT_EQ(eval(r, "a = 1 AND s4 = \"xyz\"", end_in(22, 2)), "0 i:0");
    EXPECT_EQ(eval(r, "a = 1 OR s4 = \"xyz\"", end_in(22, 2)), "12 i:0");

    // 4-byte lengths: negative, or beyond what remains
    r.image()[r.offset(22) + 3] = 0x80;
    EXPECT_EQ(eval(r, "s4"), "12 i:0");
    r.image()[r.offset(22) + 3] = 0;
    r.image()[r.offset(22)] = 4;
    EXPECT_EQ(eval(r, "s4"), "12 i:0");
}

TEST_F(ExprEvalTest, DecimalNumberFields)
{
    NumberValue n;
    ASSERT_EQ(kvdbStringToNumber("-12.75", &n), 0);
    std::vector<uint8_t> image(19);
    std::memcpy(image.data(), &n, 19);
    Record r({{"k", KV_NUMBER, 0, image}, {"z", KV_INT2, 0, bytes_of(int16_t(1))}});
    EXPECT_EQ(eval(r, "k"), "0 n:-12.75");
    EXPECT_EQ(eval(r, "k", r.offset(0) + 18), "12 i:0");
    for (int16_t bad : {int16_t(0), int16_t(18), int16_t(-1)}) {
        std::memcpy(&r.image()[r.offset(0)], &bad, 2);
        EXPECT_EQ(eval(r, "k"), "10 i:0") << bad;
    }
}

TEST_F(ExprEvalTest, NullBitmapBounds)
{
    Record r({{"a", KV_INT4, 0, bytes_of(int32_t(1)), true},
              {"b", KV_INT4, 0, bytes_of(int32_t(2))},
              {"$nulfld$", KV_ARRAY}});
    int32_t s = -1;
    ExprNode* tree = exprtest::compile(r, "a", &s);
    ASSERT_EQ(s, 0);
    r.bind(tree);
    ExprRecordInfo* info = ExprTreeRecordInfo(tree);
    ASSERT_NE(info->nullFieldSlot, nullptr);   // the lower-case name is hidden too
    EXPECT_EQ(ExprFieldIsNull(info, 0), 1);
    EXPECT_EQ(ExprFieldIsNull(info, 1), 0);
    EXPECT_EQ(ExprFieldIsNull(info, 2), 0);    // the bitmap itself
    EXPECT_EQ(ExprFieldIsNull(info, -1), 0);
    EXPECT_EQ(ExprFieldIsNull(info, 3), 0);
    // a record without the bitmap field: its slot keeps a stale address
    info->slotCount = 2;
    EXPECT_EQ(ExprFieldIsNull(info, 0), 0);
    EXPECT_EQ(run(tree->payload.op.right, info), "0 i:1");
    info->slotCount = 3;
    // a record that ends before the bitmap's byte
    info->recordLength = r.offset(2);
    EXPECT_EQ(ExprFieldIsNull(info, 0), 0);
    ExprNodeRelease(tree);
}

TEST_F(ExprEvalTest, StatusesOfHandBuiltTrees)
{
    Record r({{"a", KV_INT4, 0, bytes_of(int32_t(5))}, {"e", KV_EFLOAT, 8}});
    int32_t s = -1;
    ExprNode* tree = exprtest::compile(r, "a", &s);
    ASSERT_EQ(s, 0);
    r.bind(tree);
    ExprRecordInfo* info = ExprTreeRecordInfo(tree);
    auto with = [&](ExprNode* node) {
        std::string out = run(node, info);
        ExprNodeRelease(node);
        return out;
    };
    // 4: a value type used as a node; a cast to no value type
    EXPECT_EQ(with(ExprNewOperator(PT_INTEGER, PT_INTEGER, nullptr, nullptr)), "4 i:0");
    EXPECT_EQ(with(ExprNewOperator(PT_CAST, 99, ExprNewInteger(99), ExprNewInteger(1))), "4 i:0");
    ExprNode* bad_constant = ExprNewInteger(1);
    bad_constant->payload.constant.valueType = PT_BOOL;
    EXPECT_EQ(with(bad_constant), "4 i:0");
    // 8: a missing child, or one of type 17 or 18 (no handler)
    EXPECT_EQ(with(ExprNewOperator(PT_ADD, PT_INTEGER, ExprNewInteger(1), nullptr)), "8 i:0");
    EXPECT_EQ(ExprEvalNode(nullptr, info), 8);
    ExprNode* info_child = ExprNewField(PT_INFO, 0, 0);
    EXPECT_EQ(with(ExprNewOperator(PT_MINUS, PT_INTEGER, info_child, nullptr)), "8 i:0");
    ExprNode* rec_child = ExprNewOperator(PT_RECINFO, 0, nullptr, nullptr);
    EXPECT_EQ(with(ExprNewOperator(PT_LOGNOT, PT_INTEGER, rec_child, nullptr)), "8 i:0");
    // 10: a field number out of range, a type that does not load
    EXPECT_EQ(with(ExprNewField(PT_FIELD, PT_INTEGER, 2)), "10 i:0");
    EXPECT_EQ(with(ExprNewField(PT_FIELD, PT_INTEGER, -1)), "10 i:0");
    EXPECT_EQ(with(ExprNewField(PT_FIELD, PT_NUMBER, 1)), "10 i:0");
    EXPECT_EQ(ExprNewFieldByName(r.layout(), r.names(), "e"), nullptr);
    // 15: a value set on the left of a comparison; a missing constant
    ExprNode* set = ExprNewValueSet(1);
    EXPECT_EQ(with(ExprNewOperator(PT_EQ, PT_INTEGER, set, ExprNewInteger(1))), "15 i:0");
    EXPECT_EQ(ExprEvalConstant(nullptr, info), 15);
    // a failing child's status passes up unchanged
    ExprNode* div = ExprNewOperator(PT_DIV, PT_INTEGER, ExprNewInteger(1), ExprNewInteger(0));
    EXPECT_EQ(with(ExprNewOperator(PT_ADD, PT_INTEGER, div, ExprNewInteger(1))), "9 i:0");
    // 6: the stack is full
    ExprStackReset();
    for (int i = 0; i < kExprStackEntries; ++i) ExprStackPushInteger(i);
    EXPECT_EQ(ExprEvalNode(tree->payload.op.right, info), 6);
    ExprNode* one = ExprNewInteger(1);
    EXPECT_EQ(ExprEvalNode(one, info), 6);
    ExprNodeRelease(one);
    EXPECT_EQ(ExprStackCount(), kExprStackEntries);
    ExprStackReset();
    ExprNodeRelease(tree);
}

}  // namespace

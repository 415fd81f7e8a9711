// The expression interface: function dispatch and user-defined functions,
// record binding against the record builder's offsets, compile, evaluate,
// callback objects and the engine's default hook lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/helpers_console.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "expr/host.h"
#include "expr/value_stack.h"
#include "files/fcb.h"
#include "platform/seam.h"
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::bytes_of;
using exprtest::Field;
using exprtest::Record;
using exprtest::text;

namespace {

// Console output of the default hooks, captured for a test.
class ConsoleCapture {
public:
    ConsoleCapture() : was_(kvConsoleStream()) { kvSetConsoleStream(out_ = std::tmpfile()); }
    ~ConsoleCapture()
    {
        kvSetConsoleStream(was_);
        std::fclose(out_);
    }
    std::string text()
    {
        std::fflush(out_);
        std::rewind(out_);
        std::string s;
        for (int c; (c = std::fgetc(out_)) != EOF;) s += static_cast<char>(c);
        std::fseek(out_, 0, SEEK_END);
        return s;
    }

private:
    std::FILE* was_;
    std::FILE* out_;
};

int g_fail_from = -1;   // allocations left before the heap fails; -1 never
void* failing_alloc(size_t size)
{
    if (g_fail_from == 0) return nullptr;
    if (g_fail_from > 0) --g_fail_from;
    return plat_defaults().base.mem_alloc(size);
}
void* failing_calloc(size_t count, size_t size)
{
    if (g_fail_from == 0) return nullptr;
    if (g_fail_from > 0) --g_fail_from;
    return plat_defaults().base.mem_calloc(count, size);
}

class ExprInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExprUserFuncInit();
        ASSERT_TRUE(stack_.ready());
    }
    void TearDown() override
    {
        ExprStackReset();
        ExprUserFuncFree();
        kvCur().userFunctionsEnabled = 0;
    }
    EngineInstanceState& inst() { return scratch_.state(); }

    // Evaluates a compiled text on the record: the status and the top entry.
    int32_t eval(Record& r, const std::string& expr, ExprValue* top, uint32_t length = UINT32_MAX)
    {
        int32_t kind = -1;
        void* tree = ExprCompile(r.layout(), r.names(), expr.c_str(), int32_t(expr.size() + 1), &kind);
        EXPECT_NE(tree, nullptr) << expr;
        if (tree == nullptr) return -1;
        if (length == UINT32_MAX) length = uint32_t(r.image().size());
        int32_t s = ExprEvaluateTree(tree, r.image().data(), r.layout(), r.fixed_length(), length);
        EXPECT_EQ(ExprStackCount(), 1) << expr;
        if (top != nullptr && ExprStackTop() != nullptr) *top = *ExprStackTop();
        ExprFree(tree);
        return s;
    }

    ScratchInstance scratch_{"kvTEST_EXPRIF"};
    exprtest::StackScope stack_;
};

Record sample()
{
    return Record({Field("$NULFLD$", KV_ARRAY, 1), Field("a", KV_INT4, 4, bytes_of<int32_t>(12)),
                   Field("s", KV_STRING, 0, text("hello")),
                   Field("n", KV_INT4, 4, bytes_of<int32_t>(0), true)});
}

// ---- dispatch -------------------------------------------------------------

TEST_F(ExprInterfaceTest, NullArgumentsGiveNullWithoutRunningTheRule)
{
    Record r = sample();
    ExprValue top{};
    EXPECT_EQ(eval(r, "CONCAT(s, n)", &top), 0);
    EXPECT_EQ(top.valueType, PT_NULL);
    EXPECT_EQ(eval(r, "RAND(n)", &top), 0);
    EXPECT_EQ(top.valueType, PT_NULL);
    EXPECT_EQ(eval(r, "CONCAT(s, s)", &top), 0);
    EXPECT_EQ(top.valueType, PT_TEXT);
    EXPECT_EQ(top.textLength, 10u);
}

TEST_F(ExprInterfaceTest, IdentifiersWithoutARuleGive13)
{
    for (int64_t id : {12, 95, 96, -2, 1000}) {
        ExprNode* call = ExprNewOperator(PT_FUNCTION, PT_INTEGER, nullptr, ExprNewInteger(id));
        ExprStackReset();
        EXPECT_EQ(ExprEvalNode(call, nullptr), 13) << id;
        ASSERT_EQ(ExprStackCount(), 1);
        EXPECT_EQ(ExprStackTop()->valueType, PT_INTEGER);
        EXPECT_EQ(ExprStackTop()->value.integer, 0);
        ExprNodeRelease(call);
    }
}

int g_calls = 0;
int32_t g_slot0 = -1;
std::string g_slot1;
void record_args(void** args, void* result)
{
    ++g_calls;
    std::memcpy(&g_slot0, args[0], 4);
    g_slot1 = static_cast<const char*>(args[1]);
    int32_t r = -7;
    std::memcpy(result, &r, 4);
}
void fill_text(void**, void* result)
{
    ++g_calls;
    std::memset(result, 'q', 256);   // no NUL anywhere in the block
}

TEST_F(ExprInterfaceTest, UserFunctionSlotsTakeTheLastArgumentFirst)
{
    const uint32_t types[] = {KV_INT4, KV_STRING};
    ASSERT_EQ(ExprRegisterUserFunction("twoargs", record_args, KV_INT4, types, 2), 0);
    Record r = sample();
    inst().userFunctionsEnabled = 1;
    ExprValue top{};
    g_calls = 0;
    EXPECT_EQ(eval(r, "TWOARGS(5, \"x\")", &top), 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_slot0, 0);   // "x" read as an integer
    EXPECT_EQ(g_slot1, "5");
    EXPECT_EQ(top.valueType, PT_INTEGER);
    EXPECT_EQ(top.value.integer, -7);   // sign-extended
    EXPECT_EQ(eval(r, "twoargs(n, 1)", &top), 0);   // NULL: not called
    EXPECT_EQ(top.valueType, PT_NULL);
    EXPECT_EQ(g_calls, 1);

    ExprNode* parsed = exprtest::compile(r, "TwoArgs(1, 2)");
    ASSERT_NE(parsed, nullptr);
    EXPECT_NE(exprtest::dump(parsed).find("twoargs(2 args)"), std::string::npos) << exprtest::dump(parsed);
    ExprNodeRelease(parsed);

    // a call node with a different argument count than registered
    const ExprKeyword* row = ExprFindUserFunction("TwoArgs");
    ASSERT_NE(row, nullptr);
    ExprNode* id = ExprNewInteger(kFunctionUser);
    ExprSetUserFunction(id, row->userFunction);
    ExprNode* call = ExprNewOperator(PT_FUNCTION, PT_INTEGER, ExprNewArgument(nullptr, ExprNewInteger(1)), id);
    ExprStackReset();
    EXPECT_EQ(ExprEvalNode(call, nullptr), 14);
    EXPECT_EQ(ExprStackCount(), 1);
    ExprNodeRelease(call);
}

TEST_F(ExprInterfaceTest, UserFunctionResults)
{
    // a text result is read at most to the end of its block
    ASSERT_EQ(ExprRegisterUserFunction("fulltext", fill_text, KV_STRING, nullptr, 0), 0);
    // a result field type without a value type registers, and its calls give 2
    ASSERT_EQ(ExprRegisterUserFunction("oddresult", fill_text, 119 + 140, nullptr, 0), 0);
    inst().userFunctionsEnabled = 1;
    Record r = sample();
    ExprValue top{};
    EXPECT_EQ(eval(r, "FULLTEXT()", &top), 0);
    EXPECT_EQ(top.valueType, PT_TEXT);
    EXPECT_EQ(top.textLength, 256u);
    EXPECT_EQ(top.borrowed, 1);
    EXPECT_EQ(eval(r, "LENGTH(oddresult()) + 1", &top), 2);   // the first failure stops the evaluation
    EXPECT_EQ(eval(r, "oddresult()", &top), 2);
    EXPECT_EQ(top.valueType, PT_INTEGER);
}

TEST_F(ExprInterfaceTest, Registration)
{
    const uint32_t one[] = {KV_INT4};
    ASSERT_EQ(ExprRegisterUserFunction("ABS", record_args, KV_INT4, one, 1), 0);
    inst().userFunctionsEnabled = 1;
    EXPECT_EQ(ExprLookupKeyword("abs")->functionId, 0);   // the built-in wins
    EXPECT_EQ(ExprRegisterUserFunction("abs", record_args, KV_INT4, one, 1), 13);
    ASSERT_EQ(ExprRegisterUserFunction("mine", record_args, KV_INT4, one, 1), 0);
    EXPECT_EQ(ExprRegisterUserFunction("MINE", record_args, KV_DATE, nullptr, 0), 13);
    // an argument type without a value type is refused and nothing is kept
    const uint32_t bad[] = {KV_INT4, 259};
    EXPECT_EQ(ExprRegisterUserFunction("badarg", record_args, KV_INT4, bad, 2), 4);
    EXPECT_EQ(ExprFindUserFunction("badarg"), nullptr);

    // the switch
    Record r = sample();
    int32_t kind = 0;
    inst().userFunctionsEnabled = 0;
    EXPECT_EQ(ExprCompile(r.layout(), r.names(), "mine(1)", 8, &kind), nullptr);
    EXPECT_EQ(inst().exprStatus, 1);
    inst().userFunctionsEnabled = 1;
    void* tree = ExprCompile(r.layout(), r.names(), "mine(1)", 8, &kind);
    EXPECT_NE(tree, nullptr);
    ExprFree(tree);

    // no memory at every step of a registration: 5 and nothing registered
    for (int k = 0; k < 8; ++k) {
        SeamGuard guard;
        g_fail_from = k;
        plat().base.mem_alloc = failing_alloc;
        plat().base.mem_calloc = failing_calloc;
        const uint32_t two[] = {KV_STRING, KV_NUMBER};
        const int32_t rc = ExprRegisterUserFunction("late", record_args, KV_INT4, two, 2);
        g_fail_from = -1;
        if (rc == 0) break;
        EXPECT_EQ(rc, 5) << k;
        EXPECT_EQ(ExprFindUserFunction("late"), nullptr);
    }

    void* head = inst().userFunctions;
    ExprUserFuncInit();   // forgets without freeing
    EXPECT_EQ(ExprFindUserFunction("mine"), nullptr);
    EXPECT_EQ(inst().userFunctionsEnabled, 0);
    inst().userFunctions = head;   // freed by TearDown
}

// ---- record binding ---------------------------------------------------------

ExprRecordInfo* bound(ExprNode* tree, Record& r, uint32_t length)
{
    ExprRecordInfo* info = ExprTreeRecordInfo(tree);
    info->record = r.image().data();
    info->fixedLength = r.fixed_length();
    info->recordLength = length;
    EXPECT_EQ(ExprBindRecord(info), 0);
    return info;
}

TEST_F(ExprInterfaceTest, BindingGivesTheBuilderOffsets)
{
    Record r({Field("i", KV_INT2, 2, bytes_of<int16_t>(3)), Field("d", KV_DATE, 4, bytes_of<uint32_t>(9)),
              Field("f", KV_DFLOAT, 8, bytes_of<double>(1.5)), Field("fs", KV_FSTRING, 6, text("ab")),
              Field("$ROWID$", KV_INT8, 8, bytes_of<int64_t>(42)), Field("v", KV_STRING, 0, text("xyz")),
              Field("p", KV_PSTRING, 0, text("pq")), Field("w", KV_2STRING, 0, text("w2")),
              Field("q", KV_4STRING, 0, text("four")), Field("e", KV_STRING, 0, text("end"))});
    ExprNode* tree = exprtest::compile(r, "i");
    ASSERT_NE(tree, nullptr);
    ExprRecordInfo* info = bound(tree, r, uint32_t(r.image().size()));
    EXPECT_EQ(info->slotCount, 10u);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(info->slots[i].address - r.image().data(), r.offset(i)) << i;
    EXPECT_EQ(info->rowIdAddress, info->slots[4].address);

    // ROWID, FIELD and the null tests through the binding
    ExprValue top{};
    EXPECT_EQ(eval(r, "ROWID = 42", &top), 0);
    EXPECT_EQ(top.value.integer, 1);
    EXPECT_EQ(eval(r, "FIELD(0, 2) = FIELD(0, 2)", &top), 0);
    EXPECT_EQ(top.value.integer, 1);
    EXPECT_EQ(eval(r, "v IS NULL", &top), 0);
    EXPECT_EQ(top.value.integer, 0);
    EXPECT_EQ(eval(r, "v IS NOT NULL", &top), 0);
    EXPECT_EQ(top.value.integer, 1);
    ExprNodeRelease(tree);
}

// A tree binds only the fields up to the highest one it reads: on every cut
// of an image with fields of every room rule, each field is "beyond the
// record" (10) exactly when the full binding does not count it, and its
// null test agrees.
TEST_F(ExprInterfaceTest, PartialBindingAgreesWithTheFullOne)
{
    Record r({Field("$NULFLD$", KV_ARRAY, 1, {0x04}), Field("a", KV_INT4, 4, bytes_of<int32_t>(1)),
              Field("v", KV_STRING, 0, text("xyz")), Field("p", KV_PSTRING, 0, text("pq")),
              Field("w", KV_2STRING, 0, text("w2")), Field("q", KV_4STRING, 0, text("four")),
              Field("z", KV_INT4, 4, bytes_of<int32_t>(7)), Field("e", KV_STRING, 0, text("end"))});
    const char* names[] = {"a", "v", "p", "w", "q", "z", "e"};
    ExprNode* full = exprtest::compile(r, "a");
    ASSERT_NE(full, nullptr);
    for (uint32_t length = 0; length <= r.image().size(); ++length) {
        const uint32_t counted = bound(full, r, length)->slotCount;
        for (uint32_t k = 0; k < 7; ++k) {
            ExprValue top{};
            const int32_t field = eval(r, names[k], &top, length);
            EXPECT_EQ(field == 10, counted <= k + 1) << names[k] << " at length " << length;
            const int32_t null_test = eval(r, std::string(names[k]) + " IS NULL", &top, length);
            EXPECT_EQ(null_test == 10, counted <= k + 1) << names[k] << " IS NULL at length " << length;
        }
    }
    ExprNodeRelease(full);
}

// The same where pad bytes sit before the field after the last one read:
// an image cut inside that padding drops the field before it, as the full
// binding does, though none of the field's own bytes are missing.
TEST_F(ExprInterfaceTest, PartialBindingDropsAFieldWhosePaddingRunsPastTheEnd)
{
    Record r({Field("c", KV_CHAR, 1, {5}), Field("n", KV_INT4, 4, bytes_of<int32_t>(6)),
              Field("b", KV_CHAR, 1, {7}), Field("f", KV_DFLOAT, 8, bytes_of<double>(2.5)),
              Field("h", KV_INT2, 2, bytes_of<int16_t>(8))});
    ASSERT_GT(r.offset(1), 1u);   // pad bytes after c
    ASSERT_GT(r.offset(3), r.offset(2) + 1);   // and after b
    const char* names[] = {"c", "n", "b", "f", "h"};
    ExprNode* full = exprtest::compile(r, "h");
    ASSERT_NE(full, nullptr);
    for (uint32_t length = 0; length <= r.image().size(); ++length) {
        const uint32_t counted = bound(full, r, length)->slotCount;
        for (uint32_t k = 0; k < 5; ++k) {
            ExprValue top{};
            EXPECT_EQ(eval(r, names[k], &top, length) == 10, counted <= k)
                << names[k] << " at length " << length;
            EXPECT_EQ(eval(r, std::string(names[k]) + " IS NULL", &top, length) == 10, counted <= k)
                << names[k] << " IS NULL at length " << length;
        }
    }
    ExprNodeRelease(full);
}

TEST_F(ExprInterfaceTest, ShortImagesNarrowTheSlotCount)
{
    Record r({Field("a", KV_INT4, 4, bytes_of<int32_t>(1)), Field("b", KV_INT4, 4, bytes_of<int32_t>(2)),
              Field("c", KV_INT4, 4, bytes_of<int32_t>(3)), Field("d", KV_INT4, 4, bytes_of<int32_t>(4)),
              Field("e", KV_INT4, 4, bytes_of<int32_t>(5))});
    ExprNode* tree = exprtest::compile(r, "a");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(bound(tree, r, r.offset(3))->slotCount, 3u);      // ends after the third
    EXPECT_EQ(bound(tree, r, r.offset(2) + 2)->slotCount, 2u);  // ends inside the third
    EXPECT_EQ(bound(tree, r, 0)->slotCount, 0u);
    ExprValue top{};
    EXPECT_EQ(eval(r, "d", &top, r.offset(3)), 10);
    EXPECT_EQ(eval(r, "d IS NULL", &top, r.offset(3)), 10);
    EXPECT_EQ(eval(r, "ROWID", &top), 15);
    ExprNodeRelease(tree);

    // beyond the fixed part a KV_2STRING whose prefix is cut advances by 2
    Record v({Field("a", KV_INT4, 4, bytes_of<int32_t>(1)), Field("w", KV_2STRING, 0, text("xy")),
              Field("z", KV_INT4, 4, bytes_of<int32_t>(1))});
    tree = exprtest::compile(v, "a");
    ExprRecordInfo* info = ExprTreeRecordInfo(tree);
    info->record = v.image().data();
    info->fixedLength = v.offset(1);
    info->recordLength = v.offset(1) + 1;
    ExprBindRecord(info);
    EXPECT_EQ(info->slotCount, 1u);
    ExprNodeRelease(tree);
}

TEST_F(ExprInterfaceTest, FieldRanges)
{
    Record r({Field("a", KV_FSTRING, 10, text("0123456789"))});
    struct Case { const char* text; int32_t status; };
    const Case cases[] = {
        {"FIELD(0, 4) = \"0123\"", 0},  {"FIELD(6, 4) = \"6789\"", 0}, {"FIELD(8, 4)", 12},
        {"FIELD(-1, 2)", 12},           {"FIELD(2, -1)", 12},          {"FIELD(10, 0) = \"\"", 0},
        {"FIELD(9223372036854775807, 9223372036854775807)", 12},        {"FIELD(11, 0)", 12},
    };
    for (const Case& c : cases) {
        ExprValue top{};
        EXPECT_EQ(eval(r, c.text, &top, 10), c.status) << c.text;
        EXPECT_EQ(top.valueType, PT_INTEGER) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(top.value.integer, 1) << c.text;
        }
    }
}

// Random layouts and images: every bound address lies inside the image and
// the slot count never exceeds the field count.
TEST_F(ExprInterfaceTest, RandomLayoutsStayInsideTheImage)
{
    std::mt19937 rng(2317);
    const uint16_t types[] = {KV_CHAR, KV_INT2, KV_INT4, KV_INT8, KV_DATE, KV_DFLOAT, KV_FSTRING,
                              KV_STRING, KV_PSTRING, KV_2STRING, KV_4STRING, KV_ARRAY, 119, 259, 0};
    for (int round = 0; round < 3000; ++round) {
        const uint32_t entries = rng() % 8;
        std::vector<uint8_t> layout(16 + 6 * entries);
        auto* head = reinterpret_cast<RecordLayoutDef*>(layout.data());
        head->format = 2;
        head->alignment = uint8_t(1u << (rng() % 4));
        head->delimiter = uint8_t(rng() % 3);
        head->image_length = uint32_t(layout.size());
        head->entry_count = entries;
        uint32_t expanded = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            RecordLayoutEntry e{uint16_t(rng() % 12), types[rng() % std::size(types)], uint8_t(rng() % 3), 0};
            expanded += e.repeats + 1u;
            std::memcpy(layout.data() + 16 + 6 * i, &e, sizeof e);
        }
        head->field_count = rng() % 2 ? expanded : rng() % 40;   // counts that do not add up
        std::vector<uint8_t> image(rng() % 64);
        for (auto& b : image) b = uint8_t(rng() % 4 == 0 ? 0xFF : rng());
        const uint32_t fixed = image.empty() ? 0 : rng() % (image.size() + 4);
        ExprNode* tree = ExprBuildRecordInfo(head, nullptr, ExprNewInteger(1));
        ASSERT_NE(tree, nullptr);
        ExprRecordInfo* info = ExprTreeRecordInfo(tree);
        info->record = image.data();
        info->fixedLength = fixed;
        info->recordLength = uint32_t(image.size());
        ASSERT_EQ(ExprBindRecord(info), 0);
        ASSERT_LE(info->slotCount, head->field_count);
        for (uint32_t i = 0; i < info->slotCount; ++i) {
            ASSERT_GE(info->slots[i].address, image.data());
            ASSERT_LT(info->slots[i].address, image.data() + image.size());
        }
        ExprNodeRelease(tree);
    }
}

// ---- compile and evaluate ---------------------------------------------------

TEST_F(ExprInterfaceTest, CompileOutcomes)
{
    Record r = sample();
    int32_t kind = -1;
    inst().uerr_cod = 0;
    EXPECT_EQ(ExprCompile(r.layout(), r.names(), nullptr, 0, &kind), nullptr);
    EXPECT_EQ(inst().uerr_cod, 540);
    EXPECT_EQ(ExprCompile(r.layout(), r.names(), "#x", 3, &kind), nullptr);
    EXPECT_EQ(inst().uerr_cod, 454);

    // a callback object is never parsed: u32 1, the bytes given, a NUL
    inst().exprStatus = 77;
    const char cb[] = "@my filter (";
    auto* object = static_cast<uint8_t*>(ExprCompile(r.layout(), r.names(), cb, int32_t(sizeof cb), &kind));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(inst().exprStatus, 77);
    uint32_t count = 0;
    std::memcpy(&count, object - 4, 4);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::memcmp(object, cb, sizeof cb), 0);
    EXPECT_EQ(object[sizeof cb], 0);
    EXPECT_EQ(reinterpret_cast<AllocHeader*>(object - 4)[-1].size, int32_t(4 + sizeof cb + 1));
    {
        ConsoleCapture console;
        kvcondfree(object, kExprKindCallback);
        EXPECT_EQ(console.text(), " kvfiltercb_uninit: @my filter (\n");
    }

    {
        SeamGuard guard;
        g_fail_from = 0;
        plat().base.mem_alloc = failing_alloc;
        plat().base.mem_calloc = failing_calloc;
        kind = 0;
        EXPECT_EQ(ExprCompile(r.layout(), r.names(), "@x", 3, &kind), nullptr);
        g_fail_from = -1;
    }
    EXPECT_EQ(inst().uerr_cod, 82);
    EXPECT_EQ(kind, 1);
    // a length whose block size would wrap the allocator's signed size is a
    // failed allocation, not a negative request
    inst().uerr_cod = 0;
    kind = 0;
    EXPECT_EQ(ExprCompile(r.layout(), r.names(), "@x", INT32_MAX, &kind), nullptr);
    EXPECT_EQ(inst().uerr_cod, 82);
    EXPECT_EQ(kind, 1);

    struct Bad { const char* text; int32_t status; };
    for (const Bad& b : {Bad{"a +", 1}, Bad{"nosuch = 1", 1}, Bad{"(((((1", 1}}) {
        inst().uerr_cod = 0;
        EXPECT_EQ(ExprCompile(r.layout(), r.names(), b.text, int32_t(std::strlen(b.text) + 1), &kind), nullptr);
        EXPECT_EQ(inst().exprStatus, b.status) << b.text;
        EXPECT_EQ(inst().uerr_cod, 0);
        EXPECT_EQ(kind, 0);
    }
}

TEST_F(ExprInterfaceTest, EvaluateResults)
{
    Record r = sample();
    const auto size = uint32_t(r.image().size());
    struct Case { const char* text; int32_t result; int32_t status; };
    const Case cases[] = {
        {"\"5\"", 1, 0}, {"\"abc\"", 0, 0}, {"n", 0, 0},     {"a = 12", 1, 0},
        {"a = 13", 0, 0}, {"ROWID", 0, 15}, {"FIELD(0, 99)", 0, 12}, {"n + 1", 0, 0},
    };
    for (const Case& c : cases) {
        int32_t kind = 0;
        void* tree = ExprCompile(r.layout(), r.names(), c.text, int32_t(std::strlen(c.text) + 1), &kind);
        ASSERT_NE(tree, nullptr) << c.text;
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(ExprEvaluate(tree, r.image().data(), r.layout(), r.fixed_length(), size), c.result) << c.text;
            EXPECT_EQ(inst().exprStatus, c.status) << c.text;
            EXPECT_EQ(ExprStackCount(), 0);
        }
        ExprFree(tree);
    }
    EXPECT_EQ(ExprEvaluateTree(nullptr, nullptr, nullptr, 0, 0), 16);
    ExprFree(nullptr);
}

TEST_F(ExprInterfaceTest, EvaluateWithoutAStack)
{
    Record r = sample();
    int32_t kind = 0;
    void* tree = ExprCompile(r.layout(), r.names(), "a", 2, &kind);
    kvevalbuffree(&kvCur().exprStack);
    {
        SeamGuard guard;
        g_fail_from = 0;
        plat().base.mem_alloc = failing_alloc;
        plat().base.mem_calloc = failing_calloc;
        inst().uerr_cod = 0;
        EXPECT_EQ(ExprEvaluate(tree, r.image().data(), r.layout(), r.fixed_length(), 4), -435);
        g_fail_from = -1;
    }
    EXPECT_EQ(inst().uerr_cod, 435);
    EXPECT_EQ(ExprStackReady(), 0);
    ExprFree(tree);
}

TEST_F(ExprInterfaceTest, TypedPopsAndTemporaryBinding)
{
    Record r = sample();
    const auto size = uint32_t(r.image().size());
    auto tree_of = [&](const char* t) {
        int32_t kind = 0;
        return ExprCompile(r.layout(), r.names(), t, int32_t(std::strlen(t) + 1), &kind);
    };
    void* t = tree_of("a * 2");
    ASSERT_EQ(ExprEvaluateTree(t, r.image().data(), r.layout(), r.fixed_length(), size), 0);
    int64_t i = 0;
    EXPECT_EQ(ExprPopInteger(&i), 0);
    EXPECT_EQ(i, 24);
    ASSERT_EQ(ExprEvaluateTree(t, r.image().data(), r.layout(), r.fixed_length(), size), 0);
    double d = 0;
    EXPECT_EQ(ExprPopDouble(&d), 0);
    EXPECT_EQ(d, 24.0);
    ExprFree(t);
    t = tree_of("s");
    ASSERT_EQ(ExprEvaluateTree(t, r.image().data(), r.layout(), r.fixed_length(), size), 0);
    char buffer[16];
    int32_t length = sizeof buffer;
    EXPECT_EQ(ExprPopText(buffer, &length), 0);
    EXPECT_STREQ(buffer, "hello");
    ExprFree(t);

    // a tree without record information: a temporary binding of the layout
    ExprNode* field = ExprNewField(PT_FIELD, PT_INTEGER, 1);
    ASSERT_EQ(ExprEvaluateTree(field, r.image().data(), r.layout(), r.fixed_length(), size), 0);
    EXPECT_EQ(ExprPopInteger(&i), 0);
    EXPECT_EQ(i, 12);
    ExprNodeRelease(field);
    // a root outside the node types that evaluate
    ExprNode* info_root = ExprBuildRecordInfo(r.layout(), r.names(), ExprNewField(PT_INFO, 0, 0));
    EXPECT_EQ(ExprEvaluateTree(info_root, r.image().data(), r.layout(), r.fixed_length(), size), 8);
    ExprNodeRelease(info_root);
}

// ---- callbacks and the default hooks ------------------------------------------

TEST_F(ExprInterfaceTest, CallbackInitAndDefaultLines)
{
    Record r = sample();
    ConsoleCapture console;
    int32_t kind = 0;
    EXPECT_EQ(ExprCallbackInit("f", nullptr, 1), 0);
    void* tree = ExprCompile(r.layout(), r.names(), "a", 2, &kind);
    EXPECT_EQ(ExprCallbackInit("f", tree, kExprKindTree), 1);
    ExprFree(tree);
    void* one = ExprCompile(nullptr, nullptr, "@one", 5, &kind);
    void* two = ExprCompile(nullptr, nullptr, "@two", 5, &kind);
    EXPECT_EQ(ExprCallbackInit("f", one, kExprKindCallback), 1);
    EXPECT_EQ(ExprCallbackInit("f", one, 7), 0);

    ExprCondEntry e0{0, 5, 1, one}, e1{1, 2, 0, nullptr}, e2{2, 5, 1, two}, e3{3, 5, 1, nullptr};
    ExprCondEntry* entries[] = {&e0, &e1, &e2, &e3};
    ExprCondList list{2, 2, entries, &e2};
    EXPECT_EQ(ExprCallbackInit("f", &list, kExprKindCondList), 2);
    EXPECT_EQ(console.text(), " kvfiltercb_init: @one\n kvfiltercb_init: @two\n kvfiltercb_init: @one\n");

    ExprCondEntry foreign{4, 5, 5, one};
    ExprCondEntry* with_foreign[] = {&e0, &foreign, &e2};
    ExprCondList bad{3, 0, with_foreign, nullptr};
    inst().uerr_cod = 0;
    EXPECT_EQ(ExprCallbackInit("f", &bad, kExprKindCondList), 0);
    EXPECT_EQ(inst().uerr_cod, 454);

    // the default filter lets the record pass; a long text is cut at 200 bytes
    const std::string long_text = "@" + std::string(299, 'z');
    void* big = ExprCompile(nullptr, nullptr, long_text.c_str(), int32_t(long_text.size() + 1), &kind);
    const std::string before = console.text();
    inst().exprStatus = 9;
    EXPECT_EQ(ExprEvalCallback(big, 1, 0, r.image().data(), r.layout(), 0, 4), 1);
    EXPECT_EQ(inst().exprStatus, 0);
    EXPECT_EQ(console.text().substr(before.size()), " kvfiltercb: " + long_text.substr(0, 200) + "\n");

    kvcondfree(big, kExprKindCallback);
    kvcondfree(two, kExprKindCallback);
    // a second reference: the first release only counts down
    ++*(static_cast<uint32_t*>(one) - 1);
    const size_t mark = console.text().size();
    kvcondfree(one, kExprKindCallback);
    EXPECT_EQ(console.text().size(), mark);
    kvcondfree(one, kExprKindCallback);
    EXPECT_EQ(console.text().substr(mark), " kvfiltercb_uninit: @one\n");
    kvcondfree(nullptr, kExprKindCallback);
    kvcondfree(kvAlloc(16), kExprKindBlock);

    // a condition list: each entry's object by its kind, then the list
    auto* heap = static_cast<ExprCondList*>(kvAlloc(sizeof(ExprCondList)));
    heap->first = 2;
    heap->entries = static_cast<ExprCondEntry**>(kvAlloc(2 * sizeof(ExprCondEntry*)));
    for (int i = 0; i < 2; ++i) heap->entries[i] = static_cast<ExprCondEntry*>(kvAlloc(sizeof(ExprCondEntry)));
    heap->entries[0]->kind = kExprKindCallback;
    heap->entries[0]->object = ExprCompile(nullptr, nullptr, "@three", 7, &kind);
    heap->entries[1]->kind = kExprKindTree;
    heap->entries[1]->object = ExprCompile(r.layout(), r.names(), "a", 2, &kind);
    const size_t at = console.text().size();
    kvcondfree(heap, kExprKindCondList);
    EXPECT_EQ(console.text().substr(at), " kvfiltercb_uninit: @three\n");
}

// ---- ExprCompileForFile ---------------------------------------------------------

int g_names_reads = 0;
const Record* g_names_of = nullptr;
void* fake_names(int16_t)
{
    ++g_names_reads;
    if (g_names_of == nullptr) {
        kvCur().uerr_cod = 408;
        return nullptr;
    }
    // the reader hands out its own copy, which the compile frees
    const uint8_t* n = g_names_of->names();
    const uint32_t length = kvfldnamelistlen(n, g_names_of->layout()->field_count);
    void* copy = kvAlloc(int32_t(length));
    std::memcpy(copy, n, length);
    return copy;
}

TEST_F(ExprInterfaceTest, CompileForFile)
{
    Record r = sample();
    std::vector<uint8_t> layout(r.layout()->image_length);
    std::memcpy(layout.data(), r.layout(), layout.size());
    FCB fcb{};
    fcb.status = kFcbOpen;
    fcb.layout = layout.data();
    FCB* table[3] = {nullptr, &fcb, nullptr};
    inst().fcb_table = table;
    inst().file_table_size = 3;
    ExprHostGuard host;
    exprHost().read_field_names = fake_names;
    g_names_of = &r;

    void* object = nullptr;
    int32_t kind = -1;
    EXPECT_EQ(ExprCompileForFile(0, "a", &object, &kind), 0);
    EXPECT_EQ(inst().uerr_cod, 26);   // kvgetfcb's code stays
    EXPECT_EQ(ExprCompileForFile(1, "a = 12", &object, &kind), 1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(ExprEvaluate(object, r.image().data(), r.layout(), r.fixed_length(), uint32_t(r.image().size())), 1);
    ExprFree(object);

    // a syntax check keeps nothing
    EXPECT_EQ(ExprCompileForFile(1, "s = \"hello\"", nullptr, &kind), 1);
    {
        ConsoleCapture console;
        EXPECT_EQ(ExprCompileForFile(1, "@cb", nullptr, &kind), 1);
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(console.text(), " kvfiltercb_uninit: @cb\n");
    }
    // the callback object ends in two NULs
    EXPECT_EQ(ExprCompileForFile(1, "@cb", &object, &kind), 1);
    EXPECT_EQ(std::memcmp(object, "@cb\0\0", 5), 0);
    EXPECT_EQ(reinterpret_cast<AllocHeader*>(static_cast<uint8_t*>(object) - 4)[-1].size, 4 + 5);
    {
        ConsoleCapture console;
        kvcondfree(object, kind);
    }

    struct Bad { const char* text; uint16_t code; int32_t status; };
    for (const Bad& b : {Bad{"a +", 597, 1}, Bad{nullptr, 540, -1}, Bad{"#x", 454, -1}}) {
        inst().exprStatus = -1;
        object = &fcb;
        EXPECT_EQ(ExprCompileForFile(1, b.text, &object, &kind), 0);
        EXPECT_EQ(inst().uerr_cod, b.code);
        EXPECT_EQ(inst().exprStatus, b.status);
        EXPECT_EQ(object, &fcb);
    }

    // a name list that cannot be read stops the compile
    g_names_of = nullptr;
    EXPECT_EQ(ExprCompileForFile(1, "a", &object, &kind), 0);
    EXPECT_EQ(inst().uerr_cod, 408);
    inst().fcb_table = nullptr;
    inst().file_table_size = 0;
}

// The compile's own reader of stored names: a file number without a file
// gives no list and no error, so the compile goes on without names.
TEST_F(ExprInterfaceTest, FieldNamesOfNoFileAreNone)
{
    inst().uerr_cod = 77;
    EXPECT_EQ(exprHostDefaults().read_field_names, kvReadDoda);
    EXPECT_EQ(kvReadDoda(1), nullptr);
    EXPECT_EQ(inst().uerr_cod, 0);
}

}  // namespace

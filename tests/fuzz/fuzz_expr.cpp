// Expression compile, dump and evaluation on any text and any record bytes.
// The input's first byte picks how long the record image is, the next bytes
// overwrite the image of a record of every loadable field type (lengths,
// prefixes, the null-field bitmap and all), and the rest is the expression
// text. A parse gives 0, 1 or 4 and keeps no tree on failure; a tree dumps
// and evaluates with a status the evaluator knows, leaving exactly one
// entry on the stack on success; nothing reads outside the image (the
// image is a heap block of its exact length, so the sanitizer sees any
// read past it).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expr/eval.h"
#include "expr/tree.h"
#include "expr/value_stack.h"
#include "fuzz_common.h"
#include "record_builder.h"
#include "support/instance_guard.h"

namespace {

using exprtest::bytes_of;
using exprtest::Field;
using exprtest::Record;

Record& record()
{
    static Record r(
        {{"b", KV_BOOL, 0, {1}},
         {"c", KV_CHAR, 0, {0xFE}},
         {"i2", KV_INT2, 0, bytes_of(int16_t(-7))},
         {"i4", KV_INT4, 0, bytes_of(int32_t(500))},
         {"u4", KV_INT4U, 0, bytes_of(uint32_t(7))},
         {"m", KV_MONEY, 0, bytes_of(int32_t(12345))},
         {"d", KV_DATE, 0, bytes_of(uint32_t(730000))},
         {"t", KV_TIME, 0, bytes_of(uint32_t(3600))},
         {"f", KV_SFLOAT, 0, bytes_of(1.5f)},
         {"g", KV_DFLOAT, 0, bytes_of(2.25)},
         {"ts", KV_TIMES, 8, bytes_of(40000.5)},
         {"cy", KV_CURRENCY, 0, bytes_of(int64_t(-99999))},
         {"i8", KV_INT8, 0, bytes_of(int64_t(1) << 40)},
         {"u8", KV_INT8U, 0, bytes_of(~uint64_t{0})},
         {"tm", KV_TIME_MS, 0, bytes_of(uint32_t(1500))},
         {"$NULFLD$", KV_ARRAY, 4, {0, 0, 0, 0}},
         {"a", KV_ARRAY, 3, exprtest::text("xyz")},
         {"fs", KV_FSTRING, 6, exprtest::text("ab")},
         {"fp", KV_FPSTRING, 0, exprtest::text("pq")},
         {"f2", KV_F2STRING, 0, exprtest::text("r")},
         {"f4", KV_F4STRING, 0, exprtest::text("s")},
         {"s", KV_STRING, 0, exprtest::text("hello")},
         {"p", KV_PSTRING, 0, exprtest::text("pp")},
         {"s2", KV_2STRING, 0, exprtest::text("two")},
         {"s4", KV_4STRING, 0, exprtest::text("four")}},
        '|');
    return r;
}

void make_seeds()
{
    static const char* texts[] = {
        "i4 > 500 AND i8 % 7 = 3",
        "s = \"hello\" OR fs <> 'ab' || a = \"xyz\"",
        "CAST(ts AS DATE) >= {d '2001-02-03'} AND t < '10:20:30'",
        "(int) g * -m + ~c | b ^ u4 & i2",
        "f2 IS NULL OR s4 IS NOT NULL AND NOT (p = s2)",
        "ABS(cy) + PI - u8 / 0x10 - tm",
        "(double) f / 3.5e1 - 1234567890",
        "fp < f4 AND d + 1 = 730001",
    };
    int i = 0;
    for (const char* t : texts) {
        std::string seed(1, '\xff');
        seed += std::string(1, '\0');   // an empty overwrite: the built image
        seed += t;
        kvfuzz::write_seed("expr-" + std::to_string(i++), seed);
    }
}

bool known_status(uint16_t s)
{
    switch (s) {
    case 0: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 12: case 15:
    case 454:
        return true;
    default:
        return s >= 4000;   // a decimal operation's own code
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::seeds_then_exit(make_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchInstance inst;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    kvfuzz::Bytes in(data, size);
    Record& rec = record();
    const std::vector<uint8_t>& built = rec.image();

    // the record: the built image cut to a length chosen by the input, with
    // up to 255 of its bytes overwritten from the input
    uint8_t cut = in.u8();
    size_t length = cut == 0xFF ? built.size() : built.size() * cut / 255;
    std::string overwrite = in.take(in.u8());
    std::unique_ptr<uint8_t[]> image(new uint8_t[length == 0 ? 1 : length]);
    std::memcpy(image.get(), built.data(), length);
    for (size_t i = 0; i < overwrite.size() && i < length; ++i) image[i] = overwrite[i];

    std::string text = in.rest();
    ExprNode* tree = reinterpret_cast<ExprNode*>(1);
    int32_t s = ExprParse(rec.layout(), rec.names(), text.data(), uint32_t(text.size()), &tree);
    KV_FUZZ_CHECK(s == 0 || s == 1 || s == 4, "parse %d", s);
    KV_FUZZ_CHECK((s == 0) == (tree != nullptr));
    if (tree == nullptr) return 0;

    if (sink != nullptr) ExprDumpTreeTo(tree, sink);

    // bind the built offsets, then point the record at the cut copy
    rec.bind(tree);
    ExprRecordInfo* info = ExprTreeRecordInfo(tree);
    for (uint32_t i = 0; i < info->slotCount; ++i) {
        ExprFieldSlot& slot = info->slots[i];
        if (slot.address == nullptr) continue;
        size_t at = size_t(slot.address - built.data());
        slot.address = at < length ? image.get() + at : nullptr;
    }
    info->record = image.get();
    info->recordLength = uint32_t(length);

    KV_FUZZ_CHECK(ExprStackReady() == 0);
    ExprStackReset();
    uint16_t status = ExprEvalNode(tree->payload.op.right, info);
    KV_FUZZ_CHECK(known_status(status), "status %u", status);
    if (status == 0) KV_FUZZ_CHECK(ExprStackCount() == 1, "%d entries", ExprStackCount());
    KV_FUZZ_CHECK(ExprStackCount() <= 1, "%d entries after %u", ExprStackCount(), status);
    ExprStackReset();
    ExprNodeRelease(tree);
    // engine stop frees the stack; here every input ends as a stop does
    kvevalbuffree(&kvCur().exprStack);
    return 0;
}

// The typed slot readers and writers on slots over a plain byte area: the
// edge cases of the type table, the hooks and the mends of the text reader
// and the variable writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/seam.h"
#include "support/heap_watch.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/slots.h"

namespace {

const uint8_t* bytes(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

// A slot of the type over area (data after the prefix), with its field.
struct SlotOver {
    std::vector<uint8_t> area;
    kvdbField field{};
    RecordFieldSlot slot{};
    SlotOver(uint32_t type, int32_t defined, int32_t current = -1, uint32_t option = 1)
        : area(size_t(std::max(defined, 1)) + 8, 0)
    {
        field.kind = KVDB_KIND_FIELD;
        field.option = option;
        slot.field = &field;
        slot.type = type;
        slot.place = area.data();
        slot.data = area.data() + kvdbSlotPrefixWidth(type);
        slot.definedLength = defined;
        slot.currentLength = current >= 0 ? current : defined;
    }
};

TEST(SlotRead, EmptyVariableValuesReadZeroWithoutAskingTheReadHook)
{
    static int calls = 0;
    SlotOver s(KV_PSTRING, 30, 0);
    s.slot.data = nullptr;
    s.field.hooks[FieldHookRead] = [](void*, void*, intptr_t, intptr_t) { return ++calls, 99; };
    uint32_t u = 7;
    int32_t i = 7;
    double d = 7;
    int64_t b = 7;
    NumberValue n{};
    n.length = 9;
    EXPECT_EQ(kvdbSlotGetBool(&s.slot, &u), 0);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(kvdbSlotGetSigned(&s.slot, &i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(kvdbSlotGetFloat(&s.slot, &d), 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(kvdbSlotGetCurrency(&s.slot, &b), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(kvdbSlotGetNumber(&s.slot, &n), 0);
    EXPECT_TRUE(kvdbNumberIsZero(&n));
    uint8_t text[4] = {9, 9, 9, 9};
    int32_t size = 4;
    EXPECT_EQ(kvdbSlotGetString(&s.slot, text, &size, true), 0);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(calls, 0);
}

// The text reader, row by row: type, current length, stored bytes, option,
// buffer size (-1: no size pointer), terminate; code, bytes delivered (the
// text before the zero byte) and the size reported.
struct TextRow {
    const char* name;
    uint32_t type;
    int32_t current;
    std::string stored;
    uint32_t option;
    int32_t size;
    bool terminate;
    int32_t code;
    std::string delivered;
    int32_t sizeOut;
};

TEST(SlotRead, TextReaderRows)
{
    const std::string counted5 = std::string("\x05\0\0\0", 4) + "hello";
    const TextRow rows[] = {
        {"KV_STRING abc reads abc and reports 4", KV_STRING, 4, std::string("abc\0", 4), 1, 10, true, 0, "abc", 4},
        {"exact buffer: cut, last byte the zero byte", KV_FSTRING, 4, "abcd", 1, 4, true, KVDBRET_TRUNCATED, "abc", 4},
        {"counted KV_2STRING of 5 bytes", KV_2STRING, 9, counted5, 2, 10, true, 0, "hello", 5},
        {"counted form with a count above the room reads the bytes", KV_ARRAY, 6, std::string("\x09\0\0\0xy", 6), 2, 10, false, 0, std::string("\x09\0\0\0xy", 6), 6},
        {"no size pointer: current length + 1", KV_PSTRING, 3, "xyz", 1, -1, true, 0, "xyz", -1},
        {"size 0: nothing copied", KV_PSTRING, 3, "xyz", 1, 0, true, 0, "", 0},
        {"negative size counts as 0", KV_PSTRING, 3, "xyz", 1, -5, true, 0, "", -5},
        {"empty KV_STRING in the variable part writes no byte before the buffer", KV_STRING, 0, "", 1, 4, true, 0, "", 0},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        SlotOver s(row.type, 30, row.current, row.option);
        std::memcpy(s.slot.data, row.stored.data(), row.stored.size());
        std::vector<uint8_t> guard(40, 0xEE);
        uint8_t* out = guard.data() + 8;
        int32_t size = row.size;
        const int32_t code = kvdbSlotGetString(&s.slot, out, row.size == -1 ? nullptr : &size, row.terminate);
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), row.delivered.size()), row.delivered);
        if (row.terminate && !row.delivered.empty()) {
            EXPECT_EQ(out[row.delivered.size()], 0);
        }
        if (row.size != -1) {
            EXPECT_EQ(size, row.sizeOut);
        }
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(guard[size_t(i)], 0xEE) << "byte before the buffer";
    }
}

TEST(SlotRead, AReadHookThatFillsTheBufferHasItsTerminatorInside)
{
    SlotOver s(KV_PSTRING, 30, 3);
    s.field.hooks[FieldHookRead] = [](void*, void* out, intptr_t size, intptr_t selector) {
        EXPECT_EQ(selector, kvdbHookGetString);
        auto* n = reinterpret_cast<int32_t*>(size);
        std::memset(out, 'h', size_t(*n));   // fills the whole buffer
        return 0;
    };
    std::vector<uint8_t> area(12, 0xEE);
    int32_t size = 8;
    EXPECT_EQ(kvdbSlotGetString(&s.slot, area.data(), &size, true), KVDBRET_TRUNCATED);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(area[7], 0);
    EXPECT_EQ(area[8], 0xEE);   // nothing past the caller's size
    size = 0;
    EXPECT_EQ(kvdbSlotGetString(&s.slot, area.data() + 10, &size, true), KVDBRET_TRUNCATED);
    EXPECT_EQ(area[9], 0xEE);
}

TEST(SlotRead, HooksVirtualFieldsAndUnhandledTypes)
{
    SlotOver v(KV_INT4, 4);
    v.field.hooks[FieldHookVirtual] = [](void*, void*, intptr_t, intptr_t) { return 0; };
    v.slot.data = nullptr;
    int32_t i = 0;
    EXPECT_EQ(kvdbSlotGetSigned(&v.slot, &i), KVDBRET_NOREADHOOK);
    EXPECT_EQ(kvdbSlotPutSigned(&v.slot, 1), KVDBRET_NOWRITEHOOK);
    EXPECT_EQ(kvdbSlotPutString(&v.slot, bytes("a"), 1, 0, 0, false), KVDBRET_NOWRITEHOOK);
    v.field.hooks[FieldHookRead] = [](void* slot, void* out, intptr_t size, intptr_t selector) {
        EXPECT_NE(slot, nullptr);
        EXPECT_EQ(*reinterpret_cast<int32_t*>(size), 4);
        EXPECT_EQ(selector, kvdbHookSigned);
        *static_cast<int32_t*>(out) = -5;
        return 0;
    };
    EXPECT_EQ(kvdbSlotGetSigned(&v.slot, &i), 0);
    EXPECT_EQ(i, -5);
    v.field.hooks[FieldHookWrite] = [](void*, void* value, intptr_t, intptr_t selector) {
        return selector == kvdbHookSigned && *static_cast<int32_t*>(value) == 3 ? 0 : 77;
    };
    EXPECT_EQ(kvdbSlotPutSigned(&v.slot, 3), 0);
    EXPECT_EQ(kvdbSlotPutSigned(&v.slot, 4), 77);

    SlotOver e(KV_EFLOAT, 10);
    double d = 0;
    EXPECT_EQ(kvdbSlotGetFloat(&e.slot, &d), KVDBRET_BADCONVERT);
    EXPECT_EQ(kvdbSlotPutFloat(&e.slot, 1.0), KVDBRET_BADCONVERT);
    SlotOver f(KV_INT4, 4);
    EXPECT_EQ(kvdbSlotGetCurrency(reinterpret_cast<RecordFieldSlot*>(&f.slot), reinterpret_cast<int64_t*>(&d)),
              KVDBRET_BADCONVERT);
}

TEST(SlotWrite, IntegersKeepTheLowBitsAndFloatsNarrow)
{
    SlotOver c(KV_CHAR, 1);
    EXPECT_EQ(kvdbSlotPutSigned(&c.slot, 300), 0);
    EXPECT_EQ(c.area[0], 44);
    int32_t i = 0;
    EXPECT_EQ(kvdbSlotGetSigned(&c.slot, &i), 0);
    EXPECT_EQ(i, 44);
    SlotOver s2(KV_INT2, 2);
    EXPECT_EQ(kvdbSlotPutSigned(&s2.slot, -2), 0);
    EXPECT_EQ(kvdbSlotGetSigned(&s2.slot, &i), 0);
    EXPECT_EQ(i, -2);   // sign-extended
    SlotOver b(KV_BOOL, 1);
    EXPECT_EQ(kvdbSlotPutBool(&b.slot, 42), 0);
    EXPECT_EQ(b.area[0], 1);
    SlotOver f(KV_SFLOAT, 4);
    EXPECT_EQ(kvdbSlotPutFloat(&f.slot, 0.1), 0);
    double d = 0;
    EXPECT_EQ(kvdbSlotGetFloat(&f.slot, &d), 0);
    EXPECT_EQ(d, double(0.1f));
    // a hand-set definition that makes a field shorter than its type's
    // width: no byte beyond the field is written or read
    SlotOver shortInt(KV_INT4, 2);
    EXPECT_EQ(kvdbSlotPutSigned(&shortInt.slot, -1), 0);
    EXPECT_EQ(shortInt.area[2], 0);
}

// The fixed text writer, row by row.
struct PutRow {
    const char* name;
    uint32_t type;
    int32_t defined;
    uint32_t option;
    std::string value;
    bool truncate;
    int32_t code;
    std::string field;   // the field's bytes afterwards (from its place)
};

TEST(SlotWrite, FixedTextRows)
{
    const PutRow rows[] = {
        {"10 bytes into KV_FSTRING 8", KV_FSTRING, 8, 1, "0123456789", false, KVDBRET_NAMELONG, std::string(8, '\0')},
        {"truncated: the first 8 bytes, no end byte", KV_FSTRING, 8, 1, "0123456789", true, 0, "01234567"},
        {"ab into KV_FSTRING 6: blanks and the end byte", KV_FSTRING, 6, 1, "ab", false, 0, std::string("ab   \0", 6)},
        {"KV_ARRAY pads with zeros", KV_ARRAY, 5, 1, "ab", false, 0, std::string("ab\0\0\0", 5)},
        {"counted KV_ARRAY keeps the count", KV_ARRAY, 8, 2, "ab", false, 0, std::string("\x02\0\0\0ab\0\0", 8)},
        {"counted KV_ARRAY cut to its room", KV_ARRAY, 6, 2, "abc", true, 0, std::string("\x02\0\0\0ab", 6)},
        {"KV_FPSTRING: prefix and value", KV_FPSTRING, 5, 1, "abc", false, 0, std::string("\x03" "abc\0", 5)},
        {"KV_F2STRING above its room", KV_F2STRING, 4, 1, "abc", false, KVDBRET_NAMELONG, std::string(4, '\0')},
        {"KV_F4STRING cut", KV_F4STRING, 6, 1, "abc", true, 0, std::string("\x02\0\0\0ab", 6)},
        {"a field shorter than its prefix holds no value", KV_F4STRING, 2, 1, "", true, KVDBRET_NAMELONG, std::string(2, '\0')},
        {"a counted field shorter than its count", KV_ARRAY, 3, 2, "", true, KVDBRET_NAMELONG, std::string(3, '\0')},
        {"not a fixed text", KV_INT4, 4, 1, "ab", true, KVDBRET_BADCONVERT, std::string(4, '\0')},
    };
    for (const PutRow& row : rows) {
        SCOPED_TRACE(row.name);
        SlotOver s(row.type, row.defined, -1, row.option);
        const int32_t code = kvdbSlotPutString(&s.slot, bytes(row.value.c_str()),
                                               int32_t(row.value.size()), ' ', 0, row.truncate);
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s.area.data()), row.field.size()), row.field);
        EXPECT_EQ(s.area[size_t(row.defined)], 0) << "a byte beyond the field";
    }
}

TEST(SlotWrite, VariableTextsGrowIntoOwnBlocksAndMarkTheRepack)
{
    kvdbRecord record{};
    record.kind = KVDB_KIND_RECORD;
    SlotOver p(KV_PSTRING, 30, 3);
    std::memcpy(p.slot.data, "abc", 3);
    EXPECT_EQ(kvdbSlotPutVarString(&record, &p.slot, bytes("xyz"), 3), 0);
    EXPECT_EQ(record.repackNeeded, 0u);   // same length: in place
    EXPECT_EQ(p.slot.ownsData, 0u);
    EXPECT_EQ(kvdbSlotPutVarString(&record, &p.slot, bytes("x"), 1), 0);
    EXPECT_EQ(record.repackNeeded, 1u);   // shorter: in place, marked
    EXPECT_EQ(p.slot.data, p.area.data() + 1);
    std::string big(300, 'b');
    EXPECT_EQ(kvdbSlotPutVarString(&record, &p.slot, bytes(big.c_str()), 300), KVDBRET_NAMELONG);
    EXPECT_EQ(p.slot.currentLength, 1);
    std::string grown(200, 'g');
    EXPECT_EQ(kvdbSlotPutVarString(&record, &p.slot, bytes(grown.c_str()), 200), 0);
    EXPECT_EQ(p.slot.ownsData, 1u);
    EXPECT_EQ(p.slot.currentLength, 200);
    EXPECT_EQ(std::memcmp(p.slot.data, grown.data(), 200), 0);
    kvdbFree(p.slot.data);

    SlotOver q(KV_2STRING, 30, 0, 2);   // counted
    q.slot.data = nullptr;
    EXPECT_EQ(kvdbSlotPutVarString(&record, &q.slot, bytes("hello"), 5), 0);
    EXPECT_EQ(q.slot.currentLength, 9);
    std::string out(8, '\0');
    int32_t size = 8;
    EXPECT_EQ(kvdbSlotGetString(&q.slot, reinterpret_cast<uint8_t*>(out.data()), &size, false), 0);
    EXPECT_EQ(out.substr(0, size_t(size)), "hello");
    EXPECT_EQ(kvdbSlotPutVarString(&record, &q.slot, bytes(""), 65532), KVDBRET_NAMELONG);
    kvdbFree(q.slot.data);

    // a KV_STRING of 2,147,483,647 bytes has no room for its terminator in
    // a 32-bit length: refused before a byte is read
    SlotOver top(KV_STRING, 20, 1);
    EXPECT_EQ(kvdbSlotPutVarString(&record, &top.slot, bytes("a"), INT32_MAX), KVDBRET_NAMELONG);
    EXPECT_EQ(top.slot.currentLength, 1);
    EXPECT_EQ(top.slot.ownsData, 0u);

    SlotOver n(KV_INT4, 4);
    EXPECT_EQ(kvdbSlotPutVarString(&record, &n.slot, bytes("a"), 1), KVDBRET_BADCONVERT);
    EXPECT_EQ(kvdbSlotPutVarString(&record, &n.slot, bytes("a"), -1), KVDBRET_NAMELONG);
}

// Mend: the old value stays when no block can be had for the longer one
// (it used to be freed first, leaving a length without data).
TEST(SlotWrite, ALongerValueWithoutMemoryKeepsTheOldValue)
{
    kvdbRecord record{};
    record.kind = KVDB_KIND_RECORD;
    SlotOver p(KV_4STRING, 10, 3);
    auto* old = static_cast<uint8_t*>(kvdbAllocZero(1, 3));
    std::memcpy(old, "old", 3);
    p.slot.data = old;
    p.slot.ownsData = 1;
    HeapWatch watch;
    HeapWatch::countdown = 0;
    EXPECT_EQ(kvdbSlotPutVarString(&record, &p.slot, bytes("longer"), 6), KVDBRET_NOMEMORY);
    EXPECT_EQ(p.slot.data, old);
    EXPECT_EQ(p.slot.currentLength, 3);
    EXPECT_EQ(std::memcmp(p.slot.data, "old", 3), 0);
    EXPECT_EQ(record.repackNeeded, 0u);
    kvdbFree(p.slot.data);
}

// Mend: a KV_STRING value holding its terminator would end early at the
// next refresh and shift every later variable field.
TEST(SlotWrite, AStringHoldingItsTerminatorIsRefused)
{
    kvdbRecord record{};
    record.kind = KVDB_KIND_RECORD;
    SlotOver s(KV_STRING, 20, 1);
    EXPECT_EQ(kvdbSlotPutVarString(&record, &s.slot, bytes("a\0b"), 3), KVDBRET_INVALIDVALUE);
    EXPECT_EQ(s.slot.currentLength, 1);
    EXPECT_EQ(kvdbSlotPutVarString(&record, &s.slot, bytes("ab"), 2), 0);
    EXPECT_EQ(s.slot.currentLength, 3);
    EXPECT_EQ(std::memcmp(s.slot.data, "ab\0", 3), 0);
    kvdbFree(s.slot.data);
}

} // namespace

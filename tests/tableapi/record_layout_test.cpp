// Records laid out on created tables: slot counts, offsets, the fixed and
// variable parts, buffer size, record length and current index; hand-set
// definitions the layout refuses; golden images against the independent
// codec.
#include <cstring>

#include "support/record_image_codec.h"
#include "tableapi/record_fixture.h"

namespace {

using recfix::Column;

const std::vector<Column>& kVar = recfix::kVarColumns;
class RecordLayout : public recfix::RecordTest {
protected:
    static const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
    // The variable table's fields set through the slot writers.
    void fill(kvdbRecord* r, const std::vector<std::string>& texts)
    {
        ASSERT_EQ(kvdbSlotPutUnsigned(kvdbRecordSlot(r, 0), 7), 0);
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r, 1), -2), 0);
        ASSERT_EQ(kvdbSlotPutString(kvdbRecordSlot(r, 2), bytes("ab"), 2, ' ', 0, false), 0);
        const int32_t var[] = {3, 4, 5, 6, 7, 9, 10};
        for (size_t i = 0; i < texts.size(); ++i)
            ASSERT_EQ(kvdbSlotPutVarString(r, kvdbRecordSlot(r, var[i]), bytes(texts[i]), int32_t(texts[i].size())), 0);
        ASSERT_EQ(kvdbSlotPutFloat(kvdbRecordSlot(r, 8), 1.5), 0);
    }
    std::vector<recimage::Value> values(const std::vector<std::string>& texts)
    {
        const double d = 1.5;
        return {std::string("\x07\0\0\0", 4), std::string("\xfe\xff", 2), std::string("ab  \0", 5),
                texts[0], texts[1], texts[2], texts[3], texts[4],
                std::string(reinterpret_cast<const char*>(&d), 8), texts[5], texts[6]};
    }
};

TEST_F(RecordLayout, CreatedTables)
{
    std::vector<Column> fixed = {{"id", KV_INT4U, 4}, {"n", KV_NUMBER, 20}, {"fp", KV_FPSTRING, 6},
                                 {"d", KV_DFLOAT, 8}};
    struct Row {
        const char* name;
        std::vector<Column> columns;
        uint32_t createMode;
        int32_t format;   // forced, -1 as opened
        int32_t hidden, fixedSlots, bufferSize, recordLength;
    };
    const Row rows[] = {
        // $DELFLD$ 0..7, $NULFLD$ 8, $ROWID$ 16..23, then the fields; fixed length 64
        {"fixed, every hidden field", fixed, 0, -1, 3, 7, -1, -1},
        // $NULFLD$ 0..1, $ROWID$ 8; fixed part to 27, then 146 (1), 154 (1), 162 (2),
        // counted 162 (2), 170 (4), 103 (8), 259 (4), 146 (1): 50
        {"variable", kVar, KVDB_CREATE_VARIABLE, -1, 2, 5, 173, 50},
        {"format 3 is variable", kVar, KVDB_CREATE_VARIABLE, 3, 2, 5, 173, 50},
        {"format 5 is variable", kVar, KVDB_CREATE_VARIABLE, 5, 2, 5, 173, 50},
        {"without hidden fields", fixed, KVDB_CREATE_NO_DELFLD | KVDB_CREATE_NO_NULFLD | KVDB_CREATE_NO_ROWID, -1, 0, 4, -1, -1},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kvdbTable* t = open_table("t" + std::to_string(i++), row.columns, row.createMode);
        ASSERT_NE(t, nullptr);
        if (row.format >= 0)
            t->recordFormat = uint32_t(row.format);
        kvdbRecord* r = kvdbRecordAlloc(t);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->currentIndex, 0);
        EXPECT_EQ(r->layoutStamp, 0xFFFFFFFFu);
        ASSERT_EQ(kvdbRecordLayout(r), 0);
        EXPECT_EQ(r->slotCount, t->dodaCount);
        EXPECT_EQ(r->hiddenSlotCount, row.hidden);
        EXPECT_EQ(r->fixedSlotCount, row.fixedSlots);
        EXPECT_EQ(r->isNew, 0u);
        const int32_t size = row.bufferSize >= 0 ? row.bufferSize
                                                 : std::max<int32_t>(t->fixedLength, t->ifil->dreclen);
        EXPECT_EQ(r->bufferSize, size);
        EXPECT_EQ(r->recordLength, row.recordLength >= 0 ? row.recordLength : int32_t(t->fixedLength));
        // the empty variable part packed from its first field's offset
        const int32_t packed[] = {27, 28, 29, 31, 33, 37, 45, 49};
        for (int32_t k = 0; k < r->slotCount; ++k) {
            const int32_t want = k < row.fixedSlots ? int32_t(t->doda[k].fadr) : packed[k - row.fixedSlots];
            EXPECT_EQ(r->slots[k].offset, want) << k;
            if (k >= row.hidden) {
                EXPECT_EQ(r->slots[k].fieldNumber, k - row.hidden);
            }
        }
        EXPECT_EQ(kvdbRecordIsVariableField(r, row.fixedSlots - row.hidden),
                  t->recordFormat != 0 ? 1u : 0u);
        EXPECT_EQ(kvdbRecordIsVariableField(r, row.fixedSlots - row.hidden - 1), 0u);
    }
}

TEST_F(RecordLayout, FormatFourIsFixedAndVirtualFieldsFollowTheStoredOnes)
{
    std::vector<Column> columns = kVar;
    columns.erase(columns.begin() + 9);   // no KV_JSON: it has no place in a fixed part
    kvdbTable* t = open_table("f4", columns, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    t->recordFormat = 4;
    ASSERT_EQ(kvdbSetVirtualFieldHook(t, [](void*) { return 0; }), 0);
    ASSERT_NE(kvdbAddVirtualField(t, "v", KV_INT4, 4, [](void*, void*, intptr_t, intptr_t) { return 0; }),
              nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordLayout(r), 0);
    EXPECT_EQ(r->slotCount, t->dodaCount + 1);
    EXPECT_EQ(r->fixedSlotCount, t->dodaCount);
    const RecordFieldSlot* v = kvdbRecordSlot(r, 10);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->offset, -1);
    EXPECT_EQ(v->storedNumber, -1);
    EXPECT_EQ(kvdbRecordSlot(r, 3)->type, KV_FSTRING);   // 146 kept as its fixed twin
    EXPECT_EQ(kvdbRecordSlot(r, 4)->type, KV_FPSTRING);
    EXPECT_EQ(kvdbRecordSlot(r, 5)->type, KV_F2STRING);
    EXPECT_EQ(kvdbRecordSlot(r, 7)->type, KV_F4STRING);
    EXPECT_EQ(kvdbRecordIsVariableField(r, 9), 0u);
    EXPECT_EQ(r->recordLength, int32_t(t->doda[t->dodaCount - 1].fadr + t->doda[t->dodaCount - 1].flen));
}

// A prefixed fixed text (152, 160, 168) inside the fixed part of a
// variable-length table stays at its definition's offset, and so do the
// aligned fields after it: only a variable text or the fixed length begins
// the variable part.
TEST_F(RecordLayout, PrefixedFixedTextsStayInTheFixedPart)
{
    for (uint32_t type : {KV_FPSTRING, KV_F2STRING, KV_F4STRING}) {
        SCOPED_TRACE(type);
        const std::vector<Column> columns = {{"id", KV_INT4, 4}, {"fp", type, 9}, {"k", KV_INT4, 4},
                                             {"s", KV_STRING, 10}, {"p", KV_PSTRING, 20}};
        kvdbTable* t = open_table("pf" + std::to_string(type), columns, KVDB_CREATE_VARIABLE);
        ASSERT_NE(t, nullptr);
        kvdbRecord* r = kvdbRecordAlloc(t);
        ASSERT_EQ(kvdbRecordClear(r), 0);
        // the fixed part ends where the first variable text begins
        const int32_t s = kvdbRecordSlotIndex(r, 3);
        ASSERT_EQ(t->doda[s].fadr, t->fixedLength);
        EXPECT_EQ(r->fixedSlotCount, s);
        for (int32_t k = 0; k <= s; ++k)
            EXPECT_EQ(r->slots[k].offset, int32_t(t->doda[k].fadr)) << k;
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r, 0), 5), 0);
        ASSERT_EQ(kvdbSlotPutString(kvdbRecordSlot(r, 1), bytes("abc"), 3, 0, 0, false), 0);
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r, 2), 0x01020304), 0);
        ASSERT_EQ(kvdbSlotPutVarString(r, kvdbRecordSlot(r, 3), bytes("hi"), 2), 0);
        ASSERT_EQ(kvdbSlotPutVarString(r, kvdbRecordSlot(r, 4), bytes("xyz"), 3), 0);
        const uint8_t* image = kvdbRecordGetBuffer(r);
        ASSERT_NE(image, nullptr);
        int32_t k = 0;
        std::memcpy(&k, image + t->doda[kvdbRecordSlotIndex(r, 2)].fadr, 4);
        EXPECT_EQ(k, 0x01020304);
        EXPECT_EQ(std::memcmp(image + t->fixedLength, "hi", 2), 0);
        const recimage::Layout layout = codec_layout(t);
        std::vector<recimage::Value> values;
        ASSERT_TRUE(recimage::decode(layout, image, size_t(kvdbRecordGetLength(r)), &values));
        EXPECT_EQ(values[1], "abc");
        EXPECT_EQ(values[2], std::string("\x04\x03\x02\x01", 4));
        EXPECT_EQ(values[3], "hi");
        EXPECT_EQ(values[4], "xyz");
    }
}

// A fixed part that would pass 65535 bytes is cut before the field that
// passes it: the records are variable from there, the fields after the cut
// packed from its offset.
TEST_F(RecordLayout, AFixedPartCutAt65535IsVariableFromTheCut)
{
    kvdbTable* t = open_table("cut", {{"id", KV_INT4, 4}, {"a", KV_ARRAY, 40000}, {"c", KV_CHAR, 1},
                                      {"b", KV_ARRAY, 30000}, {"k", KV_INT4, 4}, {"d", KV_DFLOAT, 8}});
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(kvdbTableHasVarRecords(t));
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    const int32_t b = kvdbRecordSlotIndex(r, 3);
    EXPECT_EQ(t->doda[b].fadr, t->fixedLength);
    EXPECT_LE(t->fixedLength, 65535u);
    EXPECT_EQ(r->fixedSlotCount, b);
    ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r, 4), 0x0A0B0C0D), 0);
    ASSERT_EQ(kvdbSlotPutFloat(kvdbRecordSlot(r, 5), 2.5), 0);
    const uint8_t* image = kvdbRecordGetBuffer(r);
    ASSERT_EQ(kvdbRecordGetLength(r), int32_t(t->fixedLength) + 30000 + 4 + 8);
    const recimage::Layout layout = codec_layout(t);
    std::vector<recimage::Value> values;
    ASSERT_TRUE(recimage::decode(layout, image, size_t(kvdbRecordGetLength(r)), &values));
    EXPECT_EQ(values[4], std::string("\x0d\x0c\x0b\x0a", 4));
    double d = 0;
    std::memcpy(&d, values[5].data(), 8);
    EXPECT_EQ(d, 2.5);
}

// A variable-length table (format 5, as alter's copy leaves it) whose
// stored fields are all fixed, followed by a virtual field: the image ends
// where the last fixed field ends, however short the text it holds.
TEST_F(RecordLayout, VirtualFieldsAfterOnlyFixedFieldsOfAVariableTable)
{
    kvdbTable* t = open_table("vf", {{"id", KV_INT4, 4}, {"fp", KV_FPSTRING, 9}}, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(kvdbSetVirtualFieldHook(t, [](void*) { return 0; }), 0);
    ASSERT_NE(kvdbAddVirtualField(t, "v", KV_INT4, 4, [](void*, void*, intptr_t, intptr_t) { return 0; }),
              nullptr);
    t->recordFormat = 5;
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    const DODA& fp = t->doda[kvdbRecordSlotIndex(r, 1)];
    ASSERT_EQ(fp.fadr + fp.flen, t->fixedLength);
    EXPECT_EQ(kvdbRecordGetLength(r), int32_t(t->fixedLength));
    ASSERT_EQ(kvdbSlotPutString(kvdbRecordSlot(r, 1), bytes("ab"), 2, 0, 0, false), 0);
    const std::vector<uint8_t> image(r->buffer, r->buffer + t->fixedLength);
    ASSERT_EQ(kvdbRecordSetData(r, image.data(), int32_t(image.size())), 0);
    EXPECT_EQ(kvdbRecordGetLength(r), int32_t(t->fixedLength));
    EXPECT_EQ(std::memcmp(kvdbRecordGetBuffer(r) + fp.fadr, "\x02" "ab", 3), 0);
}

// The engine's field locator, which the expressions load fields with,
// finds every field of a repacked image where the record put it: the
// KV_STRING terminator is byte 2 of the record layout for both (set here
// apart from byte 3, so neither can stand for the other). (The locator
// measures the variable texts up to 170; 259 is left out.)
TEST_F(RecordLayout, TheEngineLocatorFindsEveryFieldWhereTheRecordPutIt)
{
    kvdbTable* t = open_table("loc", {{"id", KV_INT4U, 4}, {"fs", KV_FSTRING, 5}, {"s", KV_STRING, 20},
                                      {"p", KV_PSTRING, 30}, {"q", KV_2STRING, 30}, {"w", KV_4STRING, 10},
                                      {"df", KV_DFLOAT, 8}, {"s2", KV_STRING, 8}},
                              KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    t->layoutImage[2] = '|';
    t->layoutImage[3] = '#';
    ++t->layoutStamp;
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    const char* texts[] = {"a#b", "abc", "xy", "hello"};
    for (int32_t n = 2; n <= 5; ++n)
        ASSERT_EQ(kvdbSlotPutVarString(r, kvdbRecordSlot(r, n), bytes(texts[n - 2]), int32_t(std::strlen(texts[n - 2]))), 0);
    ASSERT_EQ(kvdbSlotPutVarString(r, kvdbRecordSlot(r, 7), bytes("z"), 1), 0);
    uint8_t* image = kvdbRecordGetBuffer(r);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image[kvdbRecordGetFieldOffset(r, 2) + 3], '|');
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(t->layoutImage);
    for (int32_t k = 0; k < r->slotCount; ++k) {
        SCOPED_TRACE(k);
        uint32_t length = 0, variable = 0;
        const uint8_t* at = kvfldloc(image, layout, &length, &variable, kvdbRecordGetLength(r),
                                     int32_t(t->fixedLength), k);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at - image, r->slots[k].offset);
    }
}

TEST_F(RecordLayout, DataOnlyOpenHasNoCurrentIndex)
{
    kvdbTable* t = open_table("d", kVar, KVDB_CREATE_VARIABLE, KVDB_OPEN_DATA_ONLY);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    EXPECT_EQ(r->currentIndex, 0);
    ASSERT_EQ(kvdbRecordLayout(r), 0);
    EXPECT_EQ(r->currentIndex, KVDB_INDEX_NONE);
}

TEST_F(RecordLayout, HandSetDefinitionsThatTheLayoutRefuses)
{
    kvdbTable* hidden = open_table("h", kVar, KVDB_CREATE_VARIABLE);
    kvdbTable* bare = open_table("b", kVar, KVDB_CREATE_VARIABLE | KVDB_CREATE_NO_NULFLD | KVDB_CREATE_NO_ROWID);
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(bare, nullptr);
    struct Row {
        const char* name;
        bool bare;
        void (*damage)(kvdbTable*);
        int32_t code;
    };
    // hidden: $NULFLD$, $ROWID$, then id, i2, fs, s, ...
    const Row rows[] = {
        {"KV_JSON in the fixed part", false, [](kvdbTable* x) { x->doda[3].ftype = KV_JSON; x->recordFormat = 4; },
         KVDBRET_BADFIXEDTYPE},
        {"a type outside 8..259", false, [](kvdbTable* x) { x->doda[4].ftype = 7; }, KVDBRET_BADMODE},
        {"an unknown type in the variable part", false, [](kvdbTable* x) { x->doda[6].ftype = 200; },
         KVDBRET_BADMODE},
        {"an entry whose field is new since the load", false, [](kvdbTable* x) {
             x->doda[3].fsymb = const_cast<char*>("renamed");
             kvdbFieldGet(x, 1)->changeFlags |= KVDB_FIELD_NEW;
         }, KVDBRET_BADMODE},
        {"the variable part would begin before slot 0", true, [](kvdbTable* x) { x->doda[0].fadr = 1000; },
         KVDBRET_BADMODE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kvdbTable* t = row.bare ? bare : hidden;
        kvdbRecord* r = kvdbRecordAlloc(t);
        std::vector<DODA> saved(t->doda, t->doda + t->dodaCount);
        const uint32_t format = t->recordFormat;
        row.damage(t);
        ++t->layoutStamp;
        EXPECT_EQ(kvdbRecordLayout(r), row.code);
        EXPECT_EQ(session_->lastError, uint32_t(row.code));
        EXPECT_EQ(r->layoutStamp, 0xFFFFFFFFu);   // the next call tries again
        EXPECT_EQ(r->slots, nullptr);
        std::copy(saved.begin(), saved.end(), t->doda);
        t->recordFormat = format;
        kvdbFieldGet(t, 1)->changeFlags &= ~KVDB_FIELD_NEW;
        EXPECT_EQ(kvdbRecordLayout(r), 0);
        kvdbRecordFree(r);
    }
}

TEST_F(RecordLayout, GoldenImagesEqualTheCodecsAndAGrownValueMovesTheFieldsAfterIt)
{
    kvdbTable* t = open_table("g", kVar, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    std::vector<std::string> texts = {"hi", "abc", "xy", "hello", "w", "{}", "z"};
    fill(r, texts);
    const recimage::Layout layout = codec_layout(t);
    std::vector<uint8_t> want = recimage::encode(layout, values(texts));
    const uint8_t* image = kvdbRecordGetBuffer(r);
    ASSERT_EQ(kvdbRecordGetLength(r), int32_t(want.size()));
    // the hidden fields lie before the first user field
    const int32_t from = 16;
    EXPECT_EQ(std::vector<uint8_t>(image + from, image + want.size()),
              std::vector<uint8_t>(want.begin() + from, want.end()));
    const int32_t qAt = kvdbRecordGetFieldOffset(r, 5);
    const int32_t qcAt = kvdbRecordGetFieldOffset(r, 6);

    texts[1] = std::string(200, 'P');   // the 154 grows from 3 to 200 bytes
    ASSERT_EQ(kvdbSlotPutVarString(r, kvdbRecordSlot(r, 4), bytes(texts[1]), 200), 0);
    EXPECT_EQ(r->repackNeeded, 1u);
    want = recimage::encode(layout, values(texts));
    image = kvdbRecordGetBuffer(r);
    ASSERT_EQ(kvdbRecordGetLength(r), int32_t(want.size()));
    EXPECT_EQ(std::vector<uint8_t>(image + from, image + want.size()),
              std::vector<uint8_t>(want.begin() + from, want.end()));
    EXPECT_EQ(kvdbRecordGetFieldOffset(r, 5), qAt + 197);
    EXPECT_EQ(kvdbRecordGetFieldOffset(r, 6), qcAt + 197);
    uint8_t out[16] = {};
    int32_t size = sizeof out;
    EXPECT_EQ(kvdbSlotGetString(kvdbRecordSlot(r, 6), out, &size, true), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "hello");
}

} // namespace

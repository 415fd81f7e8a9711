// Field positions against an independent walk whose padding comes from the
// field type table (each type's alignment at record alignment 8, cut to the
// record's alignment), the segment rule per mode family on a closed and an
// open table, and the look-ups by DODA position and past the fixed part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tabledef_fixture.h"

namespace {

struct TypeRow {
    uint16_t type;
    uint32_t align;     // at record alignment 8
    uint32_t length;    // default length; 0 when the field needs one (or is variable)
    bool variable;
};

const TypeRow kTypes[] = {
    {8, 1, 1, false},    {16, 1, 1, false},   {24, 1, 1, false},   {33, 2, 2, false},
    {41, 2, 2, false},   {51, 4, 4, false},   {59, 4, 4, false},   {67, 4, 4, false},
    {75, 4, 4, false},   {83, 4, 4, false},   {91, 4, 4, false},   {103, 8, 8, false},
    {105, 2, 19, false}, {119, 8, 0, false},  {124, 8, 0, false},  {128, 1, 0, false},
    {143, 8, 8, false},  {144, 1, 0, false},  {146, 1, 0, true},   {152, 1, 0, false},
    {154, 1, 0, true},   {160, 1, 0, false},  {162, 1, 0, true},   {168, 1, 0, false},
    {170, 1, 0, true},   {231, 8, 8, false},  {239, 8, 8, false},  {257, 8, 8, false},
    {258, 4, 8, false},  {259, 1, 8, true},
};

const TypeRow& row_of(uint16_t type)
{
    for (const TypeRow& row : kTypes)
        if (row.type == type)
            return row;
    ADD_FAILURE() << "type " << type;
    return kTypes[0];
}

uint32_t model_pad(uint32_t alignment, uint16_t type, uint32_t offset)
{
    const uint32_t to = std::min(row_of(type).align, alignment);
    return (to - offset % to) % to;
}

struct ModelEntry {
    uint16_t type;
    uint32_t length;
    uint32_t before;   // the running offset when the walk comes to it
    uint32_t at;       // its offset
};

std::vector<ModelEntry> model_walk(const kvdbTable* table)
{
    std::vector<ModelEntry> entries;
    uint32_t offset = 0;
    for (int32_t i = 0; i < table->dodaCount; ++i) {
        const DODA& d = table->doda[i];
        const uint32_t at = offset + model_pad(table->alignment, d.ftype, offset);
        entries.push_back({d.ftype, d.flen, offset, at});
        offset = at + d.flen;
    }
    return entries;
}

uint32_t model_fixed(const std::vector<ModelEntry>& entries)
{
    for (const ModelEntry& e : entries)
        if (row_of(e.type).variable)
            return e.before;
    return entries.empty() ? 0 : entries.back().at + entries.back().length;
}

int rounds()
{
    const char* env = std::getenv("KV_TABLEDEF_ROUNDS");
    return env != nullptr ? std::max(1, std::atoi(env)) : 60;
}

class LayoutWalk : public TableDefTest {};

TEST_F(LayoutWalk, OffsetsAndFixedLengthMatchAnIndependentWalk)
{
    std::mt19937 random(20261218);
    const uint32_t modes[] = {0, 0x40, 0x100, 0x200, 0x400, 0x1000, 0x660};
    for (uint32_t alignment : {1u, 2u, 4u, 8u})
        for (int round = 0; round < rounds(); ++round) {
            SCOPED_TRACE(testing::Message() << "alignment " << alignment << " round " << round);
            TearDown();
            SetUp();
            table_->alignment = alignment;
            table_->createMode = modes[random() % std::size(modes)];
            const int count = int(random() % 24);
            // mostly fixed fields, so that a variable one often comes late
            for (int i = 0; i < count; ++i) {
                const TypeRow& row = kTypes[random() % std::size(kTypes)];
                if (row.variable && random() % 3 != 0) {
                    --i;
                    continue;
                }
                const uint32_t length = row.length != 0 ? row.length : 1 + random() % 40;
                field(("f" + std::to_string(i)).c_str(), row.type, length);
            }
            ASSERT_TRUE(build()) << last_error();
            const std::vector<ModelEntry> entries = model_walk(table_);
            const uint32_t fixed = model_fixed(entries);
            EXPECT_EQ(table_->ifil->dreclen, fixed);
            EXPECT_EQ(kvdbTableFixedLength(table_), fixed);
            const int hidden = int(table_->hiddenFieldCount);
            if (table_->hasRowid != 0) {
                // the $ROWID$ key segment by offset, after $RECBYT$ when present
                const IIDX& rowid = iidx(int32_t(table_->hasRecbytIndex));
                EXPECT_STREQ(rowid.ridxnam, "$ROWID$");
                EXPECT_EQ(rowid.isegarr[0].soffset,
                          int16_t(entries[size_t(table_->rowidFieldNumber)].at));
            }
            for (int open : {0, 1}) {
                table_->isOpen = uint32_t(open);
                table_->fixedLength = fixed;
                for (int32_t i = 0; i < PtrArrayCount(table_->fields); ++i) {
                    const auto* f = static_cast<const kvdbField*>(PtrArrayGet(table_->fields, i));
                    const size_t e = size_t(hidden + i);
                    int32_t expected = int32_t(entries[e].at);
                    if (open == 0 && row_of(f->type).variable && e > 0)
                        expected = -1;
                    for (size_t j = 0; open == 1 && j < e; ++j)
                        if (entries[j].before >= fixed)
                            expected = -1;
                    EXPECT_EQ(kvdbTableFieldOffset(table_, f), expected)
                        << f->name << (open ? " open" : " closed");
                }
            }
            table_->isOpen = 0;
        }
}

struct RuleCase {
    const char* label;
    int open;            // 0 closed, 1 open, 2 open with the rowid file number known
    const char* field;   // null: by offset; "$ROWID$": the marker
    uint32_t mode;
    int32_t code;
    uint16_t offset, length, segmode;
};

// $NULFLD$ 1 at 0, $ROWID$ at 8, a at 16, s (30 bytes) at 20, b after it:
// at 52 by the closed walk; the fixed part ends at 20.
const RuleCase kRules[] = {
    {"by offset", 0, nullptr, 0, 0, 7, 3, 0},
    {"by offset, open", 1, nullptr, 0, 0, 7, 3, 0},
    {"marker", 0, "$ROWID$", 0, 0, 8, 8, 3},
    {"marker, open, rowid file unknown", 1, "$ROWID$", 0, KVDBRET_NOROWIDINDEX, 0, 0, 0},
    {"marker, open", 2, "$ROWID$", 0, 0, 8, 8, 3},
    {"whole field, variable", 0, "s", 12, 0, 3, 28, 12},
    {"whole field, fixed", 0, "a", 13, 0, 2, 4, 13},
    {"whole field, open", 1, "s", 257, 0, 3, 28, 257},
    {"after the fixed part", 0, "s", 4, 0, 0, 28, 4},
    {"after the fixed part, second", 0, "b", 5, 0, 1, 4, 5},
    {"after the fixed part, in it", 0, "a", 0x404, 0, 65535, 4, 0x404},
    {"bit 0x100 kept by the mask", 0, "a", 0x104, 0, 16, 4, 0x104},
    {"after the fixed part, open", 1, "b", 4, 0, 1, 4, 4},
    {"offset mode, fixed", 0, "a", 0, 0, 16, 4, 0},
    {"offset mode, fixed, open", 1, "a", 1, 0, 16, 4, 1},
    {"offset mode, variable field", 0, "s", 0, KVDBRET_NOSEGPOS, 65535, 30, 0},
    {"offset mode, variable field, open", 1, "s", 0, 0, 20, 30, 0},
    {"offset mode, past a variable field", 0, "b", 2, 0, 52, 4, 2},
    {"offset mode, past a variable field, open", 1, "b", 2, KVDBRET_NOSEGPOS, 65535, 4, 2},
};

TEST_F(LayoutWalk, SegmentRuleByModeFamilyOnClosedAndOpenTables)
{
    kvdbField* a = field("a");
    kvdbField* s = field("s", KV_2STRING, 30);
    kvdbField* b = field("b");
    ASSERT_TRUE(build()) << last_error();
    ASSERT_EQ(kvdbTableFixedLength(table_), 20u);
    kvdbIndex* x = index("x");
    for (const RuleCase& c : kRules) {
        SCOPED_TRACE(c.label);
        table_->isOpen = c.open != 0 ? 1 : 0;
        table_->fixedLength = 20;
        table_->rowidFileNumber = c.open == 2 ? 7 : 0;
        kvdbSegment* segment = nullptr;
        const std::string name = c.field != nullptr ? c.field : "";
        if (c.field == nullptr)
            segment = kvdbAddSegmentByOffset(x, 7, 3, c.mode);
        else if (name == "$ROWID$")
            segment = kvdbAddRowidSegment(x);
        else
            segment = kvdbIndexAddFieldSegment(x, name == "a" ? a : name == "s" ? s : b, c.mode, 1);
        ASSERT_NE(segment, nullptr);
        uint16_t out[3] = {};
        EXPECT_EQ(kvdbSegmentIfilValues(table_, segment, out), c.code);
        if (c.code == 0 || c.offset == 65535) {
            EXPECT_EQ(out[0], c.offset);
            EXPECT_EQ(out[1], c.length);
            EXPECT_EQ(out[2], c.segmode);
        }
        ASSERT_EQ(kvdbDeleteSegment(x, 0), 0);
    }
    table_->isOpen = 0;
    uint16_t out[3];
    EXPECT_EQ(kvdbSegmentIfilValues(table_, nullptr, out), KVDBRET_NULLARG);
    // without a layout an offset mode has no place
    kvdbTableFreeDoda(table_);
    kvdbSegment* late = kvdbIndexAddFieldSegment(x, a, 0, 1);
    EXPECT_EQ(kvdbSegmentIfilValues(table_, late, out), KVDBRET_NOSEGPOS);
    EXPECT_EQ(out[0], 65535);
}

TEST_F(LayoutWalk, PositionHelpersAnswerTheirSentinels)
{
    kvdbField* a = field("a");
    kvdbField* text = field("text", KV_PSTRING, 12);
    EXPECT_EQ(kvdbTableFieldOffset(table_, a), -1);   // no layout yet
    EXPECT_EQ(kvdbTableRowidOffset(table_), 0);
    EXPECT_EQ(kvdbTableVarFieldPosition(table_, a), 65535);
    EXPECT_EQ(kvdbTableFixedLength(table_), 0u);
    ASSERT_TRUE(build());
    EXPECT_EQ(kvdbGetDodaPositionByName(table_, "TEXT"), 3);
    EXPECT_EQ(kvdbGetDodaPositionByName(table_, "none"), 65535);
    EXPECT_EQ(kvdbTableVarFieldPosition(table_, a), -1);
    EXPECT_EQ(kvdbTableVarFieldPosition(table_, text), 0);
    EXPECT_EQ(kvdbTableRowidOffset(table_), 8);
    EXPECT_EQ(kvdbTableHasVarFields(table_), 4);
    table_->hasRowid = 0;
    ASSERT_EQ(kvdbTableBuildDoda(table_, 0, 1, 0), 1);
    // no $ROWID$: the total length; 1 + pad 3 + 4 + 12
    EXPECT_EQ(kvdbTableRowidOffset(table_), 20);
    struct Length {
        uint16_t type;
        uint32_t length;
        int32_t data;
    };
    for (const Length& l : {Length{152, 10, 9}, Length{154, 10, 9}, Length{160, 10, 8},
                            Length{162, 30, 28}, Length{168, 10, 6}, Length{170, 10, 6},
                            Length{259, 16, 0}, Length{168, 3, 0}, Length{144, 10, 10}}) {
        kvdbField f{};
        f.type = l.type;
        f.length = l.length;
        EXPECT_EQ(kvdbFieldDataLength(&f), l.data) << l.type << " of " << l.length;
    }
}

// $NULFLD$, $ROWID$, a, s, b, text: user field n is DODA entry n + 2.
TEST_F(LayoutWalk, DodaPositionsAndTheFieldsPastTheFixedPart)
{
    field("a");
    field("s", KV_2STRING, 30);
    field("b", KV_INT2, 2);
    field("text", KV_PSTRING, 12);
    uint32_t type = 0;
    EXPECT_EQ(kvdbGetTableDodaPosition(table_, 0, &type), -1);   // no layout yet
    ASSERT_TRUE(build());
    struct Position {
        int32_t number;
        int32_t at;
        uint32_t type;
    };
    for (const Position& p : {Position{0, 2, KV_INT4}, Position{1, 3, KV_2STRING},
                              Position{3, 5, KV_PSTRING}, Position{4, -1, 0},
                              Position{-1, -1, 0}}) {
        type = 0;
        EXPECT_EQ(kvdbGetTableDodaPosition(table_, p.number, &type), p.at) << p.number;
        EXPECT_EQ(type, p.type) << p.number;
    }
    EXPECT_EQ(kvdbGetTableDodaPosition(table_, 2, nullptr), 4);
    EXPECT_EQ(kvdbGetTableDodaPosition(session_, 0, &type), -1);
    EXPECT_EQ(kvdbGetTableDodaPosition(nullptr, 0, &type), -1);

    // addresses as a layout read from a data file gives them
    const uint64_t addresses[] = {0, 8, 16, 20, 52, 54};
    for (int i = 0; i < 6; ++i)
        table_->doda[i].fadr = addresses[i];
    struct Past {
        uint32_t fixed;
        uint16_t n;
        const char* name;   // null: none
    };
    for (const Past& p : {Past{20, 0, "s"}, Past{20, 1, "b"}, Past{20, 2, "text"},
                          Past{20, 3, nullptr}, Past{0, 0, "a"}, Past{55, 0, nullptr}}) {
        table_->fixedLength = p.fixed;
        const kvdbField* f = kvdbTableGetVarFieldByNbr(table_, &p.n);
        EXPECT_STREQ(f != nullptr ? f->name : nullptr, p.name) << p.fixed << " " << p.n;
    }
    EXPECT_EQ(kvdbTableGetVarFieldByNbr(table_, nullptr), nullptr);
    kvdbTableFreeDoda(table_);
    const uint16_t zero = 0;
    EXPECT_EQ(kvdbTableGetVarFieldByNbr(table_, &zero), nullptr);
}

TEST_F(LayoutWalk, LengthPrefixWidthsAndZeroOrFour)
{
    for (const auto& [type, width] : std::vector<std::pair<uint16_t, int32_t>>{
             {146, 1}, {154, 1}, {162, 2}, {170, 4}, {259, 4}, {152, 0}, {160, 0}, {168, 0},
             {144, 0}, {51, 0}}) {
        kvdbField f{};
        f.type = type;
        EXPECT_EQ(kvdbFieldLengthPrefixSize(&f), width) << type;
    }
    EXPECT_EQ(kvdbFieldLengthPrefixSize(nullptr), 0);
    for (int16_t v : {-4, 0, 1, 3, 4, 5, 8, 400})
        EXPECT_EQ(kvdbIsZeroOrFour(v), v == 0 || v == 4 ? 1 : 0) << v;
}

} // namespace

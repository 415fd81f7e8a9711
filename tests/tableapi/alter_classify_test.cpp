// Which steps an edit of an open table asks for: one row per kind of edit,
// on tables made with the table interface's own create; the compatible-
// type table over every pair of types; and the alter need, which asks the
// same question without marking anything.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "alter_fixture.h"

namespace {

using alterfix::AlterTest;

struct EditRow {
    const char* what;
    uint32_t createMode;
    std::function<void(kvdbTable*)> edit;
    uint32_t steps;
};

class AlterClassify : public AlterTest {};

TEST_F(AlterClassify, EachEditAsksForItsSteps)
{
    const EditRow rows[] = {
        {"nothing", 0, [](kvdbTable*) {}, 0},
        {"rename only", 0, [](kvdbTable* t) { kvdbFieldRename(field(t, "qty"), "count"); }, 0x1},
        {"KV_INT4 to KV_MONEY", 0, [](kvdbTable* t) { kvdbFieldSetType(field(t, "qty"), KV_MONEY); }, 0x1},
        {"KV_MONEY to KV_INT4", 0, [](kvdbTable* t) { kvdbFieldSetType(field(t, "price"), KV_INT4); }, 0x10},
        {"KV_MONEY to KV_INT4, create mode 0x10000", KVDB_CREATE_ROWID_BY_FIELD,
         [](kvdbTable* t) { kvdbFieldSetType(field(t, "price"), KV_INT4); }, 0x200},
        // a 4-byte float is no 8-byte double, whatever the type table pairs
        {"KV_INT4 to KV_DFLOAT", 0, [](kvdbTable* t) { kvdbFieldSetType(field(t, "qty"), KV_DFLOAT); }, 0x10},
        {"renamed and retyped incompatibly", 0,
         [](kvdbTable* t) {
             kvdbFieldRename(field(t, "price"), "cost");
             kvdbFieldSetType(field(t, "cost"), KV_INT4);
         },
         0x11},
        {"lengthened KV_STRING with a segment on it", 0,
         [](kvdbTable* t) { kvdbFieldSetLength(field(t, "label"), 64); }, 0x9},
        {"shortened KV_STRING", 0, [](kvdbTable* t) { kvdbFieldSetLength(field(t, "label"), 16); }, 0x10},
        {"field added", 0, [](kvdbTable* t) { kvdbAddField(t, "note", KV_INT2, 2); }, 0x10},
        {"field added, create mode 0x10000", KVDB_CREATE_ROWID_BY_FIELD,
         [](kvdbTable* t) { kvdbAddField(t, "note", KV_INT2, 2); }, 0x200},
        {"field deleted", 0, [](kvdbTable* t) { kvdbDeleteFieldByName(t, "price"); }, 0x10},
        {"attributes", 0, [](kvdbTable* t) { kvdbFieldSetPrecision(field(t, "price"), 7); }, 0x2},
        {"lone-file index deleted", 0, [](kvdbTable* t) { kvdbDeleteIndex(t, 2); }, 0x4},
        {"shared index deleted", 0, [](kvdbTable* t) { kvdbDeleteIndex(t, 1); }, 0x8},
        {"index added without a file of its own", 0,
         [](kvdbTable* t) { kvdbAddSegment(kvdbAddIndex(t, "byprice", 0, 1, 0), field(t, "price"), 8); }, 0xC},
        {"index added with a file of its own", 0,
         [](kvdbTable* t) {
             kvdbIndex* x = kvdbAddIndex(t, "byprice", 0, 1, 0);
             kvdbAddSegment(x, field(t, "price"), 8);
             kvdbIndexSetFileName(x, nullptr, "byprice");
         },
         0x404},
        {"duplicates changed", 0, [](kvdbTable* t) { kvdbIndexSetDuplicates(kvdbIndexGet(t, 1), 0); }, 0x8},
        {"distinct-key statistics", 0,
         [](kvdbTable* t) { kvdbIndexSetDistinctStats(kvdbIndexGet(t, 2), 1); }, 0x20},
    };
    int n = 0;
    for (const EditRow& row : rows) {
        const std::string name = "s" + std::to_string(n++);
        kvdbTable* t = stock(session_, name.c_str(), row.createMode, 3);
        row.edit(t);
        const uint32_t need = kvdbGetTableAlterNeed(t);
        uint32_t noSegments = 7;
        uint32_t steps = kvdbTableClassifyFieldChanges(t);
        if ((steps & 0x10) == 0)
            steps |= kvdbTableClassifyIndexChanges(t, &noSegments);
        EXPECT_EQ(steps, row.steps) << row.what;
        // the need ORs both answers even where the alter asks no more
        // than the fields once they want the copy
        if ((steps & 0x10) == 0) {
            EXPECT_EQ(need, steps) << row.what;
            EXPECT_EQ(noSegments, 0u) << row.what;
        } else {
            EXPECT_EQ(need & 0x10u, 0x10u) << row.what;
        }
    }
}

// A table with neither hidden nor user indexes always asks for the index
// step; an index without segments is flagged.
TEST_F(AlterClassify, TablesWithoutIndexesAndIndexesWithoutSegments)
{
    kvdbTable* bare = table(session_);
    kvdbAddField(bare, "v", KV_INT4, 4);
    ASSERT_EQ(kvdbCreateTable(bare, "bare", KVDB_CREATE_NO_RECBYT | KVDB_CREATE_NO_ROWID), 0)
        << kvdbGetError(bare);
    ASSERT_EQ(kvdbOpenTable(bare, "bare", 0), 0);
    uint32_t noSegments = 0;
    EXPECT_EQ(kvdbTableClassifyIndexChanges(bare, &noSegments), 0x8u);
    EXPECT_EQ(noSegments, 0u);

    kvdbTable* t = stock(session_, "segs", 0, 1);
    kvdbAddIndex(t, "empty", 0, 0, 0);
    EXPECT_EQ(kvdbTableClassifyIndexChanges(t, &noSegments) & 0x8u, 0x8u);
    EXPECT_EQ(noSegments, 1u);
}

// The question changes nothing: the segment of a lengthened field stays
// unmarked and a deleted partition index stays named until the alter
// itself classifies.
TEST_F(AlterClassify, TheNeedMarksNothing)
{
    kvdbTable* t = stock(session_, "need", 0, 1);
    EXPECT_EQ(kvdbGetTableAlterNeed(nullptr), 0u);
    kvdbFieldSetLength(field(t, "label"), 64);
    kvdbSegment* segment = kvdbIndexGetSegment(kvdbIndexGet(t, 1), 0);
    ASSERT_NE(segment, nullptr);
    const uint32_t before = segment->changeFlags;
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0x9u);
    EXPECT_EQ(segment->changeFlags, before);
    EXPECT_EQ(kvdbTableClassifyFieldChanges(t), 0x1u);
    EXPECT_EQ(segment->changeFlags & 0x20u, 0x20u);
}

// Every pair of types against the rows of the compatible-type table.
TEST(AlterTypes, CompatibleTypesOverEveryPair)
{
    const std::set<uint32_t> oneByte = {8, 16, 24}, twoBytes = {33, 41},
                             fourBytes = {51, 59, 75, 83, 258}, time = {51, 59, 75, 83},
                             timeMs = {51, 59, 75, 258}, eightBytes = {91, 103, 124, 257};
    const std::map<uint32_t, std::set<uint32_t>> accepted = {
        {8, oneByte},     {16, oneByte},    {24, oneByte},      {33, twoBytes},     {41, twoBytes},
        {51, fourBytes},  {59, fourBytes},  {67, fourBytes},    {75, fourBytes},    {83, time},
        {103, eightBytes}, {124, eightBytes}, {257, eightBytes}, {258, timeMs},
    };
    const uint32_t types[] = {8,   16,  24,  33,  41,  51,  59,  67,  75,  83,  91,  103, 105, 119, 124,
                              128, 143, 144, 146, 152, 154, 160, 162, 168, 170, 231, 239, 257, 258, 259};
    for (uint32_t to : types)
        for (uint32_t from : types) {
            const auto row = accepted.find(to);
            const int32_t expected = row != accepted.end() && row->second.count(from) != 0 ? 1 : 0;
            EXPECT_EQ(kvdbAlterTypesCompatible(to, from), expected) << from << " -> " << to;
        }
}

} // namespace

// Index and segment objects: key lengths with the duplicate suffix, the
// name and key-type checks, segment modes, moves and deletes of new and
// stored segments, the field links, JSON segments and their images, and
// the segment's field found through the table's DODA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "definition_fixture.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"

namespace {

using IndexObjects = DefinitionTest;

uint32_t word_at(const uint8_t* image, int at)
{
    uint32_t v = 0;
    std::memcpy(&v, image + at, 4);
    return v;
}

TEST_F(IndexObjects, KeyLengthWithTheDuplicateSuffix)
{
    kvdbField* a = field("a");
    kvdbField* b = field("b");
    struct Row {
        uint32_t createMode;
        uint32_t open;
        int32_t withDuplicates;
    };
    const Row rows[] = {{0, 0, 12}, {0, 1, 12}, {0x100, 0, 16}, {0x100, 1, 16}};
    int n = 0;
    for (const Row& row : rows) {
        table_->createMode = row.createMode;
        table_->isOpen = row.open;
        kvdbIndex* index = kvdbAddIndex(table_, ("k" + std::to_string(n++)).c_str(), 0, 1, 0);
        ASSERT_NE(index, nullptr);
        ASSERT_NE(kvdbAddSegment(index, a, 2), nullptr);
        ASSERT_NE(kvdbAddSegment(index, b, 2), nullptr);
        EXPECT_EQ(kvdbIndexGetKeyLength(index), row.withDuplicates) << row.createMode;
        EXPECT_EQ(kvdbIndexSetDuplicates(index, 0), 0);
        EXPECT_EQ(kvdbIndexGetKeyLength(index), 8);
        EXPECT_EQ(kvdbIndexGetChangeFlags(index), KVDB_INDEX_NEW | KVDB_INDEX_DUPLICATES);
        EXPECT_EQ(kvdbIndexSetDuplicates(index, 1), 0);
        EXPECT_EQ(kvdbIndexGetKeyLength(index), row.withDuplicates);
    }
    table_->isOpen = 0;
}

TEST_F(IndexObjects, CreateModeMovesTheSuffixOfEveryDuplicateIndex)
{
    kvdbField* a = field("a");
    kvdbIndex* dup = kvdbAddIndex(table_, "dup", 0, 1, 0);
    kvdbIndex* unique = kvdbAddIndex(table_, "unique", 0, 0, 0);
    kvdbAddSegment(dup, a, 2);
    kvdbAddSegment(unique, a, 2);
    EXPECT_EQ(kvdbSetTableCreateMode(table_, 0x101), 0);
    EXPECT_EQ(kvdbIndexGetKeyLength(dup), 12);
    EXPECT_EQ(kvdbIndexGetKeyLength(unique), 4);
    EXPECT_EQ(kvdbSetTableCreateMode(table_, 0x103), 0);
    EXPECT_EQ(kvdbIndexGetKeyLength(dup), 12);
    EXPECT_EQ(kvdbSetTableCreateMode(table_, 0), 0);
    EXPECT_EQ(kvdbIndexGetKeyLength(dup), 8);
    table_->isOpen = 1;
    table_->openMode = 0x20;
    EXPECT_EQ(kvdbSetTableCreateMode(table_, 0x100), KVDBRET_READONLY);
    EXPECT_EQ(table_->createMode, 0u);
    table_->isOpen = 0;
}

TEST_F(IndexObjects, NamesAndKeyTypes)
{
    struct Row {
        const char* name;
        int32_t code;
    };
    ASSERT_NE(kvdbAddIndex(table_, "byName", 0, 0, 0), nullptr);
    const Row rows[] = {{nullptr, 4053}, {"", 4053}, {"$ROWID$", 4136}, {"$recbyt$", 4136},
                        {"BYNAME", 4051}};
    for (const Row& row : rows) {
        clear_error();
        EXPECT_EQ(kvdbAddIndex(table_, row.name, 0, 0, 0), nullptr);
        EXPECT_EQ(last_error(), uint32_t(row.code)) << (row.name ? row.name : "null");
    }
    EXPECT_EQ(PtrArrayCount(table_->indexes), 1);
    kvdbIndex* index = kvdbIndexGet(table_, 0);
    EXPECT_EQ(kvdbIndexSetKeyType(index, 0x1), KVDBRET_BADCODE);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADCODE));
    EXPECT_EQ(kvdbIndexGetKeyType(index), 0u);
    EXPECT_EQ(kvdbIndexSetKeyType(index, 0x100EC), 0);
    EXPECT_EQ(kvdbIndexGetChangeFlags(index), KVDB_INDEX_NEW | KVDB_INDEX_KEYTYPE);
    EXPECT_EQ(kvdbIndexGetKeyType(table_), 0x7FFFFFFFu);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTINDEX));
    EXPECT_EQ(kvdbIndexFindByName(table_, "byname"), 0);
    EXPECT_EQ(kvdbIndexFindByName(table_, "none"), -1);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOINDEX));
    ASSERT_NE(kvdbAddIndex(table_, "second", 0, 0, 0), nullptr);
    EXPECT_EQ(kvdbIndexSetName(index, "Second"), KVDBRET_DUPINDEX);
    EXPECT_EQ(kvdbIndexSetName(index, ""), KVDBRET_BADARG);
    EXPECT_EQ(kvdbIndexSetName(index, "renamed"), 0);
    EXPECT_STREQ(kvdbIndexGetName(index), "renamed");
    EXPECT_NE(kvdbIndexGetChangeFlags(index) & KVDB_INDEX_NAME, 0u);
}

TEST_F(IndexObjects, HiddenIndexesCannotBeDeleted)
{
    // only the definition loader makes these; kvdbIndexNew does not check the name
    ASSERT_NE(kvdbIndexNew(table_, "$RECBYT$", 0, 0, 0), nullptr);
    ASSERT_NE(kvdbIndexNew(table_, "$rowid$", 0, 0, 0), nullptr);
    kvdbIndex* stored_index = stored(kvdbAddIndex(table_, "s", 0, 0, 0));
    EXPECT_EQ(kvdbDeleteIndex(table_, 0), KVDBRET_HIDDENRECBYT);
    EXPECT_EQ(kvdbDeleteIndex(table_, 1), KVDBRET_HIDDENROWID);
    EXPECT_EQ(kvdbDeleteIndex(table_, 3), KVDBRET_BADPOS);
    EXPECT_EQ(kvdbDeleteIndex(table_, 2), 0);
    EXPECT_EQ(kvdbIndexGetChangeFlags(stored_index), KVDB_INDEX_DELETED);
    EXPECT_EQ(PtrArrayCount(table_->indexes), 3);
}

TEST_F(IndexObjects, ADeletedNewIndexTakesThePartitionDesignationWithIt)
{
    kvdbIndex* kept = kvdbAddIndex(table_, "kept", 0, 0, 0);
    kvdbIndex* gone = kvdbAddIndex(table_, "gone", 0, 0, 0);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(gone, nullptr);
    table_->partitionIndex = kept;
    table_->partitionBits = 12;
    EXPECT_EQ(kvdbDeleteIndex(table_, 1), 0);
    EXPECT_EQ(table_->partitionIndex, kept);
    EXPECT_EQ(table_->partitionBits, 12);
    table_->partitionIndex = kvdbAddIndex(table_, "again", 0, 0, 0);
    EXPECT_EQ(kvdbDeleteIndex(table_, 1), 0);
    EXPECT_EQ(table_->partitionIndex, nullptr);
    EXPECT_EQ(table_->partitionBits, -1);
}

TEST_F(IndexObjects, SegmentModeRules)
{
    struct Row {
        uint32_t mode, type, length;
        int32_t flag, code;
    };
    const Row rows[] = {
        {3, 128, 6, 0, 4047}, {3, 128, 8, 0, 0}, {13, 146, 10, 0, 4047}, {13, 146, 10, 1, 0},
        {1, 51, 4, 0, 0},     {1, 146, 4, 0, 4047}, {3, 67, 4, 0, 4047},  {3, 128, 4, 0, 0},
        {8, 143, 8, 0, 0},    {8, 24, 1, 0, 4047}, {9, 103, 8, 0, 0},    {9, 51, 4, 0, 4047},
        {0x201, 51, 4, 0, 0}, {0x209, 51, 4, 0, 4047}, {0x101, 51, 4, 0, 4047}, {0x10C, 51, 4, 0, 0}, {2, 146, 4, 0, 0}, {257, 146, 4, 0, 4047},
        {12, 146, 4, 1, 0},   {0x40C, 51, 4, 0, 4047}};
    for (const Row& row : rows)
        EXPECT_EQ(kvdbSegModeCheck(row.mode, row.type, row.length, row.flag), row.code)
            << row.mode << " " << row.type << " " << row.length << " " << row.flag;
    for (uint32_t plain : {0u, 2u, 5u, 8u, 11u, 256u, 0x402u})
        EXPECT_EQ(kvdbSegModeIsPlain(plain), 1) << plain;
    for (uint32_t other : {6u, 7u, 12u, 15u, 65535u})
        EXPECT_EQ(kvdbSegModeIsPlain(other), 0) << other;
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    kvdbField* money = field("m", KV_MONEY);
    clear_error();
    EXPECT_EQ(kvdbAddSegment(index, money, 1), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADSEGMODE));
    EXPECT_EQ(kvdbIndexGetSegmentCount(index), 0);
    EXPECT_EQ(money->segments, nullptr);
    table_->internalCreate = 1;   // alter's copy builds what the stored file holds
    EXPECT_NE(kvdbAddSegment(index, money, 1), nullptr);
    table_->internalCreate = 0;
}

TEST_F(IndexObjects, InsertAtTheCountIsRefusedWhereAMoveSucceeds)
{
    kvdbField* a = field("a");
    kvdbField* b = field("b", KV_INT8, 8);
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    kvdbSegment* first = kvdbAddSegment(index, a, 2);
    kvdbAddSegment(index, b, 2);
    clear_error();
    EXPECT_EQ(kvdbInsertSegment(index, 2, a, 2), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADPOS));
    EXPECT_EQ(kvdbInsertSegmentByOffset(index, 2, 0, 4, 2), nullptr);
    EXPECT_EQ(kvdbInsertSegmentByOffset(index, 0, 0, 4, 12), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADSEGMODE));
    EXPECT_EQ(kvdbSegmentMove(first, 2), 0);
    uint32_t number = 9;
    EXPECT_EQ(kvdbSegmentGetNbr(first, &number), 0);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(kvdbSegmentGetChangeFlags(first), KVDB_SEGMENT_NEW | KVDB_SEGMENT_MOVED);
    EXPECT_EQ(kvdbSegmentMove(first, 3), KVDBRET_BADPOS);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 12);
    kvdbSegment* inserted = kvdbInsertSegment(index, 0, b, 2);
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(kvdbIndexGetSegment(index, 0), inserted);
    EXPECT_EQ(PtrArrayCount(b->segments), 2);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 20);
}

TEST_F(IndexObjects, MovingAStoredSegmentLeavesItMarkedBehindACopy)
{
    kvdbField* a = field("a");
    kvdbField* b = field("b");
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    kvdbSegment* sa = stored(kvdbAddSegment(index, a, 2));
    stored(kvdbAddSegment(index, b, 2));
    ASSERT_EQ(kvdbSegmentMove(sa, 2), 0);
    EXPECT_EQ(kvdbIndexGetSegmentCount(index), 3);
    EXPECT_EQ(kvdbSegmentGetChangeFlags(sa), KVDB_SEGMENT_DELETED);
    kvdbSegment* copy = kvdbIndexGetSegment(index, 2);
    EXPECT_EQ(kvdbSegmentGetChangeFlags(copy), KVDB_SEGMENT_NEW | KVDB_SEGMENT_MOVED);
    EXPECT_EQ(kvdbSegmentGetField(copy), a);
    ASSERT_EQ(PtrArrayCount(a->segments), 1);
    EXPECT_EQ(PtrArrayGet(a->segments, 0), copy);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 8);
    EXPECT_EQ(kvdbSegmentMove(sa, 0), 0);   // where it stands: nothing to do
    EXPECT_EQ(kvdbSegmentMove(sa, 1), KVDBRET_SEGDELETED);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_SEGDELETED));
}

TEST_F(IndexObjects, AStoredSegmentIsDeletedOnce)
{
    kvdbField* a = field("a");
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 1, 0);
    stored(kvdbAddSegment(index, a, 2));
    stored(kvdbAddSegmentByOffset(index, 10, 6, 2));
    stored(kvdbAddRowidSegment(index));
    ASSERT_EQ(kvdbIndexGetKeyLength(index), 4 + 4 + 6 + 8);
    for (int32_t n = 0; n < 3; ++n) {
        const int32_t before = kvdbIndexGetKeyLength(index);
        EXPECT_EQ(kvdbDeleteSegment(index, n), 0) << n;
        EXPECT_LT(kvdbIndexGetKeyLength(index), before);
        EXPECT_EQ(kvdbDeleteSegment(index, n), KVDBRET_SEGDELETED) << n;
        EXPECT_EQ(kvdbSegmentDelete(kvdbIndexGetSegment(index, n)), KVDBRET_SEGDELETED) << n;
        EXPECT_EQ(last_error(), uint32_t(KVDBRET_SEGDELETED));
    }
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 4);
    EXPECT_EQ(kvdbIndexGetSegmentCount(index), 3);
    EXPECT_EQ(a->segments, nullptr);
}

TEST_F(IndexObjects, TheRowidSegmentCountsEightBytes)
{
    kvdbField* a = field("a");
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 1, 0);
    kvdbSegment* rowid = kvdbAddRowidSegment(index);
    ASSERT_NE(rowid, nullptr);
    EXPECT_EQ(kvdbSegmentGetLength(rowid), -1);
    EXPECT_EQ(kvdbSegmentGetMode(rowid), 65535u);
    EXPECT_EQ(kvdbSegmentGetField(rowid), nullptr);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 12);
    EXPECT_EQ(kvdbSegmentSetField(rowid, a), 0);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 8);
    EXPECT_EQ(kvdbDeleteSegment(index, 0), 0);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 4);
    ASSERT_NE(kvdbAddRowidSegment(index), nullptr);
    EXPECT_EQ(kvdbDeleteSegment(index, 0), 0);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 4);
}

TEST_F(IndexObjects, DeletingAStoredFieldMarksItsSegments)
{
    kvdbField* a = stored(field("a"));
    kvdbIndex* one = kvdbAddIndex(table_, "one", 0, 0, 0);
    kvdbIndex* two = kvdbAddIndex(table_, "two", 0, 0, 0);
    kvdbSegment* s1 = stored(kvdbAddSegment(one, a, 2));
    kvdbSegment* s2 = stored(kvdbAddSegment(two, a, 2));
    EXPECT_EQ(kvdbDeleteFieldByName(table_, "a"), 0);
    EXPECT_EQ(kvdbFieldGetChangeFlags(a), KVDB_FIELD_DELETED);
    EXPECT_EQ(kvdbSegmentGetChangeFlags(s1), KVDB_SEGMENT_DELETED);
    EXPECT_EQ(kvdbSegmentGetChangeFlags(s2), KVDB_SEGMENT_DELETED);
    EXPECT_EQ(kvdbIndexGetKeyLength(one), 0);
    EXPECT_EQ(a->segments, nullptr);
}

TEST_F(IndexObjects, NoSegmentKeepsAFreedField)
{
    kvdbField* old_field = stored(field("old"));
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    kvdbSegment* segment = stored(kvdbAddSegment(index, old_field, 2));
    kvdbField* fresh = field("fresh", KV_INT8, 8);
    ASSERT_EQ(kvdbSegmentSetField(segment, fresh), 0);
    EXPECT_EQ(kvdbSegmentGetChangeFlags(segment), KVDB_SEGMENT_FIELD);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 8);
    ASSERT_EQ(kvdbDeleteFieldByName(table_, "fresh"), 0);   // new: freed
    EXPECT_EQ(PtrArrayCount(table_->fields), 1);
    EXPECT_EQ(kvdbSegmentGetField(segment), nullptr);
    EXPECT_EQ(kvdbSegmentGetFieldName(segment), nullptr);
    EXPECT_EQ(kvdbSegmentFindField(segment), nullptr);
    EXPECT_EQ(kvdbSegmentSetField(segment, old_field), KVDBRET_SEGDELETED);
    // a new index deleted with its segments leaves no segment in a field's list
    kvdbIndex* temp = kvdbAddIndex(table_, "temp", 0, 0, 0);
    kvdbAddSegment(temp, old_field, 2);
    ASSERT_EQ(kvdbDeleteIndex(table_, 1), 0);
    EXPECT_EQ(old_field->segments, nullptr);
}

TEST_F(IndexObjects, JsonSegments)
{
    kvdbField* json = field("doc", KV_JSON, 100);
    kvdbField* number = field("n");
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    clear_error();
    EXPECT_EQ(kvdbAddSegment(index, json, 12), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTSUPPORTED));
    EXPECT_EQ(kvdbInsertSegment(index, 0, json, 12), nullptr);
    EXPECT_EQ(kvdbAddJsonSegment(index, number, "$.a", 51, 4), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTSUPPORTED));
    kvdbSegment* segment = kvdbAddJsonSegment(index, json, "$.customer.name", 146, 40);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 40);
    EXPECT_EQ(kvdbSegmentGetLength(segment), 40);
    EXPECT_EQ(kvdbSegmentGetMode(segment), 12u);
    EXPECT_EQ(kvdbSegmentSetMode(segment, 13), KVDBRET_NOTSUPPORTED);
    uint8_t image[64];
    ASSERT_EQ(kvdbSegmentGetKsegDef(segment, image), 0);
    uint8_t expected[64] = {};
    const uint32_t words[] = {0, 0, 40, 3, 1, 146, 0, 0};
    std::memcpy(expected, words, sizeof words);
    EXPECT_EQ(std::memcmp(image, expected, 64), 0);
    const char* path = nullptr;
    uint32_t type = 0, length = 0;
    ASSERT_EQ(kvdbSegmentGetJsonDef(segment, &path, &type, &length), 0);
    EXPECT_STREQ(path, "$.customer.name");
    EXPECT_EQ(type, 146u);
    EXPECT_EQ(length, 40u);
    uint8_t* block = kvdbSegmentKsegBlock(segment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, expected, 32), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 32), "$.customer.name");
    kvdbFree(block);
    // moved onto another JSON field with another path
    kvdbField* other = field("doc2", KV_JSON, 100);
    ASSERT_EQ(kvdbSegmentSetJsonField(segment, other, "$.id", 51, 4), 0);
    EXPECT_EQ(kvdbIndexGetKeyLength(index), 4);
    EXPECT_EQ(json->segments, nullptr);
    EXPECT_EQ(PtrArrayCount(other->segments), 1);
    EXPECT_EQ(kvdbSegmentSetField(segment, other), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(kvdbSegmentSetJsonField(segment, number, "$.x", 51, 4), KVDBRET_NOTSUPPORTED);
}

TEST_F(IndexObjects, KsegDefaultsImage)
{
    uint8_t image[64];
    std::memset(image, 0xAA, sizeof image);
    ASSERT_EQ(kvdbKsegDefaults(image), 0);
    uint8_t expected[64] = {};
    const uint32_t words[] = {0, 0, 0xFFFFFFFEu, 1, 1, 160, 0, 0};
    std::memcpy(expected, words, sizeof words);
    std::memcpy(expected + 32, "en_US", 6);
    EXPECT_EQ(std::memcmp(image, expected, 64), 0);
    EXPECT_EQ(word_at(image, 8), 0xFFFFFFFEu);
    EXPECT_EQ(kvdbKsegDefaults(nullptr), KVDBRET_NULLARG);
    // a definition set by the caller is kept as given
    kvdbField* a = field("a");
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    kvdbSegment* segment = kvdbAddSegment(index, a, 2);
    uint8_t out[64];
    EXPECT_EQ(kvdbSegmentGetKsegDef(segment, out), KVDBRET_NOTINLIST);
    ASSERT_EQ(kvdbSegmentSetKsegDef(segment, image), 0);
    ASSERT_EQ(kvdbSegmentGetKsegDef(segment, out), 0);
    EXPECT_EQ(std::memcmp(out, expected, 64), 0);
    EXPECT_EQ(segment->defChanged, 1u);
    // a new field drops it
    kvdbField* b = field("b");
    ASSERT_EQ(kvdbSegmentSetField(segment, b), 0);
    EXPECT_EQ(kvdbSegmentHasKsegDef(segment), 0);
}

TEST_F(IndexObjects, SegmentFieldFoundThroughTheDoda)
{
    kvdbField* id = field("id");
    field("code", KV_INT8, 8);
    kvdbField* name = field("name", KV_STRING, 30);
    kvdbField* note = field("note", KV_STRING, 30);
    DODA doda[4] = {};
    char n0[] = "id", n1[] = "code", n2[] = "name", n3[] = "note";
    doda[0] = {n0, 0, KV_INT4, 4, 0, {}};
    doda[1] = {n1, 8, KV_INT8, 8, 0, {}};
    doda[2] = {n2, 16, KV_STRING, 30, 0, {}};
    doda[3] = {n3, 46, KV_STRING, 30, 0, {}};
    table_->doda = doda;
    table_->dodaCount = 4;
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    struct Row {
        uint32_t offset;
        int32_t length;
        uint32_t mode;
        kvdbField* expected;
    };
    const Row rows[] = {
        {3, 30, 12, nullptr}, // replaced below: a variable-field mode names the DODA position
        {0, 4, 2, id},         {0, 8, 2, nullptr},    {8, 8, 0x102, nullptr},
        {1, 10, 4, note},      {0, 10, 5, name},      {2, 10, 0x104, nullptr},
    };
    for (const Row& row : rows) {
        kvdbSegment* segment = kvdbAddSegmentByOffset(index, row.offset, row.length, row.mode);
        ASSERT_NE(segment, nullptr);
        kvdbField* expected = row.expected;
        if (&row == &rows[0])
            expected = note;
        if (&row == &rows[3])
            expected = kvdbFieldGetByName(table_, "code");
        EXPECT_EQ(kvdbSegmentFindField(segment), expected) << row.offset << " " << row.mode;
    }
    table_->doda = nullptr;
    table_->dodaCount = 0;
}

TEST_F(IndexObjects, IndexFileNames)
{
    kvdbIndex* index = kvdbAddIndex(table_, "i", 0, 0, 0);
    EXPECT_EQ(kvdbIndexSetFileName(index, nullptr, nullptr), 0);
    EXPECT_EQ(kvdbIndexGetChangeFlags(index), KVDB_INDEX_NEW);
    EXPECT_EQ(kvdbIndexSetFileName(index, "/data", "orders"), 0);
    EXPECT_STREQ(kvdbIndexGetFileName(index), "/data/orders.idx");
    EXPECT_EQ(kvdbIndexGetChangeFlags(index), KVDB_INDEX_NEW | KVDB_INDEX_FILENAME);
    kvdbFree(table_->indexExtension);
    table_->indexExtension = kvdbStrDup(".ix2");
    kvdbFree(table_->path);
    table_->path = kvdbStrDup("/srv/");
    EXPECT_EQ(kvdbIndexSetFileName(index, nullptr, "x"), 0);
    EXPECT_STREQ(kvdbIndexGetFileName(index), "/srv/x.ix2");
    char* name = kvdbIndexDefaultFileName(table_, "host.dat!", nullptr);
    EXPECT_STREQ(name, "host.dat!table.ix2");
    kvdbFree(name);
    stored(index);
    EXPECT_EQ(kvdbIndexSetFileName(index, nullptr, nullptr), 0);
    EXPECT_EQ(kvdbIndexGetFileName(index), nullptr);
    EXPECT_EQ(kvdbIndexGetChangeFlags(index), KVDB_INDEX_FILENAME);
    const std::string longName(400, 'n');
    EXPECT_EQ(kvdbIndexSetFileName(index, "/d", longName.c_str()), KVDBRET_NAMELONG);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NAMELONG));
}

TEST_F(IndexObjects, LookupsAndTheirCodes)
{
    kvdbIndex* a = kvdbAddIndex(table_, "a", 0, 0, 0);
    kvdbIndex* b = kvdbAddIndex(table_, "b", 0, 0, 0);
    EXPECT_EQ(kvdbIndexGet(table_, 1), b);
    EXPECT_EQ(kvdbIndexGet(table_, 2), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADPOS));
    table_->partitionIndex = b;
    EXPECT_EQ(kvdbIndexGet(table_, 10003), b);
    EXPECT_EQ(kvdbIndexGetEx(table_, 10000, 1), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOINDEX));
    EXPECT_EQ(kvdbIndexGetEx(table_, 10000, 0), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADPOS));
    EXPECT_EQ(kvdbIndexGetByName(table_, "A"), a);
    uint32_t number = 0;
    EXPECT_EQ(kvdbIndexGetNbr(b, &number), 0);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(kvdbIndexGetNbr(b, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbIndexGetByUid(table_, 7), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOINDEX));
    EXPECT_EQ(kvdbIndexGetFileNumber(a), -1);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTACTIVE));
    EXPECT_EQ(kvdbIndexGetStoredKeyType(a), 65535u);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADMODE));
    IIDX entry{};
    entry.ikeytyp = int16_t(0x8004);
    a->definitionEntry = &entry;
    EXPECT_EQ(kvdbIndexGetStoredKeyType(a), 0x8004u);
    EXPECT_EQ(last_error(), 0u);
    a->definitionEntry = nullptr;
    EXPECT_EQ(kvdbIndexConditionText(a), nullptr);   // new: none, cached
    EXPECT_EQ(a->conditionState, 0);
    EXPECT_EQ(kvdbIndexFileModeFlag(a), 0);
    EXPECT_EQ(a->fileModeFlag, 0);
    EXPECT_EQ(kvdbIndexSetCondition(a, nullptr), 0);
    EXPECT_STREQ(kvdbIndexConditionText(a), "");
    EXPECT_EQ(kvdbIndexGetChangeFlags(a), KVDB_INDEX_NEW);
    table_->partitionIndex = nullptr;
}

} // namespace

namespace {

TEST_F(IndexObjects, TableAuxItems)
{
    EXPECT_EQ(kvdbTableGetAuxCount(table_), 0);
    kvdbField* price = field("price");
    kvdbTableAux* first = handles_.table_aux(table_, nullptr);
    kvdbTableAux* second = handles_.table_aux(table_, nullptr);
    first->firstText = handles_.text("Words");
    second->firstText = handles_.text("tags");
    second->state = 7;
    kvdbAuxPair pair{handles_.text("PRICE"), 12};
    kvdbAuxPair missing{handles_.text("none"), 3};
    PtrArrayAppend(second->pairs, &pair);
    PtrArrayAppend(second->pairs, &missing);
    PtrArrayAppend(table_->auxItems, first);
    PtrArrayAppend(table_->auxItems, second);
    EXPECT_EQ(kvdbTableGetAuxCount(table_), 2);
    EXPECT_EQ(kvdbTableGetAuxByNbr(table_, 1), second);
    EXPECT_EQ(kvdbTableGetAuxByNbr(table_, 2), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADPOS));
    EXPECT_EQ(kvdbTableGetAuxNbrByName(table_, "TAGS"), 1);
    EXPECT_EQ(kvdbTableGetAuxNbrByName(table_, "other"), 65535);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_AUXNOTFOUND));
    EXPECT_EQ(kvdbTableGetAuxByName(table_, "words"), first);
    EXPECT_EQ(kvdbTableAuxGetState(second), 7u);
    EXPECT_EQ(kvdbTableAuxGetState(table_), 0u);
    EXPECT_EQ(kvdbTableAuxGetPairCount(second), 2);
    EXPECT_EQ(kvdbTableAuxGetPairCount(table_), -1);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOAUX));
    EXPECT_EQ(kvdbTableAuxGetPairField(second, 0), price);
    EXPECT_EQ(kvdbTableAuxGetPairValue(second, 0), 12u);
    EXPECT_EQ(kvdbTableAuxGetPairField(second, 1), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADFIELD));
    EXPECT_EQ(kvdbTableAuxGetPairField(second, 2), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_BADPOS));
    clear_error();
    EXPECT_EQ(kvdbTableAuxGetFileName(second), nullptr);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTSUPPORTED));
    EXPECT_EQ(kvdbTableAuxNotSupported(table_), KVDBRET_NOTSUPPORTED);
    clear_error();
    EXPECT_EQ(kvdbIndexAuxNotSupportedA(table_), 0);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTSUPPORTED));
    PtrArrayClear(table_->auxItems);
}

} // namespace

namespace {

TEST_F(IndexObjects, DictionaryLookupsBeforeTheDictionariesAreRead)
{
    uint32_t uid = 0;
    EXPECT_EQ(kvdbIndexGetUidByName(table_, "a", &uid), 101);   // no database: the lookup's miss
    EXPECT_EQ(kvdbIndexGetUidByName(nullptr, "a", &uid), KVDBRET_NULLHANDLE);
    EXPECT_EQ(kvdbIndexGetUidByName(table_, nullptr, &uid), KVDBRET_NULLARG);
    kvdbDatabase* database = handles_.database(session_);
    kvdbTable* member = kvdbTableAlloc(database);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->database, database);
    // a database that is not connected has no dictionary to hold the name
    EXPECT_NE(kvdbAddIndex(member, "a", 0, 0, 0), nullptr);
    EXPECT_EQ(kvdbIndexGetByUid(member, 3), nullptr);
    EXPECT_EQ(last_error(), 454u);
    EXPECT_EQ(kvdbIndexGetUidByName(member, "a", &uid), 454);
    kvdbIndex* index = kvdbIndexNew(member, "c", 0, 0, 0);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(kvdbIndexSetName(index, "a"), KVDBRET_DUPINDEX);
    EXPECT_EQ(kvdbIndexSetName(index, "b"), 0);
    EXPECT_STREQ(kvdbIndexGetName(index), "b");
    kvdbTableFree(member);
}

} // namespace

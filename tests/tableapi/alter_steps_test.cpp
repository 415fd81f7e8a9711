// The alter's smaller steps and its surroundings: the identity definition,
// the dictionary's index entries of a database table kept in step, a table
// whose create mode asks for transactions, the file tag handed again with
// alter mode 0x4000, and the small helpers the full copy shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alter_fixture.h"
#include "tableapi/dictionary.h"
#include "tableapi/indexes.h"
#include "tableapi/tableopen.h"

namespace {

using alterfix::AlterTest;
using alterfix::kPrice;
using alterfix::kQty;

struct Tag {
    int16_t file;
    std::string text;
    int32_t length;
    int32_t kind;
};
std::vector<Tag> g_tags;
int16_t note_tag(int16_t file, const char* text, int32_t length, int32_t kind)
{
    g_tags.push_back({file, text, length, kind});
    return 0;
}

class AlterSteps : public AlterTest {
protected:
    void reopen(kvdbTable* t, const char* name)
    {
        ASSERT_EQ(kvdbCloseTable(t), 0);
        ASSERT_EQ(kvdbOpenTable(t, name, 0), 0) << kvdbGetError(t);
    }
};

TEST_F(AlterSteps, IdentityDefinitionWrittenInPlace)
{
    kvdbTable* t = stock(session_, "ident", 0, 5);
    ASSERT_EQ(kvdbSetTableIdentityField(t, "qty", 100, 5), 0);
    EXPECT_EQ(kvdbGetTableAlterNeed(t) & 0x40u, 0x40u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    reopen(t, "ident");
    uint64_t seed = 0;
    uint64_t increment = 0;
    const char* name = kvdbGetTableIdentityFieldEx(t, &seed, &increment);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "qty");
    EXPECT_EQ(seed, 100u);
    EXPECT_EQ(increment, 5u);
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0u);   // written: nothing left to do
    EXPECT_TRUE(matches(t));
}

// Index steps on a table of a database bring its dictionary's index
// entries up to date; a refused alter leaves them alone.
TEST_F(AlterSteps, DictionaryIndexEntriesFollowTheIndexSteps)
{
    kvdbDatabase* d = connected("shop");
    kvdbTable* t = stock(d, "inv", 0, 10);
    kvdbDictEntry entry = {};
    EXPECT_EQ(kvdbDictionaryFindIndexByName(d, "inv_qty", &entry), 0);
    kvdbIndex* x = kvdbAddIndex(t, "inv_price", 0, 1, 0);
    ASSERT_NE(kvdbAddSegment(x, kvdbFieldGet(t, kPrice), 8), nullptr);
    ASSERT_EQ(kvdbIndexSetFileName(x, nullptr, "inv_price"), 0);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbDictionaryFindIndexByName(d, "inv_price", &entry), 0);
    ASSERT_EQ(kvdbDeleteIndex(t, 2), 0);   // inv_qty, alone in its file
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbDictionaryFindIndexByName(d, "inv_qty", &entry), 101);
    EXPECT_EQ(kvdbDictionaryFindIndexByName(d, "inv_price", &entry), 0);
    EXPECT_TRUE(matches(t));
}

// A transaction table alters inside a transaction of its own that ends
// with the alter; the steps open exclusively, the table ends with its own
// open mode.
TEST_F(AlterSteps, TransactionTableEndsWithItsOwnOpenMode)
{
    kvdbTable* t = stock(session_, "trans", KVDB_CREATE_TRANSACTION, 8);
    const uint32_t openMode = kvdbGetTableOpenMode(t);
    kvdbFieldRename(kvdbFieldGet(t, kQty), "count");
    ASSERT_EQ(kvdbDeleteIndex(t, 1), 0);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbIsTransActive(t), 0u);
    EXPECT_EQ(kvdbGetTableOpenMode(t), openMode);
    EXPECT_EQ(kvdbGetTableIndexCount(t), 2);
    EXPECT_TRUE(matches(t));
}

// With alter mode 0x4000 the file tag, upper-cased, goes to the data file,
// the hidden index files and every index, with its length + 2 and kind 4.
TEST_F(AlterSteps, FileTagHandedAgainToEveryFile)
{
    kvdbTable* t = stock(session_, "tag", 0, 3);
    ASSERT_EQ(kvdbSetTableFileTag(t, "shelf"), 0);
    kvdbFieldRename(kvdbFieldGet(t, kQty), "count");
    g_tags.clear();
    g_kvdbEngineCalls.kvFileTagStub = note_tag;
    EXPECT_EQ(kvdbAlterTable(t, KVDB_ALTER_EXCLUSIVE), 0) << kvdbGetError(t);
    kvdbEngineCallsReset();
    ASSERT_EQ(g_tags.size(), 6u);   // data file, $ROWID$, $RECBYT$, three indexes
    for (const Tag& tag : g_tags) {
        EXPECT_EQ(tag.text, "SHELF");
        EXPECT_EQ(tag.length, 7);
        EXPECT_EQ(tag.kind, 4);
    }
    EXPECT_EQ(g_tags[0].file, t->dataFile);
    EXPECT_EQ(g_tags[5].file, kvdbIndexGetFileNumber(kvdbIndexGet(t, 2)));
    // without the mode bit no tag is handed on
    g_tags.clear();
    kvdbFieldRename(kvdbFieldGet(t, kQty), "qty");
    g_kvdbEngineCalls.kvFileTagStub = note_tag;
    EXPECT_EQ(kvdbAlterTable(t, 0), 0);
    kvdbEngineCallsReset();
    EXPECT_TRUE(g_tags.empty());
}

// The tag goes to the files after every step, also after the steps that
// end the run: the full copy's new files and the rebuilt indexes get it.
TEST_F(AlterSteps, FileTagHandedAgainAfterCopyAndRebuild)
{
    kvdbTable* t = stock(session_, "tagcopy", 0, 3);
    ASSERT_EQ(kvdbSetTableFileTag(t, "shelf"), 0);
    for (uint32_t kind : {KVDB_ALTER_FULL_COPY, KVDB_ALTER_REBUILD_INDEXES}) {
        g_tags.clear();
        g_kvdbEngineCalls.kvFileTagStub = note_tag;
        EXPECT_EQ(kvdbAlterTable(t, KVDB_ALTER_EXCLUSIVE | kind), 0) << kind << " " << kvdbGetError(t);
        kvdbEngineCallsReset();
        ASSERT_EQ(g_tags.size(), 6u) << kind;
        EXPECT_EQ(g_tags[0].file, t->dataFile) << kind;
        EXPECT_EQ(g_tags[0].text, "SHELF") << kind;
        EXPECT_EQ(g_tags[5].file, kvdbIndexGetFileNumber(kvdbIndexGet(t, 2))) << kind;
        EXPECT_TRUE(matches(t)) << kind;
    }
}

// A table with neither hidden nor user indexes asks for the index step on
// every alter of kind 0; it runs over no index and the records stay.
TEST_F(AlterSteps, TableWithoutAnyIndexRebuildsNothingAndKeepsItsRecords)
{
    kvdbTable* t = table(session_);
    kvdbAddField(t, "v", KV_INT4, 4);
    ASSERT_EQ(kvdbCreateTable(t, "bare", KVDB_CREATE_NO_RECBYT | KVDB_CREATE_NO_ROWID), 0);
    ASSERT_EQ(kvdbOpenTable(t, "bare", 0), 0);
    kvdbRecord* r = kvdbRecordAlloc(t);
    for (int32_t v = 1; v <= 5; ++v) {
        ASSERT_EQ(kvdbRecordClear(r), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, 0, v * 7), 0);
        ASSERT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
    }
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0x8u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    reopen(t, "bare");
    kvdbRecordFree(r);
    r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordSetIndex(r, 10002), 0);   // physical order
    int32_t sum = 0;
    int32_t code = kvdbRecordFirst(r);
    for (; code == 0; code = kvdbRecordNext(r)) {
        int32_t v = 0;
        kvdbRecordGetFieldAsSigned(r, 0, &v);
        sum += v;
    }
    EXPECT_EQ(code, 101);
    EXPECT_EQ(sum, 7 * 15);
    kvdbRecordFree(r);
}

TEST_F(AlterSteps, HelpersOfTheCopy)
{
    kvdbTable* t = stock(session_, "help", 0, 3);
    for (int32_t n = 0; n < 3; ++n)
        EXPECT_EQ(kvdbTableIndexFileNumber(t, n), kvdbIndexGetFileNumber(kvdbIndexGet(t, n))) << n;
    EXPECT_EQ(kvdbTableIndexFileNumber(t, 3), 65535);
    EXPECT_EQ(kvdbTableIndexFileNumber(nullptr, 0), 65535);
    EXPECT_EQ(kvdbTableHasSerialSegment(t), 0);
    EXPECT_EQ(kvdbTableSerialSegmentLink(t), nullptr);

    // a serial segment (mode 3) on a stored, unchanged index counts; its
    // index marked for a change no longer does
    kvdbIndex* first = kvdbIndexGet(t, 0);
    kvdbSegment* segment = kvdbIndexGetSegment(first, 0);
    ASSERT_NE(segment, nullptr);
    const uint32_t mode = segment->mode;
    segment->mode = 3;
    EXPECT_EQ(kvdbTableHasSerialSegment(t), 1);
    EXPECT_EQ(kvdbTableSerialSegmentLink(t), segment->definitionEntry);
    first->changeFlags |= KVDB_INDEX_DELETED;
    EXPECT_EQ(kvdbTableHasSerialSegment(t), 0);
    first->changeFlags &= ~KVDB_INDEX_DELETED;
    segment->mode = mode;

    kvdbIndex* two = kvdbAddIndex(t, "pair", 0, 1, 0);
    kvdbAddSegment(two, kvdbFieldGet(t, kQty), 1);
    kvdbAddSegment(two, kvdbFieldGet(t, kPrice), 8);
    EXPECT_EQ(kvdbIndexLiveSegmentCount(two), 2);
    ASSERT_EQ(kvdbDeleteSegment(two, 1), 0);
    EXPECT_EQ(kvdbIndexLiveSegmentCount(two), 1);
    EXPECT_EQ(kvdbIndexLiveSegmentCount(nullptr), 0);
}

} // namespace

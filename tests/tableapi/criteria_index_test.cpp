// The index a criteria list or set chooses, applying a set with its index,
// and the search for the first record a criteria list matches (found, not
// found, a read that fails under it).
#include "tableapi/criteria_fixture.h"

#include "tableapi/eng_calls.h"
#include "tableapi/indexes.h"

namespace {

using critfix::CriteriaTest;

// The chosen index's name, "" for none.
std::string chosen(kvdbRecord* r, std::vector<const char*> names, int32_t mode)
{
    names.push_back(nullptr);
    kvdbIndex* index = kvdbRecordChooseIndex(r, names.data(), mode);
    return index == nullptr ? "" : index->name;
}

TEST_F(CriteriaTest, IndexChoiceTable)
{
    kvdbRecord* r = kvdbRecordAlloc(table_);
    ASSERT_NE(r, nullptr);
    struct Case {
        std::vector<const char*> names;
        int32_t mode;
        const char* index;
    } cases[] = {
        // a_qty_name (qty, name), b_name (name), c_id (id), d_qty (qty)
        {{"qty"}, 0, "a_qty_name"},          // its run of criteria fields ends after qty
        {{"name"}, 0, "b_name"},
        {{"NAME"}, 2, "b_name"},
        {{"id", "day"}, 0, "c_id"},
        {{"name", "qty"}, 0, "a_qty_name"},
        {{"day"}, 0, ""},                    // leads no index
        {{}, 0, ""},
        {{"name"}, 1, ""},                   // mode 0 segments do not fold case
        {{"qty", "name"}, 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chosen(r, c.names, c.mode), c.index) << c.names.size() << " " << c.mode;
    // segment modes that fold case suit compare modes 1 and 3
    for (uint32_t mode : {2u, 5u, 13u, 15u}) {
        auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(kvdbIndexGet(table_, 1)->segments, 0));
        segment->mode = mode;
        EXPECT_EQ(chosen(r, {"name"}, 1), "b_name") << mode;
        EXPECT_EQ(chosen(r, {"name"}, 3), "b_name") << mode;
        segment->mode = 0;
    }
    // an index without its file yet, and one marked deleted, are passed over
    kvdbIndex* added = kvdbAddIndex(table_, "0_new", 0, 1, 0);
    ASSERT_NE(added, nullptr);
    ASSERT_NE(kvdbAddSegment(added, field(critfix::kQty), 0), nullptr);
    ASSERT_NE(added->changeFlags & KVDB_INDEX_NEW, 0u);
    EXPECT_EQ(chosen(r, {"qty"}, 0), "a_qty_name");
    ASSERT_EQ(kvdbDeleteIndex(table_, kvdbIndexFindByName(table_, "a_qty_name")), 0);
    ASSERT_NE(kvdbIndexGetByName(table_, "a_qty_name")->changeFlags & KVDB_INDEX_DELETED, 0u);
    EXPECT_EQ(chosen(r, {"qty"}, 0), "d_qty");
    kvdbRecordFree(r);
}

TEST_F(CriteriaTest, ApplyWithIndexKeepsTheChoice)
{
    kvdbCriteriaSet* byQty = kvdbCriteriaSetCreate(table_, "byQty");
    ASSERT_NE(kvdbCriteriaAddItem(byQty, field(critfix::kQty), "2", "5", OP_BETWEEN), nullptr);
    kvdbRecord* r = kvdbRecordAlloc(table_);
    ASSERT_EQ(kvdbCriteriaApply(byQty, r, 1, 1, 0), 0);
    EXPECT_EQ(byQty->chosenIndex, kvdbIndexFindByName(table_, "a_qty_name"));
    EXPECT_EQ(kvdbRecordGetIndexNbr(r), byQty->chosenIndex);
    EXPECT_EQ(ids(r), (std::vector<int32_t>{5, 2, 6, 3}));   // qty order
    EXPECT_EQ(kvdbCriteriaApply(byQty, r, 0, 0, 0), 0);

    kvdbCriteriaSet* byDay = kvdbCriteriaSetCreate(table_, "byDay");
    ASSERT_NE(kvdbCriteriaAddItem(byDay, field(critfix::kDay), "01/02/2024", nullptr, OP_EQUAL), nullptr);
    ASSERT_EQ(kvdbCriteriaApply(byDay, r, 1, 1, 0), 0);
    EXPECT_EQ(byDay->chosenIndex, KVDB_INDEX_NONE);
    EXPECT_EQ(kvdbRecordGetIndexNbr(r), KVDB_INDEX_NONE);
    EXPECT_EQ(ids(r), (std::vector<int32_t>{1, 3}));
    // an edit of the items makes the set choose again
    ASSERT_NE(kvdbCriteriaAddItem(byDay, field(critfix::kId), "0", nullptr, OP_GREATER), nullptr);
    EXPECT_EQ(byDay->chosenIndex, KVDB_CRITERIA_NOT_CHOSEN);
    ASSERT_EQ(kvdbCriteriaApply(byDay, r, 1, 1, 0), 0);
    EXPECT_EQ(byDay->chosenIndex, kvdbIndexFindByName(table_, "c_id"));
    // another table's set, and an empty set
    kvdbCriteriaSet* empty = kvdbCriteriaSetCreate(table_, "empty");
    ASSERT_EQ(kvdbCriteriaApply(byDay, r, 0, 0, 0), 0);
    EXPECT_EQ(kvdbCriteriaApply(empty, r, 1, 0, 0), KVDBRET_BADARG);
    EXPECT_EQ(kvdbCriteriaApply(field(0), r, 1, 0, 0), KVDBRET_BADHANDLE);
    EXPECT_EQ(kvdbCriteriaApply(empty, field(0), 1, 0, 0), KVDBRET_NOTRECORD);
    kvdbRecordFree(r);
}

int g_reads = 0;
int16_t failing_read(int16_t, uint32_t, void*)
{
    ++g_reads;
    return 36;
}
int16_t failing_var_read(int16_t, uint32_t, void*, uint32_t*)
{
    ++g_reads;
    return 36;
}

TEST_F(CriteriaTest, FindByCriteria)
{
    struct Case {
        const char* filter;   // the record's own
        const char* name;
        int32_t mode;
        int32_t found;
        int32_t id;           // the record's afterwards when found
    } cases[] = {
        {nullptr, "gamma", 0, 1, 4},
        {nullptr, "zzz", 0, 0, 0},
        {"qty> 4", "beta", 0, 1, 3},
        {"qty< 4", "beta", 0, 0, 0},    // the one match is refused by the record's filter
        {"qty< 4", "BETA", 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvdbRecord* r = kvdbRecordAlloc(table_);
        if (c.filter != nullptr) {
            ASSERT_EQ(kvdbRecordSetFilterText(r, c.filter), 0);
        }
        ASSERT_EQ(kvdbRecordAddCriteria(r, "name", c.name), 0);
        EXPECT_EQ(kvdbRecordFindByCriteria(r, c.mode), c.found);
        EXPECT_EQ(PtrArrayCount(r->criteria), 0);
        if (c.found != 0) {
            int32_t id = 0;
            EXPECT_EQ(kvdbRecordGetFieldAsSigned(r, critfix::kId, &id), 0);
            EXPECT_EQ(id, c.id);
        }
        kvdbRecordFree(r);
    }
    // a read that fails ends the search: not found, its code stored
    kvdbRecord* r = kvdbRecordAlloc(table_);
    ASSERT_EQ(kvdbRecordAddCriteria(r, "name", "gamma"), 0);
    g_reads = 0;
    g_kvdbEngineCalls.kvReadAt = failing_read;
    g_kvdbEngineCalls.kvReadVarAt = failing_var_read;
    const int32_t found = kvdbRecordFindByCriteria(r, 0);
    kvdbEngineCallsReset();
    EXPECT_GT(g_reads, 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(kvdbGetError(session_), 36);
    EXPECT_EQ(PtrArrayCount(r->criteria), 0);
    kvdbRecordFree(r);
}

} // namespace

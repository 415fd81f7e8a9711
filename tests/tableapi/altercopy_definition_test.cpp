// A table created like another: the definition copy makes the new table's
// files from the source's definition and settings; with a database the new
// table is in the dictionary and opens by name, its own-file indexes carry
// files named after it, and it holds no records of the source.
#include <gtest/gtest.h>

#include <string>

#include "altercopy_fixture.h"
#include "tableapi/alloc.h"
#include "tableapi/tablemaint.h"

namespace {

using acfix::AlterCopyTest;

class CreateLike : public AlterCopyTest {
protected:
    // The source "orders" with an own-file index named after it, one with
    // a file named otherwise, a literal default on label and rows records.
    kvdbTable* source(void* parent, int rows)
    {
        kvdbTable* t = table(parent);
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        kvdbField* label = kvdbAddField(t, "label", KV_FSTRING, 12);
        kvdbField* grp = kvdbAddField(t, "grp", KV_INT4U, 4);
        EXPECT_NE(kvdbAddSegment(kvdbAddIndex(t, "orders_id", 0, 0, 0), id, 1), nullptr);
        kvdbIndex* byLabel = kvdbAddIndex(t, "orders_label", 0, 1, 0);
        EXPECT_NE(kvdbAddSegment(byLabel, label, 0), nullptr);
        EXPECT_EQ(kvdbIndexSetFileName(byLabel, nullptr, "orders_lab"), 0);
        kvdbIndex* byGroup = kvdbAddIndex(t, "orders_grp", 0, 1, 0);
        EXPECT_NE(kvdbAddSegment(byGroup, grp, 1), nullptr);
        EXPECT_EQ(kvdbIndexSetFileName(byGroup, nullptr, "groups"), 0);
        const char literal[] = "none";
        EXPECT_EQ(kvdbFieldSetDefault(label, reinterpret_cast<const uint8_t*>(literal), int32_t(sizeof literal)), 0);
        EXPECT_EQ(kvdbCreateTable(t, "orders", 0), 0) << kvdbGetError(t);
        EXPECT_EQ(kvdbOpenTable(t, "orders", 0), 0) << kvdbGetError(t);
        kvdbRecord* r = kvdbRecordAlloc(t);
        for (int k = 1; k <= rows; ++k) {
            kvdbRecordClear(r);
            kvdbRecordSetFieldAsUnsigned(r, 0, uint32_t(k));
            kvdbRecordSetFieldAsString(r, 1, ("L" + std::to_string(k)).c_str());
            kvdbRecordSetFieldAsUnsigned(r, 2, uint32_t(k % 2));
            EXPECT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
        }
        kvdbRecordFree(r);
        return t;
    }
    // The target's definition after it was opened by name: the source's
    // fields, and its indexes under the names given.
    void expect_like_source(kvdbTable* copy, kvdbTable* src, const std::vector<std::string>& indexes)
    {
        auto expected = definition(src);
        expected.resize(PtrArrayCount(src->fields));
        for (const std::string& index : indexes)
            expected.push_back("index " + index);
        EXPECT_EQ(definition(copy), expected);
        kvdbField* label = kvdbFieldGetByName(copy, "label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(kvdbFieldGetDefaultKind(label), KVDB_DEFAULT_LITERAL);
        uint32_t length = 0;
        const uint8_t* value = kvdbFieldGetDefault(label, &length);
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(value), "none");
        EXPECT_EQ(read_all(copy).size(), 0u);
        // the new table takes records through every index
        fill_one(copy);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(count_by_index(copy, i), 1) << i;
    }
    static void fill_one(kvdbTable* t)
    {
        kvdbRecord* r = kvdbRecordAlloc(t);
        kvdbRecordClear(r);
        kvdbRecordSetFieldAsUnsigned(r, 0, 7);
        kvdbRecordSetFieldAsString(r, 1, "seven");
        EXPECT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
        kvdbRecordFree(r);
    }
};

TEST_F(CreateLike, InDatabaseEntersTheTableAndNamesIndexFilesAfterIt)
{
    kvdbDatabase* d = connected("shop");
    kvdbTable* src = source(d, 4);
    const auto before = files();
    kvdbTable* target = table(d);
    ASSERT_EQ(kvdbCreateTableLike(target, "clients", src), 0) << kvdbGetError(target);
    EXPECT_EQ(target->isOpen, 0u);
    int32_t found = -1;
    entry_of(d, "clients", &found);
    EXPECT_EQ(found, 0);

    // own files: "orders_lab" names the source, "groups" does not
    const auto after = files();
    EXPECT_TRUE(after.count("clients_lab.idx")) << "named after the target";
    EXPECT_TRUE(after.count("clients_orders_grp.idx")) << "target, _ and the index name";
    EXPECT_TRUE(after.count("orders_lab.idx") && after.count("groups.idx")) << "the source's stay";

    kvdbTable* copy = table(d);
    ASSERT_EQ(kvdbOpenTable(copy, "clients", 0), 0) << kvdbGetError(copy);
    // index names are the database's: the copy's are named after it
    expect_like_source(copy, src, {"clients_id", "clients_label", "clients_grp"});
    EXPECT_EQ(read_all(src).size(), 4u) << "the source keeps its records";

    // a second copy under the same name is refused and makes no file
    kvdbCloseTable(copy);
    const auto made = files();
    kvdbTable* again = table(d);
    EXPECT_EQ(kvdbCreateTableLike(again, "clients", src), KVDBRET_DUPNAME);
    EXPECT_EQ(files(), made);
}

TEST_F(CreateLike, WithoutDatabaseTheTableOpensFromItsFiles)
{
    kvdbTable* src = source(session_, 2);
    kvdbTable* target = table(session_);
    ASSERT_EQ(kvdbCreateTableLike(target, "clients", src), 0) << kvdbGetError(target);
    kvdbTable* copy = table(session_);
    ASSERT_EQ(kvdbOpenTable(copy, "clients", 0), 0) << kvdbGetError(copy);
    expect_like_source(copy, src, {"orders_id", "orders_label", "orders_grp"});
}

TEST_F(CreateLike, BadInput)
{
    kvdbTable* src = source(session_, 0);
    kvdbTable* closed = table(session_);
    kvdbTable* target = table(session_);
    EXPECT_EQ(kvdbCreateTableLike(target, "x", closed), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbCreateTableLike(target, nullptr, src), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbCreateTableLike(nullptr, "x", src), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbCreateTableLike(src, "x", src), KVDBRET_ACTIVE);
}

} // namespace

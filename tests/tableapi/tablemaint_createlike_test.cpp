// Views and copies of their table. A table created like a table that has
// views is entered in the database and opens by name, but it carries none
// of the source's view definitions or their top number, and no view entry
// links to it. A table altered by full copy keeps its views and their top
// number, so a view made afterwards takes a free number.
#include <gtest/gtest.h>

#include <set>

#include "tableapi/alter.h"
#include "tableapi/tablemaint.h"
#include "tableapi/tableopen.h"
#include "virtualtable_fixture.h"

namespace {

using viewfix::ViewTest;

TEST_F(ViewTest, CreateLikeCopiesNoViews)
{
    physical("t");
    ASSERT_EQ(view("v0", "t", "a > 1"), 0) << kvdbGetError(d_);
    ASSERT_EQ(view("v1", "t", ""), 0) << kvdbGetError(d_);
    kvdbTable* source = opened("t");
    ASSERT_EQ(definitions(source).size(), 2u);
    ASSERT_EQ(top(source), 1);

    kvdbTable* target = table(d_);
    ASSERT_EQ(kvdbCreateTableLike(target, "u", source), 0) << kvdbGetError(target);
    kvdbTable* copy = opened("u");
    ASSERT_TRUE(kvdbIsTableActive(copy));
    EXPECT_TRUE(definitions(copy).empty());
    EXPECT_EQ(top(copy), -2);
    kvdbVirtualTableList* list = kvdbVirtualTableListAlloc(copy, 4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kvdbListVirtualTables(list), 0);
    EXPECT_EQ(list->count, 0);
    kvdbVirtualTableListFree(list);
    EXPECT_TRUE(linked("u").empty());
    // the source keeps its views
    EXPECT_EQ(definitions(source).size(), 2u);
    EXPECT_EQ(linked("t").size(), 2u);
}

TEST_F(ViewTest, FullCopyKeepsViewsAndTheirTopNumber)
{
    physical("t");
    ASSERT_EQ(view("v0", "t", "a > 1"), 0) << kvdbGetError(d_);
    ASSERT_EQ(view("v1", "t", ""), 0) << kvdbGetError(d_);
    kvdbTable* t = opened("t");
    ASSERT_EQ(kvdbAlterTable(t, KVDB_ALTER_FULL_COPY), 0) << kvdbGetError(t);
    const auto before = definitions(t);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(top(t), 1);
    ASSERT_EQ(kvdbCloseTable(t), 0);   // a view is made over a table not open here
    ASSERT_EQ(view("v2", "t", "a < 5"), 0) << kvdbGetError(d_);
    ASSERT_EQ(kvdbOpenTable(t, "t", 0), 0) << kvdbGetError(t);
    const auto after = definitions(t);
    ASSERT_EQ(after.size(), 3u);
    std::set<uint32_t> numbers;
    for (const auto& [number, name] : after)
        numbers.insert(number);
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(top(t), 2);
}

} // namespace

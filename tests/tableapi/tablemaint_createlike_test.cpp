// A table created like a table that has views: the new table is entered in
// the database and opens by name, but it carries none of the source's view
// definitions or their top number, and no view entry links to it.
#include <gtest/gtest.h>

#include "tableapi/tablemaint.h"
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

} // namespace

// The full copy of a table opened without its index files (open mode
// 0x40) under failing renames: the k-th rename fails, k = 1, 2, ... until
// the copy gets through; after each failure the table opens by name with
// its index files, holding the old definition or the new one and every
// record under every index.
#include <gtest/gtest.h>

#include "altercopy_fixture.h"
#include "platform/seam.h"

namespace {

uint32_t g_left = 0;   // the rename that fails, counted down; 0: none

uint32_t rename_once(const char* from, const char* to)
{
    if (g_left != 0 && --g_left == 0)
        return 5;
    return plat_defaults().file.rename(from, to);
}

class DataOnlyCopy : public acfix::AlterCopyTest {};

TEST_F(DataOnlyCopy, FailedRenameLeavesATableThatOpensWithItsIndexes)
{
    bool done = false;
    uint32_t k = 1;
    for (; k < 40 && !done; ++k) {
        SCOPED_TRACE(testing::Message() << "k " << k);
        const std::string name = "raw" + std::to_string(k);
        const std::string own = "rawlabel" + std::to_string(k);
        kvdbTable* t = make(name, 6, 0, own.c_str(), KVDB_OPEN_DATA_ONLY);
        ASSERT_NE(kvdbAddField(t, "extra", KV_INT4, 4), nullptr);
        int32_t code = 0;
        {
            SeamGuard guard;
            plat().file.rename = rename_once;
            g_left = k;
            code = kvdbTableAlterInternal(t, t->openMode, 0, 0, 0, 0);
            done = g_left != 0;   // fewer than k renames: none failed
            g_left = 0;
        }
        kvdbCloseTable(t);
        ASSERT_EQ(kvdbOpenTable(t, name.c_str(), 0), 0) << "k " << k << " copy " << code;
        const int32_t fields = kvdbGetTableFieldCountAll(t);
        EXPECT_TRUE(fields == 5 || fields == 6) << "k " << k << ": " << fields;
        EXPECT_EQ(read_all(t).size(), 6u) << "k " << k;
        for (int32_t i = 0; i < kvdbGetTableIndexCount(t); ++i)
            EXPECT_EQ(count_by_index(t, i), 6) << "k " << k << " index " << i;
        EXPECT_EQ(kvdbCloseTable(t), 0);
    }
    EXPECT_TRUE(done);
    EXPECT_GT(k, 2u);
}

} // namespace

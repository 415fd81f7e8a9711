// The alter under failing operating-system calls: the k-th open, remove
// or rename of an alter fails, for k = 1, 2, ... until the alter gets
// through. After each failure the table, opened again by name from its
// files, holds either the old definition or the new one, and every record
// under every index it has. (A failed write leaves its file marked as not
// closed cleanly, for the rebuild to repair, as a crash would: those are
// the file layer's to test.)
#include <gtest/gtest.h>

#include <functional>

#include "alter_fixture.h"
#include "platform/seam.h"
#include "tableapi/indexes.h"
#include "tableapi/tableopen.h"

namespace {

using alterfix::AlterTest;

constexpr uint32_t kIoError = 5;

struct Countdown {
    static inline uint32_t left = 0;   // 0: no call fails
    static inline uint32_t calls = 0;
    static bool fails()
    {
        ++calls;
        return left != 0 && --left == 0;
    }
};

uint32_t open_once(const char* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                   OsHandle* handle)
{
    return Countdown::fails() ? kIoError
                              : plat_defaults().file.open(path, access, share, disposition, flags, handle);
}
uint32_t remove_once(const char* path)
{
    return Countdown::fails() ? kIoError : plat_defaults().file.remove(path);
}
uint32_t rename_once(const char* from, const char* to)
{
    return Countdown::fails() ? kIoError : plat_defaults().file.rename(from, to);
}

class AlterFailure : public AlterTest {
protected:
    // Runs the edit and the alter with the k-th call failing, for every k
    // until it succeeds; after each run the table opened by name again
    // must show one of the two index counts with every record.
    void loop(const char* name, const std::function<void(kvdbTable*)>& edit, int32_t oldIndexes,
              int32_t newIndexes)
    {
        model_.clear();
        kvdbTable* t = stock(session_, name, 0, 40);
        bool done = false;
        uint32_t k = 1;
        for (; k < 2000 && !done; ++k) {
            edit(t);
            int32_t code = 0;
            {
                SeamGuard guard;
                plat().file.open = open_once;
                plat().file.remove = remove_once;
                plat().file.rename = rename_once;
                Countdown::calls = 0;
                Countdown::left = k;
                code = kvdbAlterTable(t, 0);
                done = Countdown::left != 0;   // the alter made fewer than k calls
                Countdown::left = 0;
            }
            if (done) {
                EXPECT_EQ(code, 0) << "k " << k;
            } else {
                // the failed alter read a whole definition back into the
                // caller's object, open on its files
                EXPECT_NE(t->isOpen, 0u) << "k " << k << " alter " << code;
                EXPECT_EQ(kvdbGetTableAlterNeed(t), 0u) << "k " << k;
                const int32_t held = kvdbGetTableIndexCount(t);
                EXPECT_TRUE(held == oldIndexes || held == newIndexes) << "k " << k << ": " << held;
                EXPECT_TRUE(matches(t)) << "k " << k << " alter " << code << " before the reopen";
            }
            kvdbCloseTable(t);
            ASSERT_EQ(kvdbOpenTable(t, name, 0), 0) << "k " << k << " alter " << code;
            const int32_t indexes = kvdbGetTableIndexCount(t);
            EXPECT_TRUE(indexes == oldIndexes || indexes == newIndexes) << "k " << k << ": " << indexes;
            EXPECT_TRUE(matches(t)) << "k " << k << " alter " << code;
            if (done) {
                EXPECT_EQ(indexes, newIndexes);
            } else if (indexes == newIndexes) {
                done = true;   // the change is in although a later call failed
            }
        }
        EXPECT_TRUE(done);
        EXPECT_GT(k, 3u);   // calls of the alter did fail before it got through
    }
};

TEST_F(AlterFailure, InPlaceRebuildOfTheIndexes)
{
    loop("inpl", [](kvdbTable* t) { kvdbDeleteIndex(t, 1); }, 3, 2);
}

TEST_F(AlterFailure, IndexWithItsOwnFileAdded)
{
    loop("addx",
         [](kvdbTable* t) {
             kvdbIndex* x = kvdbAddIndex(t, "byprice", 0, 1, 0);
             kvdbAddSegment(x, kvdbFieldGet(t, alterfix::kPrice), 8);
             kvdbIndexSetFileName(x, nullptr, "byprice");
         },
         3, 4);
}

// A new field and a new index with a file of its own: the full copy, its
// new files exchanged with the old under the old names.
TEST_F(AlterFailure, FullCopyWithANewFieldAndIndex)
{
    loop("copyx",
         [](kvdbTable* t) {
             if (kvdbFieldGetByName(t, "extra") == nullptr)
                 kvdbAddField(t, "extra", KV_INT4, 4);
             if (kvdbGetTableIndexCount(t) == 3) {
                 kvdbIndex* x = kvdbAddIndex(t, "byprice", 0, 1, 0);
                 kvdbAddSegment(x, kvdbFieldGet(t, alterfix::kPrice), 8);
                 kvdbIndexSetFileName(x, nullptr, "byprice");
             }
         },
         3, 4);
}

} // namespace

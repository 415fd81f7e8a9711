// Index-entry upkeep called directly: a rewrite that moves the record (the
// variable-length rewrite's case), partial rewrites that cover all, some or
// none of an index's segments, and the slot counts of the results. The
// indexes are read back through FRSKEY/NXTKEY and compared with the keys
// the test-side encoder gives the records.
#include <gtest/gtest.h>

#include "isam/currec.h"
#include "isam/upkeep.h"
#include "support/engine_call_fault.h"
#include "write_set.h"

namespace {

using namespace writeset;

const Rec kA{7, -3, "abcdwxyz", "tagA"};
const Rec kB{9, 12, "qrstmnop", "tagB"};

using Upkeep = WriteSet;

// Five index-list slots (one a passed-over member) for four indexes.
constexpr int16_t kSlotsWalked = -5;

TEST_F(Upkeep, AMoveKeepingTheKeysReplacesUniquePositionsInPlace)
{
    put(kB);
    const uint32_t old_pos = put(kA);
    const uint32_t new_pos = old_pos + 40 * kRecLen;
    Bytes image = image_of(kA);
    EngineCallFault counter;
    EXPECT_EQ(kvisamrewritekeys(kDat, image.data(), 0, new_pos, 0, old_pos, kRecLen), kSlotsWalked);
    // unique indexes 2 and 4: one replacing add each; duplicates 3 and 5: add and delete each
    EXPECT_EQ(counter.calls(EngineCall::AddKeyPos), 4u);
    EXPECT_EQ(counter.calls(EngineCall::DelKeyPos), 2u);
    model_.erase(old_pos);
    model_[new_pos] = image_of(kA);
    const Contents got = contents();
    const Contents want = expected_from(model_);
    EXPECT_EQ(got.entries, want.entries);
}

TEST_F(Upkeep, AFailedMoveIsBackedOut)
{
    put(kB);
    const uint32_t old_pos = put(kA);
    Rec changed = kA;
    changed.text = "ABCDWXYZ";
    const auto before = contents().entries;
    for (uint32_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        Bytes image = image_of(changed);
        // the moved record's new space, which the back-out frees again
        st().high_word = 0;
        const uint32_t new_pos = NEWREC(kDat);
        ASSERT_NE(new_pos, 0u);
        ASSERT_EQ(WRITEREC(kDat, new_pos, image.data()), 0);
        const uint32_t active = ACTRECS(kDat);
        EngineCallFault fault(EngineCall::Any, n, 36);
        EXPECT_EQ(kvisamrewritekeys(kDat, image.data(), 0, new_pos, 0, old_pos, kRecLen), 36);
        EXPECT_EQ(fault.failures(), 1u);
        EXPECT_EQ(contents().entries, before);
        EXPECT_EQ(ACTRECS(kDat), active - 1);
    }
}

TEST_F(Upkeep, APartialImageChangesOnlyTheKeysItCovers)
{
    const uint32_t pos = put(kA);
    put(kB);
    ASSERT_EQ(kvSetCurrentRecord(kDat, pos, model_[pos].data(), 0), 0);
    struct Case {
        const char* what;
        uint32_t length;   // leading bytes given
        Rec change;
        uint32_t index_calls;
    };
    const Case cases[] = {
        // id only: index 2 moves; 3, 4 and 5 lie beyond the part
        {"4 bytes", 4, Rec{70, 99, "--------", "----"}, 1},
        // id and value: 2 and 3 move; 5 takes the new value and its old tag
        {"8 bytes", 8, Rec{71, 5, "--------", "----"}, 3},
        // the whole record
        {"24 bytes", 24, Rec{72, 6, "newtext!", "tagZ"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes merged = model_[pos];
        const Bytes part = image_of(c.change);
        std::copy(part.begin(), part.begin() + c.length, merged.begin());
        Bytes partial(part.begin(), part.begin() + c.length);
        EngineCallFault counter;
        EXPECT_EQ(kvisampartkeys(kDat, partial.data(), 0, pos, 0, pos, c.length), kSlotsWalked);
        EXPECT_EQ(counter.calls(EngineCall::AddKeyPos), c.index_calls);
        EXPECT_EQ(counter.calls(EngineCall::DelKeyPos), c.index_calls);
        model_[pos] = merged;
        EXPECT_EQ(contents().entries, expected_from(model_).entries);
        // the new keys become current as a rewrite makes them
        fcb(kDat)->isam_savedpos = fcb(kDat)->isam_curpos;
        ASSERT_EQ(IsamCurrentPos(kDat, kCurSwap), 0);
        expect_current_keys();
    }
}

TEST_F(Upkeep, OneIndexsPartialKey)
{
    const uint32_t pos = put(kA);
    struct Case {
        uint32_t length;
        intptr_t raw;          // the assembly's result when no key stands
        bool key;
        Bytes want;
    };
    const Bytes tag(kA.tag.begin(), kA.tag.end());
    const Case cases[] = {
        {4, -3, true, key_of(image_of(kA), 5, pos)},   // no segment in the part: the old key
        {8, 0, true, cat(cat(keyenc::signed_key(-77, 4), keyenc::upper_key(tag)), keyenc::position_suffix(pos + 24, 4))},
        {24, 0, true, cat(cat(keyenc::signed_key(-77, 4), keyenc::upper_key(Bytes{'N', 'E', 'W', 'T'})),
                          keyenc::position_suffix(pos + 24, 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Rec r = kA;
        r.value = -77;
        r.tag = "newt";
        Bytes partial = image_of(r);
        partial.resize(c.length);
        const intptr_t got = kvisampartkey1(5, partial.data(), 0, c.length == 4 ? pos : pos + 24, c.length);
        ASSERT_EQ(got, reinterpret_cast<intptr_t>(fcb(5)->workkey2));
        EXPECT_EQ(Bytes(fcb(5)->workkey2, fcb(5)->workkey2 + 12), c.want);
        EXPECT_EQ(fcb(5)->altkey_state, kKeyStateValid);
    }
    // an index whose key cannot be formed from the part gives the raw result
    Bytes none(2, 0);
    fcb(3)->curkey_state = kKeyStateNone;
    EXPECT_EQ(kvisampartkey1(3, none.data(), 0, pos, 2), -3);
    EXPECT_EQ(fcb(3)->altkey_state, kKeyStateNone);
}

TEST_F(Upkeep, DeleteKeysRemovesTheCurrentImagesOnly)
{
    put(kB);
    const uint32_t pos = put(kA);
    EXPECT_EQ(kvisamdelkeys(kDat, 0, pos), kSlotsWalked);
    model_.erase(pos);
    EXPECT_EQ(contents().entries, expected_from(model_).entries);
    // the current record's images are gone from the indexes: a second walk
    // finds nothing to remove and fails with the index layer's code
    EXPECT_EQ(kvisamdelkeys(kDat, 0, pos), 4);
    EXPECT_EQ(st().isamerr_fil, 2);
    EXPECT_EQ(contents().entries, expected_from(model_).entries);
}

TEST_F(Upkeep, ADataFileWithoutIndexesWalksNothing)
{
    Bytes image = image_of(kA);
    EngineCallFault counter;
    EXPECT_EQ(kvisamaddkeys(kBare, image.data(), 0, 528, kRecLen), 0);
    EXPECT_EQ(kvisamrewritekeys(kBare, image.data(), 0, 528, 0, 528, kRecLen), 0);
    EXPECT_EQ(kvisamdelkeys(kBare, 0, 528), 0);
    EXPECT_EQ(counter.calls(), 0u);
}

}  // namespace

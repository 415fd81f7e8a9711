// Adding, rewriting and deleting fixed-length records with their keys: the
// set read back through the file layer is compared with a model of the
// records and the keys the test-side encoder gives them; failures are
// injected at every engine call an operation makes, and each failed try
// must leave the set exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "files/dar.h"
#include "isam/currec.h"
#include "isam/records.h"
#include "support/engine_call_fault.h"
#include "write_set.h"

namespace {

using namespace writeset;

const Rec kA{7, -3, "abcdwxyz", "tagA"};
const Rec kB{9, 12, "qrstmnop", "tagB"};
const Rec kC{4, 12, "        ", "tagC"};   // no key in index 4
const Rec kD{11, -3, "lmnoefgh", "tagD"};

using Records = WriteSet;

TEST_F(Records, AddsPutEveryKeyAndLeaveTheRecordCurrent)
{
    for (const Rec& r : {kA, kB, kC, kD}) {
        put(r);
        EXPECT_EQ(st().isamerr_cod, 0);
        EXPECT_EQ(st().opflags2 & 0xF, 0u) << "operation bits left raised";
        expect_current_keys();
    }
    expect_model();
    // the added images are stored as given
    for (const auto& [pos, image] : model_) EXPECT_EQ(contents().records[pos], image);
}

TEST_F(Records, ADataFileWithoutIndexes)
{
    ASSERT_EQ(add(kA, kBare), 0);
    const uint32_t pos = current(kBare);
    ASSERT_NE(pos, 0u);
    Rec changed = kA;
    changed.note = "new.";
    EXPECT_EQ(rewrite(changed, kBare), 0);
    EXPECT_EQ(contents(kBare).records[pos], image_of(changed));
    EXPECT_EQ(kvDeleteRecord(kBare), 0);
    EXPECT_TRUE(contents(kBare).records.empty());
    EXPECT_EQ(contents(kBare).active, 0u);
}

// Lead bytes that mark a deleted record or a resource: refused before and
// after the serial number is stamped, the position given back.
TEST_F(Records, LeadBytesOfADeletedRecordOrAResourceAreRefused)
{
    const uint32_t first = put(kA);
    ASSERT_EQ(kvDeleteRecord(kDat), 0);
    model_.erase(first);

    for (const Bytes& lead : {Bytes{0xFF, 0x00}, Bytes{0xFE, 0xFE}}) {
        SCOPED_TRACE(lead[0]);
        Bytes image = image_of(kB);
        image[0] = lead[0];
        image[1] = lead[1];
        EXPECT_EQ(add(image), 553);
        EXPECT_EQ(st().isamerr_fil, kDat);
        EXPECT_EQ(rewrite(image), 553);
    }
    expect_model();

    // the serial number lands at bytes 0..3 (offset word 1, length 4): the
    // next one is 0xFEFE, whose first two bytes are FE FE
    FCB* f = fcb(kDat);
    f->serial_seg_offset = 1;
    f->serial_seg_length = 4;
    hset32(f, hdroff::kSerial, 0xFEFD);
    EXPECT_EQ(add(kB), 553);
    expect_model();
    EXPECT_EQ(st().opflags2 & 0xF, 0u);

    // nothing was allocated: the next add takes the freed position again
    hset32(f, hdroff::kSerial, 0x1233);
    ASSERT_EQ(add(kB), 0);
    EXPECT_EQ(current(), first);
    Rec stamped = kB;
    stamped.id = 0x1234;
    model_[first] = image_of(stamped);
    expect_model();
}

TEST_F(Records, ADuplicateInTheLastUniqueIndexLeavesNoRecordAndNoKey)
{
    put(kA);
    const uint32_t gone = put(kB);
    ASSERT_EQ(kvDeleteRecord(kDat), 0);
    model_.erase(gone);
    const Contents before = contents();

    Rec clash = kD;
    clash.text = kA.text;   // indexes 2 and 3 take the key, index 4 refuses it
    EXPECT_EQ(add(clash), 2);
    EXPECT_EQ(st().isamerr_fil, 4);
    EXPECT_TRUE(contents() == before) << describe(contents());

    put(kD);
    EXPECT_EQ(current(), gone) << "the position was not given back";
    expect_model();
}

TEST_F(Records, RewriteAndDeleteNeedACurrentRecordThatIsStillThere)
{
    EXPECT_EQ(rewrite(kA), 100);
    EXPECT_EQ(kvDeleteRecord(kDat), 100);

    put(kA);
    put(kB);
    ASSERT_EQ(kvDeleteRecord(kDat), 0);
    EXPECT_EQ(kvDeleteRecord(kDat), 114);
    EXPECT_EQ(rewrite(kB), 114);
    model_.erase(current());
    expect_model();
}

TEST_F(Records, StaleKeyImagesRefuseRewriteAndDelete)
{
    const uint32_t pos = put(kA);
    st().high_word = 0;
    ASSERT_EQ(kvSetCurrentRecord(kDat, pos, nullptr, 0), 0);   // no image: every key image failed
    ASSERT_NE(fcb(kDat)->isam_flagword & kIsamKeysStale, 0u);
    EXPECT_EQ(rewrite(kB), 794);
    EXPECT_EQ(kvDeleteRecord(kDat), 794);
    EXPECT_EQ(st().uerr_cod, 0) << "the delete leaves uerr_cod alone";
    expect_model();

    // a read of the record makes it current again
    Bytes image = model_[pos];
    st().high_word = 0;
    ASSERT_EQ(kvSetCurrentRecord(kDat, pos, image.data(), 0), 0);
    EXPECT_EQ(rewrite(kB), 0);
    model_[pos] = image_of(kB);
    expect_model();
    expect_current_keys();
}

TEST_F(Records, AnIndexFlaggedFixedRefusesAChangedKeyOnly)
{
    const uint32_t pos = put(kA);
    fcb(3)->hdr[hdroff::kKeyFlags] |= 0x80;
    const Contents before = contents();

    Rec changed = kA;
    changed.id = 70;       // index 2 moves first ...
    changed.value = 5;     // ... then index 3 refuses
    EXPECT_EQ(rewrite(changed), 1001);
    EXPECT_EQ(st().isamerr_fil, 3);
    EXPECT_EQ(st().uerr_cod, 1001);
    EXPECT_TRUE(contents() == before) << describe(contents());
    expect_current_keys();

    changed.value = kA.value;   // index 3's key stays
    EXPECT_EQ(rewrite(changed), 0);
    model_[pos] = image_of(changed);
    expect_model();
    expect_current_keys();
}

// An index whose current key image cannot be had (it failed to build,
// though the record's images are not flagged stale) stops the rewrite and
// the delete: its old entry is neither left behind nor doubled.
TEST_F(Records, AnUnknownOldKeyStopsRewriteAndDelete)
{
    const uint32_t pos = put(kA);
    fcb(3)->curkey_state = kKeyStateFailed;
    const Contents before = contents();
    Rec changed = kA;
    changed.id = 77;
    changed.value = 100;
    EXPECT_EQ(rewrite(changed), 893);
    EXPECT_EQ(st().isamerr_fil, 3);
    EXPECT_TRUE(contents() == before) << describe(contents());
    EXPECT_EQ(kvDeleteRecord(kDat), 893);
    EXPECT_TRUE(contents() == before) << describe(contents());

    fcb(3)->curkey_state = kKeyStateValid;
    EXPECT_EQ(kvDeleteRecord(kDat), 0);
    model_.erase(pos);
    expect_model();
}

// The index calls a rewrite makes: none for an unchanged key, one add and
// one delete for each changed one.
TEST_F(Records, ARewriteCallsOnlyTheIndexesWhoseKeyChanged)
{
    const uint32_t pos = put(kA);
    struct Case {
        const char* what;
        std::function<void(Rec&)> change;
        uint32_t index_calls;   // adds, and as many deletes
    };
    const Case cases[] = {
        {"note only", [](Rec& r) { r.note = "xyz!"; }, 0},
        {"tag in another case", [](Rec& r) { r.tag = "TAGA"; }, 0},
        {"id", [](Rec& r) { r.id = 99; }, 1},
        {"text", [](Rec& r) { r.text = "ABCDWXYZ"; }, 1},
        {"value", [](Rec& r) { r.value = 1000; }, 2},   // indexes 3 and 5
        {"everything", [](Rec& r) { r = Rec{55, 66, "zzzzzzzz", "qqqq", "...."}; }, 4},
    };
    Rec r = kA;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(r);
        EngineCallFault counter;
        ASSERT_EQ(rewrite(r), 0);
        EXPECT_EQ(counter.calls(EngineCall::AddKeyPos), c.index_calls);
        EXPECT_EQ(counter.calls(EngineCall::DelKeyPos), c.index_calls);
        EXPECT_EQ(counter.calls(EngineCall::WriteRec), 1u);
        model_[pos] = image_of(r);
        expect_model();
        expect_current_keys();
    }
}

// Each call of an operation fails in turn: every failed try reports the
// injected code and leaves records, keys and the current record as they
// were; then the operation succeeds.
TEST_F(Records, AFailureAtEveryEngineCallIsBackedOut)
{
    constexpr int16_t kInjected = 37;
    put(kA);
    put(kC);
    put(kB);
    struct Op {
        const char* what;
        std::function<int16_t()> run;
        std::function<void()> model;
    };
    Rec moved = kB;
    moved.id = 40;
    moved.value = -8;
    moved.text = "        ";
    moved.tag = "nEwT";
    const Op ops[] = {
        {"add", [&] { return add(kD); }, [&] { model_[current()] = image_of(kD); }},
        {"rewrite", [&] { return rewrite(moved); }, [&] { model_[current()] = image_of(moved); }},
        {"delete", [&] { return kvDeleteRecord(kDat); }, [&] { model_.erase(current()); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        const Contents before = contents();
        const uint32_t current_before = current();
        uint32_t n = 1;
        for (;; ++n) {
            ASSERT_LT(n, 40u) << "never succeeded";
            EngineCallFault fault(EngineCall::Any, n, kInjected);
            const int16_t rc = op.run();
            if (fault.failures() == 0) {
                ASSERT_EQ(rc, 0) << st().isamerr_cod;
                break;
            }
            SCOPED_TRACE(n);
            EXPECT_EQ(rc, kInjected);
            EXPECT_EQ(st().isamerr_cod, kInjected);
            EXPECT_EQ(st().opflags2 & 0xF, 0u);
            EXPECT_TRUE(contents() == before) << describe(contents()) << "\nwant " << describe(before);
            EXPECT_EQ(current(), current_before);
            if (current_before != 0 && model_.count(current_before) != 0) expect_current_keys();
        }
        EXPECT_GT(n, 3u) << "too few calls failed";
        op.model();
        expect_model();
    }
}

// A failure inside the back-out itself gives 105: the chosen call fails,
// and so does every call after it, those of the back-out among them.
class BackOut : public WriteSet {
protected:
    void expect_105(EngineCall first, uint32_t nth, const std::function<int16_t()>& op)
    {
        put(kA);
        put(kB);
        uint32_t failing_call = 0;
        {
            EngineCallFault probe(first, nth, 37);
            ASSERT_EQ(op(), 37);
            ASSERT_EQ(probe.failures(), 1u);
            failing_call = probe.first_failed_call();
        }
        expect_model();   // the probe's failure was backed out cleanly
        EngineCallFault fault(EngineCall::Any, 0, 37);
        fault.fail_from(failing_call);
        EXPECT_EQ(op(), 105);
        EXPECT_EQ(st().isamerr_cod, 105);
        EXPECT_GT(fault.failures(), 1u);
        EXPECT_EQ(st().opflags2 & 0xF, 0u);
    }
};

TEST_F(BackOut, OfAnAdd)
{
    expect_105(EngineCall::AddKeyPos, 3, [&] { return add(kD); });
}

TEST_F(BackOut, OfARewrite)
{
    Rec changed = kB;
    changed.id = 1;
    changed.text = "11111111";
    expect_105(EngineCall::DelKeyPos, 2, [&] { return rewrite(changed); });
}

// A rewrite whose new unique key collides in a later index is backed out
// with the duplicate's code; when the back-out's removal of the key it
// already moved fails as well, 105.
TEST_F(BackOut, OfARewriteThatCollides)
{
    put(kA);
    put(kB);
    Rec changed = kB;
    changed.id = 5;            // index 2: added, then the old key deleted
    changed.text = kA.text;    // index 4: kA holds it
    const Contents before = contents();
    {
        EngineCallFault count;
        EXPECT_EQ(rewrite(changed), 2);
        EXPECT_EQ(st().isamerr_fil, 4);
        EXPECT_EQ(count.calls(EngineCall::DelKeyPos), 2u);   // the old id, then the new one backed out
    }
    EXPECT_TRUE(contents() == before) << describe(contents()) << "\nwant " << describe(before);
    EngineCallFault fault(EngineCall::DelKeyPos, 2, 37);
    EXPECT_EQ(rewrite(changed), 105);
    EXPECT_EQ(st().isamerr_cod, 105);
    EXPECT_EQ(fault.failures(), 1u);
}

TEST_F(BackOut, OfADelete)
{
    expect_105(EngineCall::FreeRec, 1, [&] { return kvDeleteRecord(kDat); });
}

// A record whose keys are all in place but that cannot be made current
// (the current identity value's length is above 8, which the exchange of
// current and saved state refuses) is added all the same: 0, its key
// images stale, so that rewrite and delete refuse it until a read makes a
// record current again.
TEST_F(Records, AnAddWhoseMakeCurrentStepFailsIsStillDone)
{
    ASSERT_EQ(kvAddIdentityField(kDat, 1, 1, 4), 0) << st().uerr_cod;   // field 4: the note bytes
    ASSERT_NE(kvIdentityDescriptor(fcb(kDat)), nullptr);
    auto stamped = [](Rec r, uint32_t identity) {
        r.note = std::string(reinterpret_cast<const char*>(keyenc::le(identity, 4).data()), 4);
        return image_of(r);
    };
    ASSERT_EQ(add(kA), 0);
    model_[current()] = stamped(kA, 1);
    fcb(kDat)->isam_posflags[0] = 9;

    EXPECT_EQ(add(kB), 0);
    EXPECT_EQ(st().isamerr_cod, 0);
    const uint32_t pos = static_cast<uint32_t>(fcb(kDat)->isam_curpos);
    model_[pos] = stamped(kB, 2);
    expect_model();
    EXPECT_NE(fcb(kDat)->isam_flagword & kIsamKeysStale, 0u);
    EXPECT_EQ(rewrite(stamped(kB, 2)), 794);
    EXPECT_EQ(kvDeleteRecord(kDat), 794);

    Bytes image(kRecLen);
    st().high_word = 0;
    ASSERT_EQ(kvReadAt(kDat, pos, image.data()), 0);
    EXPECT_EQ(image, model_[pos]);
    EXPECT_EQ(kvDeleteRecord(kDat), 0);
    model_.erase(pos);
    expect_model();
}

}  // namespace

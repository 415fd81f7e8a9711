// The current ISAM record over a data file and four indexes the engine
// created and OPENFILE opened, key maps built with kvsegset and kvsegend:
// the key images it builds (checked against the test-side key encoder),
// the selection of one index, failures that do not stop the walk, saving,
// restoring and swapping the whole state, and the current key and position
// calls. Record images are allocated at exactly their length and compared
// with a copy after each call.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/open.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "support/defblock_codec.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"
#include "support/log_capture.h"

namespace {

using keyenc::Bytes;

EngineInstanceState& inst()
{
    return kvCur();
}

constexpr int16_t kDat = 1;
constexpr uint16_t kRecLen = 16;

// The indexes, in relative key order; a further member of a shared index
// file (0xFFBE) sits between 3 and 4 and is passed over.
//   2: unique, bytes 0..3 mode 1 (unsigned)            key 4
//   3: duplicates, bytes 4..7 mode 8 (signed) + pos     key 8
//   4: unique, bytes 8..15 mode 2 (upper case), null key rule 1 with a blank pad
//   5: unique, bytes 12..15 mode 0                      key 4
struct IndexDef {
    int16_t keyno, offset, length, mode, keylen, dup, null_rule;
};
constexpr IndexDef kIndexes[] = {
    {2, 0, 4, 1, 4, 0, 0},
    {3, 4, 4, 8, 8, 1, 0},
    {4, 8, 8, 2, 8, 0, 1},
    {5, 12, 4, 0, 4, 0, 0},
};

// A record: u32 id at 0, i32 at 4, 8 text bytes at 8 (the last four
// shared with index 5).
struct Record {
    uint32_t id;
    int32_t value;
    std::string text;   // 8 bytes
};

// An image of exactly kRecLen bytes (the sanitizer sees a byte touched past it).
std::unique_ptr<uint8_t[]> image_of(const Record& r)
{
    auto image = std::make_unique<uint8_t[]>(kRecLen);
    const Bytes id = keyenc::le(r.id, 4);
    const Bytes value = keyenc::le(static_cast<uint32_t>(r.value), 4);
    std::memcpy(image.get(), id.data(), 4);
    std::memcpy(image.get() + 4, value.data(), 4);
    std::memcpy(image.get() + 8, r.text.data(), 8);
    return image;
}

// The encoder's key of a record in an index (position low word for the
// duplicates index).
Bytes expected_key(const Record& r, int16_t keyno, uint32_t pos)
{
    switch (keyno) {
    case 2: return keyenc::unsigned_key(r.id, 4);
    case 3: {
        Bytes k = keyenc::signed_key(r.value, 4);
        const Bytes suffix = keyenc::position_suffix(pos, 4);
        k.insert(k.end(), suffix.begin(), suffix.end());
        return k;
    }
    case 4: return keyenc::upper_key(Bytes(r.text.begin(), r.text.end()));
    default: return Bytes(r.text.begin() + 4, r.text.end());
    }
}

const Record kA{7, -3, "abcdwxyz"};
const Record kB{9, 12, "qrstmnop"};
const Record kBlank{11, 5, "        "};   // no key in index 4

class CurrentRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
        dat_ = log_.dir().file("cur.dat");
        XCREblk x{};
        ASSERT_EQ(CREATEDATFILX(kDat, dat_.c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 0)
            << inst().uerr_cod;
        const std::vector<defcodec::LayoutField> fields = {{4, KV_INT4U, 0}, {4, KV_INT4, 0}, {8, KV_INT8, 0}};
        std::vector<uint8_t> wide = defcodec::wide_layout(fields);
        DefBlockDescriptor d{wide.data(), static_cast<uint32_t>(wide.size()), 0, 1, 1};
        ASSERT_EQ(kvputdef(kDat, &d, 0), 0) << inst().uerr_cod;
        for (const IndexDef& ix : kIndexes) {
            const std::string name = log_.dir().file("cur" + std::to_string(ix.keyno) + ".idx");
            XCREblk xi{};
            ASSERT_EQ(CREATEIDXFILX(ix.keyno, name.c_str(), ix.keylen, 0, ix.dup, 0, 4096, 0, 0, nullptr,
                                    nullptr, &xi),
                      0)
                << inst().uerr_cod;
            names_.push_back(name);
        }
        reopen();
    }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr && inst().engine_started) kvstopfiles();
        drop_all_instances();
    }
    // Closes and opens every file with OPENFILE, then builds the key maps.
    void reopen()
    {
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0) << inst().uerr_cod;
        for (const IndexDef& ix : kIndexes) ASSERT_EQ(CLOSEFILE(ix.keyno, 0), 0) << inst().uerr_cod;
        ASSERT_EQ(OPENFILE(kDat, dat_.c_str(), 0), 0) << inst().uerr_cod;
        for (size_t i = 0; i < names_.size(); ++i)
            ASSERT_EQ(OPENFILE(kIndexes[i].keyno, names_[i].c_str(), 0), 0) << inst().uerr_cod;
        uint16_t* list = inst().index_lists[kDat];
        uint16_t* phys = inst().phys_lists[kDat];
        int slot = 0;
        for (const IndexDef& ix : kIndexes) {
            kvsegset(ix.keyno, -1, ix.null_rule, ' ', kDat);
            kvsegset(ix.keyno, 0, ix.offset, ix.length, ix.mode);
            ASSERT_EQ(kvsegend(ix.keyno, 1), 0);
            if (ix.keyno == 4) {
                list[slot] = kIndexListMember;
                phys[slot++] = 3;
            }
            inst().key_maps[ix.keyno].relative_key = static_cast<uint16_t>(slot);
            phys[slot] = static_cast<uint16_t>(ix.keyno);
            list[slot++] = static_cast<uint16_t>(ix.keyno);
        }
        list[slot] = kIndexListEnd;
    }
    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }
    Bytes image1(int16_t keyno)
    {
        FCB* f = fcb(keyno);
        return Bytes(f->workkey1, f->workkey1 + hget16(f, hdroff::kKeyLen));
    }
    Bytes image2(int16_t keyno)
    {
        FCB* f = fcb(keyno);
        return Bytes(f->workkey2, f->workkey2 + hget16(f, hdroff::kKeyLen));
    }
    Bytes btree_key(int16_t keyno)
    {
        FCB* f = fcb(keyno);
        return Bytes(f->curkey, f->curkey + hget16(f, hdroff::kKeyLen));
    }
    std::vector<uint16_t> states()
    {
        std::vector<uint16_t> s;
        for (const IndexDef& ix : kIndexes) s.push_back(fcb(ix.keyno)->curkey_state);
        return s;
    }
    bool stale() { return (fcb(kDat)->isam_flagword & kIsamKeysStale) != 0; }
    // Makes r current at pos through kvsetcurrentx; the image is unchanged.
    uint16_t set(const Record& r, uint32_t pos, uint16_t only = 0xFFFF, int16_t skip = -1)
    {
        auto image = image_of(r);
        const Bytes before(image.get(), image.get() + kRecLen);
        inst().high_word = 0;
        const uint16_t rc = kvsetcurrentx(kDat, pos, image.get(), 0, only, skip);
        EXPECT_EQ(Bytes(image.get(), image.get() + kRecLen), before) << "image changed";
        return rc;
    }
    void expect_current(const Record& r, uint32_t pos)
    {
        EXPECT_EQ(fcb(kDat)->isam_curpos, pos);
        for (const IndexDef& ix : kIndexes) {
            SCOPED_TRACE(ix.keyno);
            if (&r == &kBlank && ix.keyno == 4) {
                EXPECT_EQ(fcb(4)->curkey_state, kKeyStateNone);
                continue;
            }
            EXPECT_EQ(fcb(ix.keyno)->curkey_state, kKeyStateValid);
            const Bytes want = expected_key(r, ix.keyno, pos);
            EXPECT_EQ(image1(ix.keyno), want);
            EXPECT_EQ(btree_key(ix.keyno), want);
        }
    }
    LogCapture log_;
    std::string dat_;
    std::vector<std::string> names_;
};

using States = std::vector<uint16_t>;

TEST_F(CurrentRecord, NullImageFailsEveryImageButStoresThePosition)
{
    fcb(kDat)->isam_flagword = 0;
    inst().high_word = 0;
    EXPECT_EQ(kvSetCurrentRecord(kDat, 0x1234, nullptr, 0), 0);
    EXPECT_EQ(states(), (States{2, 2, 2, 2}));
    EXPECT_TRUE(stale());
    inst().high_word = 99;
    EXPECT_EQ(kvGetCurrentPos(kDat), 0x1234u);
    EXPECT_EQ(inst().high_word, 0u);
    EXPECT_EQ(inst().isamerr_cod, 0);
    uint32_t length = 77;
    EXPECT_EQ(kvGetCurrentKey(2, nullptr, &length), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 893);
    EXPECT_EQ(inst().isamerr_fil, 2);
    EXPECT_EQ(length, 0u);
}

TEST_F(CurrentRecord, EveryImageIsTheEncodersKey)
{
    fcb(kDat)->isam_flagword = kIsamKeysStale | kIsamKeepSerial;
    ASSERT_EQ(set(kA, 0x00012345), 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    expect_current(kA, 0x00012345);
    EXPECT_FALSE(stale());
    EXPECT_TRUE(fcb(kDat)->isam_flagword & kIsamKeepSerial);
    // a B-tree without a current node now has one to search again from
    for (const IndexDef& ix : kIndexes) EXPECT_EQ(fcb(ix.keyno)->curslot, 1);

    // the current key calls
    uint32_t length = 0;
    uint8_t buffer[8] = {};
    ASSERT_EQ(kvGetCurrentKey(3, buffer, &length), buffer);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), expected_key(kA, 3, 0x00012345));
    EXPECT_EQ(inst().isamerr_cod, 0);
    EXPECT_EQ(kvGetCurrentKey(2, nullptr, &length), fcb(2)->workkey1) << "a null buffer gives the index's own slot";

    // a record whose key in index 4 is all pad bytes has none there
    ASSERT_EQ(set(kBlank, 40), 0);
    expect_current(kBlank, 40);
    EXPECT_EQ(kvGetCurrentKey(4, buffer, &length), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 894);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kvGetCurrentKey(kDat, buffer, &length), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 48);
}

TEST_F(CurrentRecord, SelectionOfOneIndex)
{
    ASSERT_EQ(set(kA, 100, 5), 0);
    EXPECT_EQ(states(), (States{3, 3, 3, 1}));
    EXPECT_EQ(image1(5), expected_key(kA, 5, 100));

    // a re-read naming index 3 restricts an "all" call to it
    inst().reread_buffer_len = ~3;
    ASSERT_EQ(set(kB, 200), 0);
    inst().reread_buffer_len = 0;
    EXPECT_EQ(states(), (States{3, 1, 3, 3}));
    EXPECT_EQ(image1(3), expected_key(kB, 3, 200));

    // 0xFFFE builds every index that is not stale
    fcb(2)->curkey_state = kKeyStateValid;
    ASSERT_EQ(set(kA, 300, 0xFFFE), 0);
    EXPECT_EQ(states(), (States{1, 1, 3, 3}));
    EXPECT_EQ(image1(2), expected_key(kA, 2, 300));

    // a skipped index keeps its image and hands it to the B-tree
    ASSERT_EQ(set(kB, 400), 0);
    const Bytes kept = image1(2);
    std::memset(fcb(2)->curkey, 0xEE, 4);
    ASSERT_EQ(set(kA, 500, 0xFFFF, 2), 0);
    EXPECT_EQ(image1(2), kept);
    EXPECT_EQ(btree_key(2), kept);
    EXPECT_EQ(image1(5), expected_key(kA, 5, 500));
}

TEST_F(CurrentRecord, AFailingIndexDoesNotStopTheOthers)
{
    auto image = image_of(kA);
    const Bytes before(image.get(), image.get() + kRecLen);
    inst().high_word = 0;
    // 10 bytes: index 4 (8..15) and 5 (12..15) do not lie inside
    EXPECT_EQ(kvSetCurrentRecord(kDat, 60, image.get(), 10), 445);
    EXPECT_EQ(inst().isamerr_cod, 445);
    EXPECT_EQ(inst().isamerr_fil, kDat);
    EXPECT_EQ(Bytes(image.get(), image.get() + kRecLen), before);
    EXPECT_EQ(states(), (States{1, 1, 2, 2}));
    EXPECT_TRUE(stale());
    EXPECT_EQ(image1(3), expected_key(kA, 3, 60));
    EXPECT_EQ(fcb(kDat)->isam_curpos, 60u);
    uint8_t buffer[8];
    EXPECT_EQ(kvGetCurrentKey(5, buffer, nullptr), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 893);
}

TEST_F(CurrentRecord, SaveChangeRestoreAndSwap)
{
    ASSERT_EQ(set(kA, 10), 0);
    fcb(kDat)->isam_flagword |= kIsamKeysStale;   // the bit comes back too
    ASSERT_EQ(IsamCurrentPos(kDat, kCurSave), 0);
    ASSERT_EQ(set(kBlank, 20), 0);
    EXPECT_FALSE(stale());
    ASSERT_EQ(IsamCurrentPos(kDat, kCurRestore), 0);
    expect_current(kA, 10);
    EXPECT_TRUE(stale());

    // save A, make B current, swap: A current, B saved; swap again: B
    fcb(kDat)->isam_flagword &= ~kIsamKeysStale;
    ASSERT_EQ(IsamCurrentPos(kDat, kCurSave), 0);
    ASSERT_EQ(set(kB, 30), 0);
    fcb(kDat)->isam_flagword |= kIsamKeysStale | kIsamKeepSerial;
    ASSERT_EQ(IsamCurrentPos(kDat, kCurSwap), 0);
    expect_current(kA, 10);
    EXPECT_FALSE(stale());
    EXPECT_TRUE(fcb(kDat)->isam_flagword & kIsamKeepSerial) << "only the stale bit moves";
    EXPECT_EQ(fcb(kDat)->isam_savedpos, 30u);
    EXPECT_EQ(kvsavedkey(3), fcb(3)->workkey2);
    EXPECT_EQ(image2(3), expected_key(kB, 3, 30));
    ASSERT_EQ(IsamCurrentPos(kDat, kCurSwap), 0);
    expect_current(kB, 30);
    EXPECT_TRUE(stale());
    EXPECT_EQ(fcb(kDat)->isam_savedpos, 10u);
    EXPECT_EQ(image2(2), expected_key(kA, 2, 10));
}

TEST_F(CurrentRecord, RestoreCopiesNoBytesOfAMissingKey)
{
    // the saved state of index 4 is "no key": restoring keeps its bytes
    ASSERT_EQ(set(kBlank, 10), 0);
    ASSERT_EQ(IsamCurrentPos(kDat, kCurSave), 0);
    EXPECT_EQ(kvsavedkey(4), nullptr);
    EXPECT_EQ(kvsavedkey(2), fcb(2)->workkey2);
    ASSERT_EQ(set(kA, 20), 0);
    ASSERT_EQ(IsamCurrentPos(kDat, kCurRestore), 0);
    EXPECT_EQ(fcb(4)->curkey_state, kKeyStateNone);
    EXPECT_EQ(image1(4), expected_key(kA, 4, 20));
    EXPECT_EQ(image1(2), expected_key(kBlank, 2, 10));
}

TEST_F(CurrentRecord, Refusals)
{
    EXPECT_EQ(IsamCurrentPos(2, kCurSave), 48);
    EXPECT_EQ(inst().isamerr_fil, 2);
    EXPECT_EQ(IsamCurrentPos(kDat, 3), 116);
    EXPECT_EQ(inst().isamerr_cod, 116);
    EXPECT_EQ(kvsetcurrentx(3, 1, nullptr, 0, 0xFFFF, -1), 48);
    EXPECT_EQ(IsamCurrentPos(7, kCurSave), 26) << "no file there";
    EXPECT_EQ(kvSetCurrentRecord(7, 1, nullptr, 0), 26);
    EXPECT_EQ(kvGetCurrentKey(7, nullptr, nullptr), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 26);
    // a missing index FCB ends a save with its lookup code, file = the data file
    ASSERT_EQ(CLOSEFILE(5, 0), 0);
    EXPECT_EQ(IsamCurrentPos(kDat, kCurSave), 26);
    EXPECT_EQ(inst().isamerr_fil, kDat);
}

TEST_F(CurrentRecord, CurrentPosition)
{
    inst().high_word = 5;
    EXPECT_EQ(kvGetCurrentPos(kDat), 0u) << "no current record";
    EXPECT_EQ(inst().high_word, 0u);
    EXPECT_EQ(inst().isamerr_cod, 0);
    inst().isamerr_cod = 9;
    inst().high_word = 7;   // a file of 4-byte positions keeps no high word
    ASSERT_EQ(kvSetCurrentRecord(kDat, 0xABCD, nullptr, 0), 0);
    EXPECT_EQ(kvcurpos(kDat), 0xABCDu);
    EXPECT_EQ(inst().high_word, 0u);
    EXPECT_EQ(kvGetCurrentPos(2), 0u) << "an index has no current record";
    EXPECT_EQ(kvGetCurrentPos(7), 0u);
    EXPECT_EQ(inst().isamerr_cod, 26);
    EXPECT_EQ(inst().isamerr_fil, 7);
}

TEST_F(CurrentRecord, StaleImageIsReadAgain)
{
    // the re-read asks the record read of the data file; its failure ends
    // the call with its code and the image stays stale
    fcb(2)->curkey_state = kKeyStateReread;
    inst().high_word = 0;
    ASSERT_EQ(kvSetCurrentRecord(kDat, 0x40, nullptr, 0), 0);
    fcb(2)->curkey_state = kKeyStateReread;
    uint8_t buffer[4];
    EXPECT_EQ(kvGetCurrentKey(2, buffer, nullptr), nullptr);
    EXPECT_NE(inst().isamerr_cod, 0);
    EXPECT_EQ(fcb(2)->curkey_state, kKeyStateReread);
    // a state no table knows: null and no error
    fcb(2)->curkey_state = 9;
    EXPECT_EQ(kvGetCurrentKey(2, buffer, nullptr), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 0);
}

TEST_F(CurrentRecord, SetCurKeyAndSaveArea)
{
    const uint8_t key[4] = {1, 2, 3, 4};
    inst().isamerr_cod = 0;
    EXPECT_EQ(kvsetcurkey(2, nullptr, key, kSlotAlternate, 1), fcb(2)->workkey2);
    EXPECT_EQ(image2(2), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(kvsavedkey(2), fcb(2)->workkey2);
    EXPECT_EQ(kvsetcurkey(2, fcb(2), nullptr, kSlotAlternate, 0), nullptr);
    EXPECT_EQ(fcb(2)->altkey_state, kKeyStateNone);
    inst().isamerr_cod = 445;
    EXPECT_EQ(kvsetcurkey(2, fcb(2), nullptr, kSlotCurrent, 0), nullptr);
    EXPECT_EQ(fcb(2)->curkey_state, kKeyStateFailed);

    std::vector<uint8_t> big(1500, 0x5A);
    EXPECT_EQ(kvisamsavebuf(big.data(), 1500), 0);
    EXPECT_EQ(inst().isam_save_area[1023], 0x5A);
    EXPECT_EQ(kvisamsavebuf(nullptr, 10), 0);
    EXPECT_EQ(kvcopystaleflag(0x200001, kIsamKeysStale | 0x10), 0x200001u | kIsamKeysStale);
    EXPECT_EQ(kvcopystaleflag(0x200001 | kIsamKeysStale, 0x10), 0x200001u);
}

}  // namespace

namespace {

TEST_F(CurrentRecord, IdentityValueFollowsTheRecord)
{
    ASSERT_EQ(kvAddIdentityField(kDat, 1000, 1, 0), 0) << inst().uerr_cod;
    ASSERT_EQ(set(kA, 10), 0);
    EXPECT_EQ(fcb(kDat)->isam_posflags[0], 4);
    EXPECT_EQ(fcb(kDat)->isam_pos[0], kA.id);
    ASSERT_EQ(IsamCurrentPos(kDat, kCurSave), 0);
    ASSERT_EQ(set(kB, 20), 0);
    EXPECT_EQ(fcb(kDat)->isam_pos[0], kB.id);
    ASSERT_EQ(IsamCurrentPos(kDat, kCurRestore), 0);
    EXPECT_EQ(fcb(kDat)->isam_pos[0], kA.id);
    EXPECT_EQ(fcb(kDat)->isam_posflags[0], 4);

    // without an image the value cannot be taken: 445, no value
    inst().high_word = 0;
    EXPECT_EQ(kvSetCurrentRecord(kDat, 30, nullptr, 0), 445);
    EXPECT_EQ(fcb(kDat)->isam_posflags[0], 0);
    EXPECT_EQ(fcb(kDat)->isam_curpos, 30u);
    // a damaged length is refused, nothing moved
    fcb(kDat)->isam_posflags[0] = 9;
    EXPECT_EQ(IsamCurrentPos(kDat, kCurSave), 435);
    EXPECT_EQ(fcb(kDat)->isam_posflags[1], 4);
}

// After a record is made current, stepping in an index continues from its
// key although the B-tree had no current node.
TEST_F(CurrentRecord, SteppingContinuesFromTheCurrentRecord)
{
    const Record records[] = {kA, kB, kBlank};   // ids 7, 9, 11
    uint32_t pos = 100;
    for (const Record& r : records) {
        const Bytes k = expected_key(r, 2, pos);
        inst().high_word = 0;
        ASSERT_EQ(ADDKEYPOS(2, k.data(), pos, 0), 0) << inst().uerr_cod;
        pos += 100;
    }
    kvclearcurpos(fcb(2));
    ASSERT_EQ(set(kB, 200), 0);
    uint8_t found[4];
    inst().high_word = 0;
    EXPECT_EQ(kvstepkey(2, found, 1), 300u) << inst().uerr_cod;
    EXPECT_EQ(Bytes(found, found + 4), expected_key(kBlank, 2, 300));
    ASSERT_EQ(set(kB, 200), 0);
    EXPECT_EQ(kvstepkey(2, found, 2), 100u) << inst().uerr_cod;
    EXPECT_EQ(Bytes(found, found + 4), expected_key(kA, 2, 100));
}

}  // namespace

// Altering a record layout: the new version in "QZ!FLXR" and the header,
// key segments renumbered in the stored definition and the key map, the
// refusals that store nothing, and failures injected into every store that
// leave old records reading as before.
#include "files/dar.h"
#include "layoutver_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace {

using namespace lvfix;

const FieldDef kId{"id", KV_INT4, 4};
const FieldDef kName{"name", KV_FPSTRING, 12};
const FieldDef kCount{"count", KV_INT2, 2};
const FieldDef kPre{"pre", KV_CHAR, 1};

Bytes image(uint32_t id, const std::string& name)
{
    Bytes b(16, 0);
    wr32(b.data(), id);
    b[4] = static_cast<uint8_t>(name.size());
    std::memcpy(b.data() + 5, name.data(), name.size());
    return b;
}

// The stored definition's segment field numbers, index by index.
std::vector<int16_t> stored_segments(const Bytes& block0)
{
    std::vector<int16_t> out;
    auto* copy = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(block0.size())));
    std::memcpy(copy, block0.data(), block0.size());
    uint32_t used = 0;
    char dext[16] = {}, iext[16] = {};
    IFIL* ifil = kvifilunpack(copy, dext, iext, 0x1, static_cast<uint32_t>(block0.size()), &used, 1);
    if (ifil == nullptr) return out;
    for (int i = 0; i < ifil->dnumidx; ++i)
        for (int j = 0; j < ifil->iidxarr[i].inumseg; ++j) out.push_back(ifil->iidxarr[i].isegarr[j].soffset);
    out.push_back(static_cast<int16_t>(ifil->dreclen));
    kvFree(ifil);
    return out;
}

TEST_F(LayoutVerTest, AFieldAddedAtTheEndRenumbersNothingAndRaisesBothCounts)
{
    make({kId, kName});
    const Bytes old = image(7, "seven");
    const uint64_t at = write_record(old, 0);
    MapOf change({keep(kId), keep(kName), add(kCount)});
    ASSERT_EQ(kvAlterRecordLayout(kDat, &change.map), 0) << inst().uerr_cod;

    const flxrcodec::Resource r = decoded();
    ASSERT_EQ(r.maps.size(), 1u);
    const flxrcodec::Map& m = r.maps[0];
    EXPECT_EQ(m.tag, 1u);
    EXPECT_EQ(m.old_fixed, 16u);
    EXPECT_EQ(m.new_fixed, 18u);
    EXPECT_EQ(m.size, flxrcodec::loaded_size(m));
    ASSERT_EQ(m.entries.size(), 3u);
    EXPECT_EQ(m.entries[2].flags, kFlxAdd);
    EXPECT_EQ(m.entries[2].name, "count");
    EXPECT_EQ(kvlayoutversion(data()), 1);
    EXPECT_EQ(hget16(data(), hdroff::kRecLen), 18);
    EXPECT_EQ(stored_segments(block(0)), (std::vector<int16_t>{0, 18}));
    EXPECT_EQ(inst().key_segs[kIdx][0].offset, 0);

    // the old record reads in the new layout; a new one as written
    Bytes out;
    ASSERT_EQ(read_record(at, &out), 0);
    EXPECT_EQ(out, cat_zeros(old, 2));
    EXPECT_EQ(record_length(at), 18u);
    const Bytes fresh = cat_zeros(image(8, "eight"), 2);
    const uint64_t at2 = write_record(fresh, 1);
    // the same after the set is closed and opened again
    ASSERT_EQ(kvCloseIfil(&built_->ifil), 0);
    ASSERT_EQ(kvOpenIfil(&built_->ifil), 0) << inst().isamerr_cod;
    EXPECT_EQ(kvlayoutversion(data()), 1);
    ASSERT_EQ(read_record(at, &out), 0);
    EXPECT_EQ(out, cat_zeros(old, 2));
    ASSERT_EQ(read_record(at2, &out), 0);
    EXPECT_EQ(out, fresh);
}

// The stored map byte for byte, written out from the resource's table
// rather than through the codec: a keep, a change with a new length, type
// and name, and an add with a default.
TEST_F(LayoutVerTest, TheStoredMapIsByteForByteItsTable)
{
    make({kId, kName});
    Change retitled{kFlxChange | kFlxNewLength | kFlxNewType | kFlxNewName, "name", KV_FPSTRING, 12, {}, "title",
                    KV_F2STRING, 14};
    MapOf change({keep(kId), retitled, add(kCount, {1, 0})});
    ASSERT_EQ(kvAlterRecordLayout(kDat, &change.map), 0) << inst().uerr_cod;
    const uint32_t new_fixed = hget16(data(), hdroff::kRecLen);
    EXPECT_EQ(new_fixed, 20u);   // id 4, title 14, count 2
    Bytes want;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint32_t v) { want.push_back(static_cast<uint8_t>(v)), want.push_back(static_cast<uint8_t>(v >> 8)); };
    auto text = [&](const char* t) { want.insert(want.end(), t, t + std::strlen(t) + 1); };
    u32(0), u32(17), text("QZ!FLXR"), u32(0), u32(0), u32(1);
    // tag, loaded size (24 + 3 x 72 + "id" "name" "title" "count" with NULs + 2 value bytes), entries, lengths
    u32(1), u32(24 + 3 * 72 + 3 + 5 + 6 + 6 + 2), u32(3), u32(16), u32(new_fixed);
    u32(kFlxKeep), u16(KV_INT4), u16(4), text("id");
    u32(0x1F), u16(KV_FPSTRING), u16(12), u16(0), text("name"), u16(14), u16(KV_F2STRING), text("title");
    u32(kFlxAdd), u16(KV_INT2), u16(2), u16(2), text("count"), want.push_back(1), want.push_back(0);
    EXPECT_EQ(resource(), want);
}

TEST_F(LayoutVerTest, TwoVersionsOldConvertsInTwoSteps)
{
    make({kId, kName});
    const Bytes old = image(7, "seven");
    const uint64_t at = write_record(old, 0);
    MapOf first({keep(kId), keep(kName), add(kCount, {0x34, 0x12})});
    ASSERT_EQ(kvAlterRecordLayout(kDat, &first.map), 0);
    MapOf second({keep(kId), drop(kName), keep(kCount), add({"tail", KV_FSTRING, 3}, {'z'})});
    ASSERT_EQ(kvAlterRecordLayout(kDat, &second.map), 0) << inst().uerr_cod;
    EXPECT_EQ(kvlayoutversion(data()), 2);
    EXPECT_EQ(decoded().maps.size(), 2u);
    Bytes out;
    ASSERT_EQ(read_record(at, &out), 0);
    // id, count (its default from the first step), tail (its default, zeros after)
    EXPECT_EQ(out, (Bytes{7, 0, 0, 0, 0x34, 0x12, 'z', 0, 0}));
    // the same as converting the first step's result again
    uint32_t length = 16;
    uint8_t* one = nullptr;
    Bytes stored = old;
    uint8_t* in = stored.data();
    ASSERT_EQ(kvcvtimage(data(), in, 0, 16, kvlayoutmap(data(), 0), nullptr, &length), 0);
    Bytes step(length);
    ASSERT_EQ(kvcvtimage(data(), in, 0, 16, kvlayoutmap(data(), 0), step.data(), &length), 0);
    ASSERT_EQ(kvcvtimage(data(), step.data(), 0, length, kvlayoutmap(data(), 1), nullptr, &length), 0);
    Bytes twice(length);
    ASSERT_EQ(kvcvtimage(data(), step.data(), 0, 18, kvlayoutmap(data(), 1), twice.data(), &length), 0);
    EXPECT_EQ(twice, out);
    // a caller's image with leading room: the block keeps as much room
    length = 16;
    one = stored.data();
    ASSERT_EQ(kvcvtoldrec(data(), 0, 0, -8, 4, 0, &length, &one), 0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Bytes(one, one + 8), Bytes(8, 0));
    EXPECT_EQ(Bytes(one + 8, one + 8 + length), out);
    EXPECT_EQ(kvAllocSize(one), 8 + length + 4);
    kvFree(one);
}

TEST_F(LayoutVerTest, CompressedOlderRecordsAreExpandedThenConverted)
{
    make({kId, kName}, true, kXcOptLayouts | kXcOptCompressed);
    bool packed = false;
    const Bytes zeros(16, 0);   // packs
    const uint64_t a = write_compressed(zeros, 0, &packed);
    EXPECT_TRUE(packed);
    const Bytes plain = image(0x01020304, "abcdefghij");
    const uint64_t b = write_compressed(plain, 0, &packed);
    MapOf change({keep(kId), keep(kName), add(kCount, {9, 0})});
    ASSERT_EQ(kvAlterRecordLayout(kDat, &change.map), 0) << inst().uerr_cod;
    Bytes out;
    ASSERT_EQ(read_record(a, &out), 0);
    EXPECT_EQ(out, cat({zeros, {9, 0}}));
    EXPECT_EQ(record_length(a), 18u);
    ASSERT_EQ(read_record(b, &out), 0);
    EXPECT_EQ(out, cat({plain, {9, 0}}));
    // the reader never hands a compressed record to the converter itself
    uint32_t length = 24;
    uint8_t* block = nullptr;
    inst().high_word = 0;
    EXPECT_EQ(kvcvtoldrec(data(), 0, static_cast<uint32_t>(a), 10, 0, 0, &length, &block), 43);
    EXPECT_EQ(block, nullptr);
}

TEST_F(LayoutVerTest, AFieldAddedBeforeAnIndexedFieldMovesItsSegment)
{
    make({kName, kId}, true, kXcOptLayouts, {{1, 4, 12}});
    Bytes old(16, 0);
    old[0] = 3;
    std::memcpy(old.data() + 1, "abc", 3);
    wr32(old.data() + 12, 99);
    const uint64_t at = write_record(old, 0);
    MapOf change({add(kPre), keep(kName), keep(kId)});
    ASSERT_EQ(kvAlterRecordLayout(kDat, &change.map), 0) << inst().uerr_cod;
    EXPECT_EQ(stored_segments(block(0)), (std::vector<int16_t>{2, 20}));
    EXPECT_EQ(inst().key_segs[kIdx][0].offset, 2);
    Bytes out;
    ASSERT_EQ(read_record(at, &out), 0);
    Bytes want(20, 0);
    std::memcpy(want.data() + 1, old.data(), 12);
    wr32(want.data() + 16, 99);
    EXPECT_EQ(out, want);
}

struct Refusal {
    const char* what;
    std::function<std::vector<Change>()> change;
    uint16_t code;
};

TEST_F(LayoutVerTest, RefusedChangesStoreNothing)
{
    const FieldDef note{"note", KV_2STRING, 20};
    make({kId, kName, note});
    ASSERT_EQ(kvAddIdentityField(kDat, 1, 1, 0), 0) << inst().uerr_cod;
    const Bytes old = image(7, "seven");
    const uint64_t at = write_record(cat({old, {0, 0}}), 0);
    Change resized{kFlxChange | kFlxNewLength, "id", KV_INT4, 4, {}, {}, 0, 8};
    Change narrowed{kFlxChange | kFlxNewType, "note", KV_2STRING, 20, {}, {}, KV_PSTRING, 0};
    Change defaulted{kFlxChange | kFlxNewDefault, "name", KV_FPSTRING, 12, {}, {}, 0, 0};
    const Refusal cases[] = {
        {"dropping an indexed field", [&] { return std::vector<Change>{drop(kId), keep(kName), keep(note)}; }, 454},
        {"an indexed field's length", [&] { return std::vector<Change>{resized, keep(kName), keep(note)}; }, 454},
        {"162 to 154", [&] { return std::vector<Change>{keep(kId), keep(kName), narrowed}; }, 454},
        {"a new default", [&] { return std::vector<Change>{keep(kId), defaulted, keep(note)}; }, 454},
        {"a default that does not fit",
         [&] { return std::vector<Change>{keep(kId), keep(kName), keep(note), add(kCount, {1, 2, 3})}; }, 749},
        // the segment of id would move first: nothing of that is stored
        {"renumbered, then a default that does not fit",
         [&] { return std::vector<Change>{add(kPre), keep(kId), keep(kName), keep(note), add(kCount, {1})}; }, 749},
        {"the identity field would move",
         [&] { return std::vector<Change>{add(kPre), keep(kId), keep(kName), keep(note)}; }, 454},
    };
    const State before = state();
    for (const Refusal& r : cases) {
        SCOPED_TRACE(r.what);
        MapOf m(r.change());
        EXPECT_EQ(kvAlterRecordLayout(kDat, &m.map), r.code);
        EXPECT_EQ(inst().uerr_cod, r.code);
        EXPECT_TRUE(state() == before);
        EXPECT_EQ(kvIdentityFieldNumber(kDat), 0);
    }
    MapOf tagged({keep(kId), keep(kName), keep(note)});
    tagged.map.tag = 2;
    EXPECT_EQ(kvAlterRecordLayout(kDat, &tagged.map), 454);
    EXPECT_EQ(kvAlterRecordLayout(kDat, nullptr), 540);
    EXPECT_TRUE(state() == before);
    Bytes out;
    ASSERT_EQ(read_record(at, &out), 0);
    EXPECT_EQ(out, cat({old, {0, 0}}));
}

TEST_F(LayoutVerTest, RenamesWiderPrefixesAndALongerNullBitmapAreTaken)
{
    const FieldDef nul{"$NULFLD$", KV_ARRAY, 1};
    const FieldDef note{"note", KV_PSTRING, 20};
    make({kId, nul, kName, note});
    Change renamed{kFlxRenameOnly, "id", KV_INT4, 4, {}, "key", 0, 0};
    Change grown{kFlxChange | kFlxNewLength, "$NULFLD$", KV_ARRAY, 1, {}, {}, 0, 2};
    Change widened{kFlxChange | kFlxNewType, "note", KV_PSTRING, 20, {}, {}, KV_2STRING, 0};
    MapOf m({renamed, grown, keep(kName), widened});
    ASSERT_EQ(kvAlterRecordLayout(kDat, &m.map), 0) << inst().uerr_cod;
    EXPECT_EQ(inst().key_segs[kIdx][0].offset, 0);
    const Bytes names = block(2);
    EXPECT_NE(std::search(names.begin(), names.end(), "key", "key" + 3), names.end());
    const flxrcodec::Map stored = decoded().maps.at(0);
    EXPECT_EQ(stored.entries[0].new_name, "key");
    EXPECT_EQ(stored.entries[1].new_length, 2);
    EXPECT_EQ(stored.entries[3].new_type, KV_2STRING);
    EXPECT_EQ(stored.new_fixed, 18u);   // id 4, bitmap 2, name 12
}

TEST_F(LayoutVerTest, AFlexibleFileTakesNoMeasuredFieldAndNoLengthAbove65535)
{
    make({kId, kName}, true, kXcOptLayouts | kXcOptVarOption);
    const State before = state();
    // a field added before the indexed one renumbers its segment first
    MapOf measured({add(kPre), keep(kId), keep(kName), add({"note", KV_STRING, 10})});
    EXPECT_EQ(kvAlterRecordLayout(kDat, &measured.map), 454);
    EXPECT_TRUE(state() == before);
    MapOf huge({add(kPre), keep(kId), keep(kName), add({"blob", KV_FSTRING, 65520})});
    EXPECT_EQ(kvAlterRecordLayout(kDat, &huge.map), 120);
    EXPECT_TRUE(state() == before);
}

TEST_F(LayoutVerTest, AFailureInAnyStoreLeavesOldRecordsReadingAsBefore)
{
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind == 0 ? "writes" : kind == 1 ? "reads" : "allocations");
        make({kName, kId}, true, kXcOptLayouts, {{1, 4, 12}});
        // every change reaches the file at once
        hset16(data(), hdroff::kFileMode, static_cast<uint16_t>(hget16(data(), hdroff::kFileMode) | 0x40));
        Bytes old(16, 0);
        old[0] = 2;
        old[1] = 'o';
        old[2] = 'k';
        wr32(old.data() + 12, 5);
        const uint64_t at = write_record(old, 0);
        int failures = 0;
        for (int k = 1; k < 3000; ++k) {
            SCOPED_TRACE(k);
            const State before = state();
            MapOf m({add(kPre), keep(kName), keep(kId)});
            uint16_t rc = 0;
            {
                SeamGuard guard;
                if (kind == 0) countdown_fault::install_writes();
                if (kind == 1) countdown_fault::install_reads();
                if (kind == 2) countdown_fault::install_calloc();
                countdown_fault::arm(k, false);
                rc = kvAlterRecordLayout(kDat, &m.map);
                countdown_fault::countdown = 0;
            }
            if (rc == 0) {
                EXPECT_EQ(kvlayoutversion(data()), 1);
                Bytes out;
                ASSERT_EQ(read_record(at, &out), 0);
                EXPECT_EQ(out.size(), 20u);
                break;
            }
            ++failures;
            const State after = state();
            EXPECT_TRUE(after.b0 == before.b0 && after.b1 == before.b1 && after.b2 == before.b2) << rc;
            EXPECT_TRUE(after.flxr == before.flxr) << rc;
            EXPECT_TRUE(after.keymap == before.keymap) << rc;
            // space taken by a failed write may stay; the layout's words
            // are as they were
            EXPECT_EQ(hget16(data(), hdroff::kRecLen), 16);
            EXPECT_EQ(xget16(data(), xhdroff::kSerialSeg), rd16(before.xhdr.data() + xhdroff::kSerialSeg));
            EXPECT_EQ(kvlayoutversion(data()), 0);
            EXPECT_EQ(data()->layout_version_count, 0);
            Bytes out;
            ASSERT_EQ(read_record(at, &out), 0);
            EXPECT_EQ(out, old);
        }
        EXPECT_GT(failures, 0);
        ASSERT_EQ(kvDeleteIfil(&built_->ifil), 0) << inst().isamerr_cod;
    }
}

// The identity field moves to a new number at the same offset; a failure
// in any later store gives it back its old number, seed and value, which
// only the old layout can hold.
TEST_F(LayoutVerTest, AFailedStorePutsTheIdentityFieldBackOnItsOldNumber)
{
    const FieldDef a{"a", KV_INT2, 2}, b{"b", KV_INT2, 2}, c{"c", KV_INT4, 4};
    make({a, b, kId}, false);
    hset16(data(), hdroff::kFileMode, static_cast<uint16_t>(hget16(data(), hdroff::kFileMode) | 0x40));
    ASSERT_EQ(kvAddIdentityField(kDat, 100, 5, 2), 0) << inst().uerr_cod;
    ASSERT_EQ(kvSetIdentityValue(kDat, 140), 0);
    int failures = 0;
    for (int k = 1; k < 3000; ++k) {
        SCOPED_TRACE(k);
        MapOf m({drop(a), drop(b), add(c), keep(kId)});
        uint16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_writes();
            countdown_fault::arm(k, false);
            rc = kvAlterRecordLayout(kDat, &m.map);
            countdown_fault::countdown = 0;
        }
        int64_t value = 0;
        if (rc == 0) {
            EXPECT_EQ(kvIdentityFieldNumber(kDat), 1);
            ASSERT_EQ(kvGetIdentityValue(kDat, 2, &value), 0);
            EXPECT_EQ(value, 140);
            break;
        }
        ++failures;
        EXPECT_EQ(kvIdentityFieldNumber(kDat), 2) << rc;
        ASSERT_EQ(kvGetIdentityValue(kDat, 2, &value), 0) << rc;
        EXPECT_EQ(value, 140);
        ASSERT_EQ(kvGetIdentityValue(kDat, 3, &value), 0);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(kvlayoutversion(data()), 0);
    }
    EXPECT_GT(failures, 0);
}

}  // namespace

// Identity fields: the values handed out for each width and signedness up
// to exhaustion (1002), setting a value, the refusals, the descriptor kept
// across close and open (checked on disk by the independent decoder), a
// second field (913) and header counts that disagree with the chain (916).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "base/alloc.h"
#include "defblocks_fixture.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/fileinfo.h"
#include "files/pagecache.h"
#include "files/records.h"
#include "isam/isam.h"
#include "platform/seam.h"

namespace {

using defcodec::LayoutField;

// Fields 0..5: unsigned 1 byte, signed 2, signed 4, signed 8, unsigned 8,
// unsigned 4.
const std::vector<LayoutField> kFields = {{1, KV_CHARU, 0}, {2, KV_INT2, 0},  {4, KV_INT4, 0},
                                          {8, KV_INT8, 0},  {8, KV_INT8U, 0}, {4, KV_INT4U, 0}};

class Identity : public DefFileTest {
protected:
    void make(bool huge = false)
    {
        create(huge);
        std::vector<uint8_t> layout = defcodec::wide_layout(kFields);
        DefBlockDescriptor d{layout.data(), static_cast<uint32_t>(layout.size()), 0, 1, 1};
        ASSERT_EQ(kvsetdef(kNo, &d), 0) << inst().uerr_cod;
    }
    int16_t take(int64_t* v) { return kvGetIdentityValue(kNo, 1, v); }
    // the DAR entries on disk, anchor first
    std::vector<defcodec::DarEntry> stored_entries()
    {
        std::vector<defcodec::DarEntry> out;
        for (const resdec::Resource& r : chain().resources)
            if (r.type == 11) out.push_back(defcodec::decode_dar(r.body));
        return out;
    }
};

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

TEST_F(Identity, ValuesThenExhausted)
{
    struct Case {
        const char* what;
        uint32_t field;
        int64_t seed;
        int32_t increment;
        std::vector<int64_t> values;   // then 1002
    };
    const Case cases[] = {
        {"1-byte unsigned +2", 0, 250, 2, {250, 252, 254}},
        {"1-byte unsigned -100", 0, 200, -100, {200, 100, 0}},
        {"2-byte signed +1", 1, 32766, 1, {32766, 32767}},
        {"2-byte signed -1", 1, -32767, -1, {-32767, -32768}},
        {"4-byte signed +5", 2, 2147483640, 5, {2147483640, 2147483645}},
        {"4-byte unsigned +300", 5, 4294966996, 300, {4294966996}},
        {"8-byte signed: only the wrap", 3, kMax64 - 1, 1, {kMax64 - 1, kMax64}},
        {"8-byte signed down", 3, kMin64 + 1, -1, {kMin64 + 1, kMin64}},
        {"8-byte unsigned: only the wrap", 4, -2, 1, {-2, -1}},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kvAddIdentityField(kNo, c.seed, c.increment, c.field), 0) << inst().uerr_cod;
        EXPECT_EQ(kvIdentityFieldNumber(kNo), static_cast<int32_t>(c.field));
        int64_t v = 0;
        for (int64_t want : c.values) {
            ASSERT_EQ(take(&v), 0);
            EXPECT_EQ(v, want);
            EXPECT_EQ(static_cast<int64_t>(inst().identity_taken), want);
        }
        EXPECT_EQ(take(&v), 1002);
        EXPECT_EQ(take(&v), 1002);
        // the last value handed out stays the current one
        ASSERT_EQ(kvGetIdentityValue(kNo, 2, &v), 0);
        EXPECT_EQ(v, c.values.back());
        ASSERT_EQ(kvDropIdentityField(kNo), 0);
        EXPECT_EQ(kvIdentityFieldNumber(kNo), -1);
        EXPECT_EQ(inst().uerr_cod, 914);
    }
}

TEST_F(Identity, SetValueClearsExhaustion)
{
    make();
    ASSERT_EQ(kvAddIdentityField(kNo, 32766, 1, 1), 0);
    int64_t v = 0;
    ASSERT_EQ(take(&v), 0);
    ASSERT_EQ(take(&v), 0);
    ASSERT_EQ(take(&v), 1002);
    EXPECT_EQ(kvSetIdentityValue(kNo, 32768), 1002);
    EXPECT_EQ(kvSetIdentityValue(kNo, -32769), 1002);
    ASSERT_EQ(kvSetIdentityValue(kNo, 10), 0);
    ASSERT_EQ(take(&v), 0);
    EXPECT_EQ(v, 10);
    ASSERT_EQ(kvGetIdentityValue(kNo, 3, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(kvGetIdentityValue(kNo, 4, &v), 0);
    EXPECT_EQ(v, 32766);
    // 8 bytes are never range checked when set
    ASSERT_EQ(kvDropIdentityField(kNo), 0);
    ASSERT_EQ(kvAddIdentityField(kNo, 0, 1, 4), 0);
    EXPECT_EQ(kvSetIdentityValue(kNo, -1), 0);
}

TEST_F(Identity, DefinitionRefusals)
{
    make();
    struct Case {
        const char* what;
        int64_t seed;
        int32_t increment;
        uint32_t field;
        int16_t code;
    };
    const Case cases[] = {
        {"increment 300 on 1 byte", 0, 300, 0, 1002},
        {"seed above 1-byte range", 256, 1, 0, 1002},
        {"negative seed unsigned", -1, 1, 5, 1002},
        {"seed above 2-byte signed", 32768, 1, 1, 1002},
        {"increment 0", 0, 0, 2, 749},
        {"field beyond the layout", 0, 1, 6, 433},
    };
    for (const Case& c : cases) EXPECT_EQ(kvAddIdentityField(kNo, c.seed, c.increment, c.field), c.code) << c.what;
    EXPECT_EQ(kvIdentityFieldNumber(kNo), -1);
    ASSERT_EQ(kvAddIdentityField(kNo, 0, 300, 2), 0) << "increment 300 on 4 bytes";
    EXPECT_EQ(kvAddIdentityField(kNo, 0, 1, 3), 913);
    int64_t v;
    EXPECT_EQ(kvGetIdentityValue(kNo, 5, &v), 749);
}

TEST_F(Identity, NoLayoutOrStandardHeader)
{
    XCREblk x{};
    ASSERT_EQ(CREATEDATFILX(kNo, file_.c_str(), 32, 4096, 0, 0, nullptr, nullptr, &x), 0);
    EXPECT_EQ(kvAddIdentityField(kNo, 1, 1, 0), 199);
    close_file();
    XCREblk std_hdr{};
    std_hdr.x8mode = 0x10000u;
    const std::string p = path("std.dat");
    ASSERT_EQ(CREATEDATFILX(kNo, p.c_str(), 32, 4096, 0, 0, nullptr, nullptr, &std_hdr), 0);
    EXPECT_EQ(xget32(fcb(), xhdroff::kDarAnchorLow), 0u);
    EXPECT_EQ(kvAddDarEntry(kNo, nullptr, 0), 734);
}

// The descriptor is written back at close and loaded at open; on disk the
// anchor and the entry read as their tables say.
TEST_F(Identity, KeptAcrossCloseAndOpen)
{
    for (bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte offsets" : "4-byte offsets");
        std::filesystem::remove(file_);
        make(huge);
        ASSERT_EQ(kvAddIdentityField(kNo, 1000, 7, 2), 0);
        int64_t v = 0;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(take(&v), 0);
        close_file();

        const std::vector<uint8_t> b = bytes();
        EXPECT_EQ(b[128 + 272], 1) << "identity count";
        EXPECT_NE(u32(b, 100) & 0x8000u, 0u);
        EXPECT_NE(u32(b, 128 + 100) & 0x800u, 0u);
        const std::vector<defcodec::DarEntry> e = stored_entries();
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].number, 0u);
        EXPECT_EQ(e[0].name, "QZ!DAR");
        EXPECT_EQ(e[0].text, "DAR Anchor");
        EXPECT_EQ(e[0].kind, 0);
        EXPECT_EQ(e[0].flags, 2);
        const uint64_t anchor = static_cast<uint64_t>(u32(b, 128 + 264)) << 32 | u32(b, 128 + 268);
        EXPECT_EQ(e[0].own_pos, anchor);
        EXPECT_EQ(e[1].number, 1u);
        EXPECT_EQ(e[1].kind, 1);
        EXPECT_EQ(e[1].text, "Identity Field");
        EXPECT_EQ(e[1].flags & (2 | 4 | 32 | 128), 2 | 4);
        EXPECT_EQ(e[1].seed, 1000);
        EXPECT_EQ(e[1].current, 1021);
        EXPECT_EQ(e[1].increment, 7);
        EXPECT_EQ(e[1].field, 2u);
        EXPECT_EQ(e[1].width, 4u);
        EXPECT_EQ(e[1].id_flags & (1 | 4 | 64), 4u | 64u);

        ASSERT_EQ(reopen(), 0) << inst().uerr_cod;
        ASSERT_EQ(take(&v), 0);
        EXPECT_EQ(v, 1021);
        EXPECT_EQ(kvAddIdentityField(kNo, 0, 1, 0), 913);
        ASSERT_EQ(kvDropIdentityField(kNo), 0);
        close_file();
        EXPECT_EQ(stored_entries().size(), 1u);
        const std::vector<uint8_t> after = bytes();
        EXPECT_EQ(after[128 + 272], 0);
        EXPECT_EQ(u32(after, 128 + 100) & 0x800u, 0u);
        ASSERT_EQ(reopen(), 0) << inst().uerr_cod;
        EXPECT_EQ(kvIdentityFieldNumber(kNo), -1);
        close_file();
    }
}

TEST_F(Identity, CountsThatDisagreeRefuseOpen)
{
    struct Case {
        const char* what;
        bool with_field;
        uint8_t count;
    };
    const Case cases[] = {{"counted but none", false, 1}, {"one but counted two", true, 2}, {"one, counted none", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file_);
        make();
        if (c.with_field) {
            ASSERT_EQ(kvAddIdentityField(kNo, 1, 1, 2), 0);
        }
        close_file();
        patch(128 + 272, {c.count});
        EXPECT_EQ(reopen(), 916);
        EXPECT_EQ(fcb()->status, kFcbFree);
        EXPECT_EQ(fcb()->dar_identity, nullptr);
    }
}

}  // namespace

namespace {

// Dropping a changed identity field releases its entry's record units to
// the delete stack of the fixed-length file: the stack must stay whole, so
// new records take exactly those units, then come from beyond them.
TEST_F(Identity, DropLeavesTheDeleteStackWhole)
{
    make();
    ASSERT_EQ(kvAddIdentityField(kNo, 1, 1, 2), 0);
    int64_t v = 0;
    ASSERT_EQ(take(&v), 0);   // the descriptor is changed now
    const auto* desc = static_cast<const uint8_t*>(fcb()->dar_identity);
    const uint64_t entry = static_cast<uint64_t>(rd32(desc + daroff::kPosHigh)) << 32 | rd32(desc + daroff::kPosLow);
    ASSERT_EQ(kvDropIdentityField(kNo), 0);
    std::set<uint64_t> reused;
    const uint32_t units = (22 + 256 + 31) / 32;
    for (uint32_t i = 0; i < units; ++i) {
        const uint32_t low = NEWREC(kNo);
        const uint64_t pos = static_cast<uint64_t>(inst().high_word) << 32 | low;
        inst().high_word = 0;
        ASSERT_NE(low, 0u) << inst().uerr_cod;
        EXPECT_GE(pos, entry);
        EXPECT_LT(pos, entry + 32 * units);
        reused.insert(pos);
        uint8_t rec[32];
        std::memset(rec, 'r', sizeof rec);
        ASSERT_EQ(WRITEREC(kNo, low, rec), 0);
    }
    EXPECT_EQ(reused.size(), units);
    const uint32_t low = NEWREC(kNo);
    inst().high_word = 0;
    EXPECT_GE(low, entry + 32 * units);
    close_file();
    chain();
    ASSERT_EQ(reopen(), 0);
}

}  // namespace

namespace {

// The value taken goes into the record at the descriptor's place only when
// the field lies inside the record passed; otherwise the field is looked
// up again (field 2 lies at offset 4), and a field that still does not fit
// leaves the record as it was (749).
TEST_F(Identity, AssignedOnlyInsideTheRecord)
{
    make();
    ASSERT_EQ(kvAddIdentityField(kNo, 0x01020304, 1, 2), 0);
    auto* desc = static_cast<uint8_t*>(fcb()->dar_identity);
    wr32(desc + daroff::kOffset, 24);
    wr32(desc + daroff::kLength, 4);
    int64_t v = 0;
    ASSERT_EQ(take(&v), 0);
    struct Case {
        uint32_t length;
        int16_t code;
        int32_t at;
    };
    for (const Case c : {Case{32, 0, 24}, Case{28, 0, 24}, Case{27, 0, 4}, Case{8, 0, 4},
                         Case{7, 749, 0}, Case{0, 749, 0}}) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> rec(32, 0xEE);
        EXPECT_EQ(kvAssignIdentityValue(fcb(), rec.data(), c.length), c.code);
        std::vector<uint8_t> want(32, 0xEE);
        if (c.code == 0) {
            const uint8_t value[4] = {4, 3, 2, 1};
            std::memcpy(want.data() + c.at, value, 4);
            EXPECT_EQ(inst().identity_offset, c.at);
            EXPECT_EQ(kvVerifyIdentityValue(fcb(), rec.data(), c.length), 0);
            rec[c.at + 1] ^= 1;
            EXPECT_EQ(kvVerifyIdentityValue(fcb(), rec.data(), c.length), 1);
            EXPECT_EQ(inst().isamerr_cod, 921);
            rec[c.at + 1] ^= 1;
        }
        EXPECT_EQ(rec, want);
    }
}

// NEWREC hands out the identity values with the serial numbers: each new
// record takes the next value; when the range is exhausted the new record
// is refused with 1002 and neither the serial number nor the value moves;
// with identity assignment switched off (file information mode 45) records
// are made without taking values.
TEST_F(Identity, NewRecordsTakeTheValues)
{
    make();
    ASSERT_EQ(kvAddIdentityField(kNo, 250, 2, 0), 0) << inst().uerr_cod;
    for (int64_t want : {250, 252, 254}) {
        ASSERT_NE(NEWREC(kNo), 0u) << inst().uerr_cod;
        EXPECT_EQ(static_cast<int64_t>(inst().identity_taken), want);
    }
    FCB* f = inst().fcb_table[kNo];
    const uint64_t serial = hget64(f, hdroff::kSerial);
    EXPECT_EQ(NEWREC(kNo), 0u);
    EXPECT_EQ(inst().uerr_cod, 1002);
    EXPECT_EQ(hget64(f, hdroff::kSerial), serial);
    int64_t v = 0;
    EXPECT_EQ(kvGetIdentityValue(kNo, 2, &v), 0);
    EXPECT_EQ(v, 254);

    ASSERT_EQ(kvSetIdentityValue(kNo, 10), 0);
    ASSERT_EQ(kvSetFileInfo(kNo, 1, 45), 0) << inst().uerr_cod;
    inst().identity_taken = 0;
    ASSERT_NE(NEWREC(kNo), 0u) << inst().uerr_cod;
    EXPECT_EQ(inst().identity_taken, 0u);
    EXPECT_EQ(kvGetIdentityValue(kNo, 2, &v), 0);
    EXPECT_EQ(v, 10);
    ASSERT_EQ(kvSetFileInfo(kNo, 0, 45), 0);
    ASSERT_NE(NEWREC(kNo), 0u) << inst().uerr_cod;
    EXPECT_EQ(inst().identity_taken, 10u);
}

}  // namespace

namespace {

// Items handed out by the instance's size-class pools: the descriptor of an
// identity field is one of them.
uint32_t pooled_in_use(const EngineInstanceState& s)
{
    uint32_t n = 0;
    for (int p = kFirstClassPool; p < kFirstClassPool + kClassCount; ++p)
        n += s.pools[p].total_items - s.pools[p].free_items;
    return n;
}

// A virtually closed file whose reopen fails at close keeps its number
// ('v', 38 returned) and everything its open loaded, the DAR descriptor
// with the values handed out since the open among it: the file goes on
// handing out values, and the close that follows once the file opens again
// writes the descriptor back, so the values after the next open follow on
// and none is handed out twice. Nothing is left in the pools after that
// close.
TEST_F(Identity, FailedReopenAtCloseKeepsTheValuesHandedOut)
{
    make();
    const uint32_t before = pooled_in_use(inst());
    ASSERT_EQ(kvAddIdentityField(kNo, 7, 1, 2), 0);
    int64_t v = 0;
    ASSERT_EQ(take(&v), 0);
    EXPECT_EQ(v, 7);
    ASSERT_NE(fcb()->dar_identity, nullptr);
    ASSERT_GT(pooled_in_use(inst()), before);
    ASSERT_EQ(kvflushcache(fcb(), -1), 0);
    ASSERT_EQ(vtclose(0), 1);
    ASSERT_EQ(fcb()->status, kFcbVirtClosed);
    {
        SeamGuard guard;
        plat().file.open = [](const char*, uint32_t, uint32_t, uint32_t, uint32_t, OsHandle*) -> uint32_t {
            return 5;
        };
        EXPECT_EQ(CLOSEFILE(kNo, 0), 38);
    }
    EXPECT_EQ(fcb()->status, kFcbVirtClosed);
    EXPECT_NE(fcb()->dar_identity, nullptr);
    ASSERT_EQ(take(&v), 0) << inst().uerr_cod;
    EXPECT_EQ(v, 8);
    close_file();
    EXPECT_EQ(fcb()->status, kFcbFree);
    EXPECT_EQ(fcb()->dar_identity, nullptr);
    EXPECT_LE(pooled_in_use(inst()), before);
    ASSERT_EQ(reopen(), 0) << inst().uerr_cod;
    EXPECT_EQ(kvIdentityFieldNumber(kNo), 2);
    ASSERT_EQ(take(&v), 0);
    EXPECT_EQ(v, 9);
    close_file();
}

}  // namespace

// Definition blocks: layouts packed to 4-byte entries and read back wide,
// append-only growth of the "QZ!DEF" body, the refusals, damaged
// directories, and the "QZ!BGLD" entry lists; stored bytes are checked by
// the independent decoder.
#include <gtest/gtest.h>

#include "base/alloc.h"
#include "defblocks_fixture.h"
#include "files/defblocks.h"
#include "isam/isam.h"
#include "support/in_child.h"

namespace {

using defcodec::LayoutField;

class DefBlocks : public DefFileTest {
protected:
    int16_t put(uint16_t block, std::vector<uint8_t> data, uint32_t capacity = 0, int32_t cls = 0,
                uint16_t kind = 1)
    {
        DefBlockDescriptor d{data.data(), static_cast<uint32_t>(data.size()), capacity, block, kind};
        return kvputdef(kNo, &d, cls);
    }
    defcodec::DefBody stored_def(int32_t cls = 0)
    {
        const resdec::Chain c = chain();
        const resdec::Resource* r = find(c, static_cast<uint32_t>(cls), 1);
        EXPECT_NE(r, nullptr);
        if (r == nullptr) return {};
        EXPECT_EQ(r->name, "QZ!DEF");
        return *defcodec::decode_def(r->body);
    }
};

// A layout whose types all fit a byte is stored with 4-byte entries and the
// length word reduced by 2 per entry; one type of 257 keeps the 6-byte
// form; both read back wide with kvReadSystemResource after a reopen.
TEST_F(DefBlocks, LayoutPackedAndReadBackWide)
{
    struct Case {
        std::vector<LayoutField> fields;
        bool narrow;
    };
    const Case cases[] = {
        {{{4, KV_INT4, 0}, {8, KV_CHAR, 2}, {2, KV_INT2U, 0}}, true},
        {{{4, KV_INT4, 0}, {8, KV_TIMES_MS, 0}}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        std::filesystem::remove(file_);
        create();
        const std::vector<uint8_t> wide = defcodec::wide_layout(c.fields);
        ASSERT_EQ(put(1, wide), 0) << inst().uerr_cod;
        EXPECT_EQ(fcb()->layoutlen, wide.size());
        EXPECT_EQ(std::memcmp(fcb()->layout, wide.data(), wide.size()), 0);
        EXPECT_EQ((hget32(fcb(), hdroff::kFeatures) & 0x40000u) != 0, !c.narrow);
        close_file();

        const defcodec::DefBody body = stored_def();
        const auto stored = body.block(1);
        ASSERT_TRUE(stored.has_value());
        const size_t k = c.fields.size();
        if (c.narrow) {
            ASSERT_EQ(stored->size(), 16 + 4 * k);
            EXPECT_EQ(u32(*stored, 4), wide.size() - 2 * k);
            const std::vector<LayoutField> got = defcodec::narrow_fields(*stored);
            ASSERT_EQ(got.size(), k);
            for (size_t i = 0; i < k; ++i) {
                EXPECT_EQ(got[i].length, c.fields[i].length);
                EXPECT_EQ(got[i].type, c.fields[i].type);
                EXPECT_EQ(got[i].repeats, c.fields[i].repeats);
            }
        } else {
            EXPECT_EQ(*stored, wide);
        }

        ASSERT_EQ(reopen(), 0) << inst().uerr_cod;
        uint32_t length = 0;
        uint8_t* back = kvReadSystemResource(kNo, &length, 1, 0);
        ASSERT_NE(back, nullptr) << inst().uerr_cod;
        EXPECT_EQ(std::vector<uint8_t>(back, back + length), wide);
        kvFree(back);
        ASSERT_EQ(fcb()->layoutlen, wide.size());
        EXPECT_EQ(std::memcmp(fcb()->layout, wide.data(), wide.size()), 0);
        close_file();
    }
}

// 10 bytes reserve 16; 20 bytes later take a fresh 24-byte area at the old
// total and leave the first area as it was; 8 bytes then fit in place. A
// new body is 2026 bytes, and the body never shrinks.
TEST_F(DefBlocks, BlocksGrowByAppending)
{
    create();
    const std::vector<uint8_t> ten(10, 0xA1), twenty(20, 0xB2), eight(8, 0xC3);
    ASSERT_EQ(put(5, ten), 0);
    ASSERT_EQ(put(7, std::vector<uint8_t>(3, 0x77)), 0);
    ASSERT_EQ(put(5, twenty), 0);
    ASSERT_EQ(put(5, eight), 0);
    close_file();
    const defcodec::DefBody d = stored_def();
    EXPECT_EQ(d.type, 0u);
    EXPECT_EQ(d.number, 1u);
    EXPECT_EQ(d.raw.size(), 2026u);
    EXPECT_EQ(d.total, 1048u + 16 + 8 + 24);
    EXPECT_NE(d.time, 0u);
    EXPECT_EQ(d.dir[5].offset, 1048u + 16 + 8);
    EXPECT_EQ(d.dir[5].capacity, 24u);
    EXPECT_EQ(d.dir[5].used, 8u);
    EXPECT_EQ(d.dir[7].offset, 1048u + 16);
    EXPECT_EQ(d.dir[7].capacity, 8u);
    EXPECT_EQ(d.dir[0].offset + d.dir[0].capacity + d.dir[0].used, 0u);
    EXPECT_EQ(*d.block(5), eight);
    // the abandoned first area keeps its bytes
    EXPECT_EQ(std::vector<uint8_t>(d.raw.begin() + 1048, d.raw.begin() + 1058), ten);

    ASSERT_EQ(reopen(), 0) << inst().uerr_cod;
    uint8_t buf[32] = {};
    DefBlockDescriptor g{buf, sizeof buf, 0, 5, 1};
    ASSERT_EQ(kvgetdef(kNo, &g, 0, 0), 0);
    EXPECT_EQ(g.length, 8u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), eight);
}

TEST_F(DefBlocks, Refusals)
{
    create();
    uint8_t small[4];
    DefBlockDescriptor none{small, sizeof small, 0, 5, 1};
    EXPECT_EQ(kvgetdef(kNo, &none, 0, 0), 408);   // no definition resource yet
    ASSERT_EQ(put(5, std::vector<uint8_t>(10, 1)), 0);
    struct Case {
        const char* what;
        int16_t code;
        int16_t rc;
    };
    uint8_t buf[16];
    DefBlockDescriptor never{buf, sizeof buf, 0, 6, 1};
    DefBlockDescriptor tiny{small, sizeof small, 0, 5, 1};
    DefBlockDescriptor nobuf{nullptr, 16, 0, 5, 1};
    DefBlockDescriptor high{buf, sizeof buf, 0, 128, 1};
    const Case cases[] = {
        {"capacity 65536", 434, put(5, {1, 2}, 65536)},
        {"capacity 65529 rounds to 65536", 434, put(5, {1, 2}, 65529)},
        {"class 1", 446, put(5, {1, 2}, 0, 1)},
        {"class 300", 446, put(5, {1, 2}, 0, 300)},
        {"block 128", 436, put(128, {1, 2})},
        {"index kind on a data file", 48, put(5, {1, 2}, 0, 0, 3)},
        {"never stored", 438, kvgetdef(kNo, &never, 0, 0)},
        {"buffer too small", 434, kvgetdef(kNo, &tiny, 0, 0)},
        {"no buffer", 437, kvgetdef(kNo, &nobuf, 0, 0)},
        {"read block 128", 436, kvgetdef(kNo, &high, 0, 0)},
        {"read class 5", 446, kvgetdef(kNo, &never, 0, 5)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, c.code) << c.what;
    // 129 names block 0; class 200 is a set of its own
    ASSERT_EQ(put(129, {9, 9, 9}), 0);
    DefBlockDescriptor zero{buf, sizeof buf, 0, 0, 1};
    ASSERT_EQ(kvgetdef(kNo, &zero, 0, 0), 0);
    EXPECT_EQ(zero.length, 3u);
    ASSERT_EQ(put(5, {4, 4}, 0, 200), 0);
    DefBlockDescriptor other{buf, sizeof buf, 0, 5, 1};
    ASSERT_EQ(kvgetdef(kNo, &other, 0, 200), 0);
    EXPECT_EQ(other.length, 2u);
    DefBlockDescriptor first{buf, sizeof buf, 0, 5, 1};
    ASSERT_EQ(kvgetdef(kNo, &first, 0, 0), 0);
    EXPECT_EQ(first.length, 10u);
}

// Directory words that point outside the body read are refused (749),
// never followed.
TEST_F(DefBlocks, DamagedDirectoryIsRefused)
{
    struct Case {
        const char* what;
        uint32_t at;      // offset in the body
        uint32_t value;
        bool whole_body;  // the total itself: open's layout read refuses too
    };
    const Case cases[] = {
        {"offset past the body", 24 + 5 * 8, 0x7FFFFFF0u, false},
        {"used above capacity", 24 + 5 * 8 + 4, 0x00FF0010u, false},
        {"total past the body", 16, 0x00100000u, true},
        {"total below the head", 16, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file_);
        create();
        ASSERT_EQ(put(5, std::vector<uint8_t>(10, 1)), 0);
        close_file();
        const resdec::Chain ch = chain();
        const resdec::Resource* r = find(ch, 0, 1);
        ASSERT_NE(r, nullptr);
        std::vector<uint8_t> w(4);
        std::memcpy(w.data(), &c.value, 4);
        patch(r->pos + 22 + c.at, w);
        if (c.whole_body) {
            EXPECT_EQ(reopen(), 749);
            EXPECT_EQ(fcb()->status, kFcbFree);
            continue;
        }
        ASSERT_EQ(reopen(), 0) << inst().uerr_cod;
        uint8_t buf[64];
        DefBlockDescriptor d{buf, sizeof buf, 0, 5, 1};
        EXPECT_EQ(kvgetdef(kNo, &d, 0, 0), 749);
        EXPECT_EQ(put(5, std::vector<uint8_t>(40, 2)), 749);
        close_file();
    }
}

// A block 0 of an older definition grows by 12 zero bytes per count unit
// at offset 16; a negative count adds nothing.
TEST_F(DefBlocks, SystemBlockZeroEnlarged)
{
    create();
    hset32(fcb(), hdroff::kFeatures, hget32(fcb(), hdroff::kFeatures) & ~1u);
    const struct {
        int16_t units;
        uint32_t length;
    } cases[] = {{2, 20 + 24}, {0, 20}, {-3, 20}};
    for (const auto& c : cases) {
        std::vector<uint8_t> b(20, 0x11);
        std::memcpy(b.data() + 16, &c.units, 2);
        ASSERT_EQ(put(0, b), 0);
        uint32_t length = 0;
        uint8_t* got = kvReadSystemResource(kNo, &length, 0, 0);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(length, c.length) << c.units;
        EXPECT_EQ(std::memcmp(got, b.data(), 20), 0);
        for (uint32_t i = 20; i < length; ++i) EXPECT_EQ(got[i], 0);
        kvFree(got);
    }
    EXPECT_EQ(kvReadSystemResource(kNo, nullptr, 2, 0), nullptr);
    EXPECT_EQ(inst().uerr_cod, 438);
}

class Bgld : public DefFileTest {
protected:
    void add(const std::vector<uint8_t>& body)
    {
        std::vector<uint8_t> b = body;
        ASSERT_EQ(kvAddResource(kNo, b.data(), static_cast<uint32_t>(b.size())), 0) << inst().uerr_cod;
    }
};

TEST_F(Bgld, ReadOneReadAllDelete)
{
    create();
    const std::vector<std::string> names = {"alpha", "beta", "gamma"};
    const std::vector<uint8_t> body = defcodec::bgld_body(names);
    add(body);

    uint8_t* out = nullptr;
    uint32_t length = 100;
    EXPECT_EQ(kvGetBgldEntry(kNo, "beta", &out, &length), 153);
    EXPECT_EQ(length, 144u);
    EXPECT_EQ(kvGetBgldEntry(kNo, "beta", nullptr, &length), 540);

    // handed out: head and the named entry alone
    ASSERT_EQ(kvGetBgldEntry(kNo, "gamma", &out, &length), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(length, 144u);
    EXPECT_EQ(u32(std::vector<uint8_t>(out, out + 24), 20), 1u);
    EXPECT_EQ(std::memcmp(out + 24, body.data() + 24 + 240, 120), 0);
    kvFree(out);
    // into the caller's buffer
    std::vector<uint8_t> mine(144, 0xEE);
    uint8_t* given = mine.data();
    length = 144;
    ASSERT_EQ(kvGetBgldEntry(kNo, "alpha", &given, &length), 0);
    EXPECT_EQ(given, mine.data());
    EXPECT_EQ(std::memcmp(mine.data() + 24, body.data() + 24, 120), 0);
    length = 144;
    EXPECT_EQ(kvGetBgldEntry(kNo, "delta", &given, &length), 101);

    // all: the body and room for one more
    std::vector<uint8_t> all(body.size() + 119);
    given = all.data();
    length = static_cast<uint32_t>(all.size());
    EXPECT_EQ(kvGetBgldEntry(kNo, nullptr, &given, &length), 153);
    EXPECT_EQ(length, body.size() + 120);
    out = nullptr;
    ASSERT_EQ(kvGetBgldEntry(kNo, "", &out, &length), 0);
    EXPECT_EQ(length, body.size() + 120);
    EXPECT_EQ(std::memcmp(out, body.data(), body.size()), 0);
    kvFree(out);

    ASSERT_EQ(kvDeleteBgldEntry(kNo, "alpha"), 0);
    EXPECT_EQ(kvDeleteBgldEntry(kNo, "alpha"), 101);
    close_file();
    const resdec::Chain ch = chain();
    const resdec::Resource* r = find(ch, 0, 19);
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> want = body;
    want.erase(want.begin() + 24, want.begin() + 24 + 120);
    want[20] = 2;
    EXPECT_EQ(r->body, want);
    ASSERT_EQ(reopen(), 0);
    ASSERT_EQ(kvDeleteBgldEntry(kNo, nullptr), 0);
    EXPECT_EQ(kvGetBgldEntry(kNo, "beta", &out, &length), 408);
}

// A count or a name that does not fit the body is refused (749).
TEST_F(Bgld, DamagedListIsRefused)
{
    std::vector<uint8_t> counted = defcodec::bgld_body({"one", "two"});
    counted[20] = 9;
    std::vector<uint8_t> unnamed = defcodec::bgld_body({"one", "two"});
    std::memset(unnamed.data() + 24 + 120 + 88, 'x', 32);
    for (const auto& body : {counted, unnamed}) {
        std::filesystem::remove(file_);
        create();
        add(body);
        uint8_t* out = nullptr;
        uint32_t length = 144;
        EXPECT_EQ(kvGetBgldEntry(kNo, "three", &out, &length), 749);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(kvDeleteBgldEntry(kNo, "three"), 749);
        close_file();
    }
}

// A body length read from the file that the file cannot hold is refused
// before anything is sized by it: the definition blocks read at open and
// the entry list both answer 749, also for a length that reads as negative
// (which once went to the allocator and ended the process). The reads run
// in a child, so that a process they end fails the case alone.
TEST_F(Bgld, BodyLengthBeyondTheFileIsRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* what;
        uint32_t number;    // the resource: 1 the definition blocks, 19 the entry list
        uint32_t length;    // 0: one byte past the file's logical end
    };
    const Case cases[] = {
        {"definitions, negative as i32", 1, 0x8A000000u},
        {"definitions, past the end", 1, 0},
        {"entry list, negative as i32", 19, 0x8A000000u},
        {"entry list, past the end", 19, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file_);
        create();
        add(defcodec::bgld_body({"one", "two"}));
        uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        DefBlockDescriptor d{data, sizeof data, 0, 5, 1};
        ASSERT_EQ(kvsetdef(kNo, &d), 0);
        const uint64_t logical_end = hget64(fcb(), hdroff::kNumrec);
        close_file();
        const resdec::Chain ch = chain();
        const resdec::Resource* r = find(ch, 0, c.number);
        ASSERT_NE(r, nullptr);
        const uint32_t length = c.length != 0 ? c.length : static_cast<uint32_t>(logical_end + 2 - r->pos - 22);
        std::vector<uint8_t> w(4);
        std::memcpy(w.data(), &length, 4);
        patch(r->pos + 6, w);
        const int status = in_child([&]() {
            const int16_t opened = reopen();
            if (c.number == 1) return opened == 749 && fcb()->status == kFcbFree ? 0 : 1;
            if (opened != 0) return 2;
            uint8_t* out = nullptr;
            uint32_t got = 144;
            const int16_t one = kvGetBgldEntry(kNo, "two", &out, &got);
            got = 0;
            const int16_t all = kvGetBgldEntry(kNo, nullptr, &out, &got);
            std::fprintf(stderr, "%s: one %d all %d\n", c.what, one, all);
            return one == 749 && all == 749 && out == nullptr ? 0 : 3;
        });
        EXPECT_EQ(status, 0);
    }
}

}  // namespace

namespace {

// A member's collating table lives in its host's kind-3 block numbered by
// the member (a copy kept in the member's control block), and stored empty
// it is gone.
TEST_F(DefFileTest, CollatingTablesOfIndexMembers)
{
    const std::string idx = path("coll.idx");
    XCREblk xi{};
    ASSERT_EQ(CREATEIDXFILX(kNo, idx.c_str(), 8, 0, 0, 1, 4096, 0, 0, nullptr, nullptr, &xi), 0) << inst().uerr_cod;
    ASSERT_EQ(CREATEIDXMBR(kNo, 12, 0, 1, 1), 0) << inst().uerr_cod;
    std::vector<uint8_t> table(512);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(255 - i % 256);
    ASSERT_EQ(kvputcollate(kNo + 1, table.data()), 0) << inst().uerr_cod;
    ASSERT_NE(inst().fcb_table[kNo + 1]->defblock, nullptr);
    EXPECT_EQ(std::memcmp(inst().fcb_table[kNo + 1]->defblock, table.data(), 512), 0);
    uint8_t got[512] = {};
    EXPECT_EQ(kvgetcollate(kNo, got), 438);
    ASSERT_EQ(kvgetcollate(kNo + 1, got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 512), table);
    close_file();

    file_ = idx;
    const resdec::Resource* r = nullptr;
    const resdec::Chain c = chain();
    r = find(c, 0, 3);
    ASSERT_NE(r, nullptr);
    const defcodec::DefBody d = *defcodec::decode_def(r->body);
    EXPECT_EQ(d.number, 3u);
    EXPECT_EQ(*d.block(1), table);
    EXPECT_FALSE(d.block(0).has_value());

    ASSERT_EQ(OPENFILE(kNo, idx.c_str(), 0), 0) << inst().uerr_cod;
    EXPECT_EQ(inst().fcb_table[kNo]->defblock, nullptr);   // the host's block 0 was never stored
    std::memset(got, 0, sizeof got);
    ASSERT_EQ(kvgetcollate(kNo + 1, got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 512), table);
    ASSERT_EQ(kvputcollate(kNo + 1, table.data()), 0);
    ASSERT_EQ(kvputcollate(kNo + 1, nullptr), 0);
    EXPECT_EQ(inst().fcb_table[kNo + 1]->defblock, nullptr);
    EXPECT_EQ(kvgetcollate(kNo + 1, got), 438);
    // a data file has no collating tables
    close_file();
    file_ = path("def.dat");
    create();
    EXPECT_EQ(kvgetcollate(kNo, got), 48);
    std::vector<uint8_t> b(4);
    DefBlockDescriptor d3{b.data(), 4, 0, 1, 3};
    EXPECT_EQ(kvputdef(kNo, &d3, 0), 48);
}

}  // namespace

// Key parameters and node capacity of a new index, and node size codes.
#include "files/keygeom.h"
#include "files_fixture.h"

namespace {

using KeyGeometry = FilesTest;

struct GeoCase {
    const char* what;
    uint32_t nodesize;
    int32_t keylen, kind;
    uint32_t flags;
    int space_flag;
    uint16_t xbits;
    uint32_t xmode;
    int16_t code;
    uint16_t usable, kbpn, figure;
};

TEST_F(KeyGeometry, Parameters)
{
    const GeoCase cases[] = {
        {"unique 10 bytes", 2048, 10, 0, 0, 0, 0, 0, 0, 2030, 2020, 512},
        {"duplicates 10 bytes", 2048, 10, 1, 0, 0, 0, 0, 0, 2030, 2020, 512},
        {"8-byte offsets", 2048, 10, 0, 0, 0, 0x42, 0x42, 0, 2020, 2006, 512},
        {"duplicates shorter than a pointer", 2048, 3, 1, 0, 0, 0, 0, 582, 2030, 0, 0},
        {"key flag 0x1", 2048, 10, 0, 0x1, 0, 0, 0, 52, 2030, 0, 0},
        {"only two keys fit", 2048, 900, 0, 0, 0, 0, 0, 20, 2030, 0, 0},
        {"too long", 65536, 1025, 0, 0, 0, 0x02, 0x02, 45, 65518, 0, 0},
        {"statistics without extended header", 2048, 10, 3, 0, 0, 0, 0, 115, 2030, 0, 0},
        // with a mark area: the key area shrinks until 4 x keys fit behind the high key
        {"unique with mark area", 2048, 10, 0, 0, 1, 0, 0, 0, 2030, 1558, 115},
    };
    for (const GeoCase& c : cases) {
        FCB f{};
        f.first = &f;
        f.nodesize = c.nodesize;
        hset16(&f, hdroff::kXModeBits, c.xbits);
        xset32(&f, xhdroff::kXMode, c.xmode);
        EXPECT_EQ(kvkeyparms(&f, c.keylen, c.kind, c.flags, c.space_flag), c.code) << c.what;
        EXPECT_EQ(inst().uerr_cod, static_cast<uint16_t>(c.code)) << c.what;
        EXPECT_EQ(hget16(&f, hdroff::kUsableNodeBytes), c.usable) << c.what;
        EXPECT_EQ(f.hdr[hdroff::kPadByte], ' ');
        if (c.code == 0) {
            EXPECT_EQ(hget16(&f, hdroff::kKeyBytesPerNode), c.kbpn) << c.what;
            EXPECT_EQ(hget16(&f, hdroff::kNodeSpace), c.figure) << c.what;
        }
    }
}

TEST_F(KeyGeometry, MarkAreaHoldsASlotPerKey)
{
    // the figure found must leave room for one 4-byte slot per key
    FCB f{};
    f.first = &f;
    f.nodesize = 2048;
    ASSERT_EQ(kvkeyparms(&f, 10, 0, 0, 1), 0);
    const uint32_t kbpn = hget16(&f, hdroff::kKeyBytesPerNode);
    const uint32_t rest = 2048 - kbpn - 10 - 18;
    const uint32_t keys = (kbpn + 10) / 14;
    EXPECT_GE(rest, 4 * keys);
    EXPECT_EQ(hget16(&f, hdroff::kNodeSpace), rest / 4);
}

TEST_F(KeyGeometry, KindsSetTheKeyWordsAndHostFeatures)
{
    struct Case {
        int kind;
        uint8_t dup, stat;
        uint32_t feature;
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0},
                          {3, 1, 3, 0x6000}, {4, 0, 2, 0x6000}, {5, 1, 1, 0x2000}};
    for (const Case& c : cases) {
        FCB host{};
        FCB member{};
        host.first = &host;
        member.first = &host;
        member.nodesize = 2048;
        hset16(&member, hdroff::kXModeBits, 0x02);
        xset32(&member, xhdroff::kXMode, 0x02);
        ASSERT_EQ(kvkeyparms(&member, 12, c.kind, 0, 0), 0) << c.kind;
        EXPECT_EQ(member.dupflag, c.dup) << c.kind;
        EXPECT_EQ(member.statkind, c.stat) << c.kind;
        EXPECT_EQ(hget32(&host, hdroff::kFeatures), c.feature) << c.kind;
        EXPECT_EQ(hget32(&member, hdroff::kFeatures), 0u);
    }
}

TEST_F(KeyGeometry, LongCompressedKeysCountTheirUnits)
{
    FCB f{};
    f.first = &f;
    f.nodesize = 16384;
    hset16(&f, hdroff::kXModeBits, 0x02);
    xset32(&f, xhdroff::kXMode, 0x02);
    ASSERT_EQ(kvkeyparms(&f, 600, 1, 0x4, 0), 0);
    EXPECT_EQ(xget32(&f, xhdroff::kLongKeyCount), (600u - 4 - 1) / 255 + 1);
    EXPECT_EQ(hget32(&f, hdroff::kFeatures) & 0x1000, 0x1000u);
}

TEST_F(KeyGeometry, NodeSizeField)
{
    struct Case {
        uint32_t size;
        uint16_t role, xbits, code, err;
    };
    const Case cases[] = {
        {2048, 0, 0, 2048, 0},          {65536, 0, 0, 4, 0},
        {65537, 0, 0, 0, 668},          {65536 - 18, 2, 0, 65518, 0},
        {81920 - 18, 2, 0, 5, 0},       {81920 - 22, 2, 0x40, 5, 0},
        {81920, 2, 0, 0, 668},
    };
    for (const Case& c : cases) {
        FCB f{};
        f.nodesize = c.size;
        hset16(&f, hdroff::kSuperRole, c.role);
        hset16(&f, hdroff::kXModeBits, c.xbits);
        inst().uerr_cod = 0;
        EXPECT_EQ(kvnodsizfld(&f), c.code) << c.size;
        EXPECT_EQ(inst().uerr_cod, c.err) << c.size;
    }
}


// A code written at create must read back as the same node size: every size
// the field accepts, for each superfile role and offset width, decodes to
// itself; a superfile host (role 1) keeps its whole node size either way, so
// the instance node size of 64 KB codes as 4 there too; sizes past the
// largest code (127 x 16384) cannot be coded.
TEST_F(KeyGeometry, NodeSizeCodesReadBackAsTheirSize)
{
    const uint32_t sizes[] = {128,         2048,         65536 - 22,   65536 - 18,  65536,
                              65537,       81920 - 22,   81920 - 18,   81920,       127 * 16384 - 18,
                              127 * 16384, 128 * 16384 - 22, 128 * 16384 - 18, 128 * 16384, 200 * 16384};
    for (uint16_t role : {0, 1, 2, 6}) {
        for (uint16_t xbits : {0x00, 0x42}) {
            for (uint32_t size : sizes) {
                FCB f{};
                f.nodesize = size;
                hset16(&f, hdroff::kSuperRole, role);
                hset16(&f, hdroff::kXModeBits, xbits);
                inst().uerr_cod = 0;
                const uint16_t code = kvnodsizfld(&f);
                if (inst().uerr_cod != 0) {
                    EXPECT_EQ(inst().uerr_cod, 668);
                    EXPECT_EQ(code, 0);
                    continue;
                }
                hset16(&f, hdroff::kNodeSizeCode, code);
                EXPECT_EQ(kvnodesize(&f), size) << "role " << role << " size " << size << " code " << code;
            }
        }
    }
    FCB host{};
    host.nodesize = 65536;
    hset16(&host, hdroff::kSuperRole, 1);
    inst().uerr_cod = 0;
    EXPECT_EQ(kvnodsizfld(&host), 4);
    EXPECT_EQ(inst().uerr_cod, 0);
    FCB big{};
    big.nodesize = 128 * 16384;
    EXPECT_EQ(kvnodsizfld(&big), 0);
    EXPECT_EQ(inst().uerr_cod, 668);
}

}  // namespace

namespace {

// Whatever the kind, key length, compression flags, offset width, divisor
// and page size, an accepted geometry is one a node can hold: at least three
// keys, the key bytes with the high key and the node header within the node,
// and with a mark area one slot of D bytes per key counted behind it; a
// refused one (20) is one where fewer than three keys fit.
TEST_F(KeyGeometry, EveryAcceptedGeometryFitsItsNode)
{
    for (uint32_t node : {128u, 2048u, 65536u}) {
        for (bool huge : {false, true}) {
            for (bool a1 : {false, true}) {
                for (int kind : {0, 1, 2, 4, 5}) {
                    for (uint32_t flags : {0u, 0x4u, 0x8u, 0xCu}) {
                        for (int space : {0, 1}) {
                            for (int32_t L = 1; L <= 1024; L += L < 16 ? 1 : 37) {
                                FCB f{};
                                f.first = &f;
                                f.nodesize = node;
                                hset16(&f, hdroff::kXModeBits, huge ? 0x42 : 0x02);
                                xset32(&f, xhdroff::kXMode, (huge ? 0x42u : 0x02u) | (a1 ? 0x20000000u : 0u));
                                const int16_t rc = kvkeyparms(&f, L, kind, flags, space);
                                const int32_t P = huge ? 8 : 4, H = huge ? 28 : 18, D = a1 ? 6 : 4;
                                const int32_t S = L + ((flags & 4) ? 1 : 0) + ((flags & 8) ? 1 : 0);
                                const bool dup = kind == 1 || kind == 5;
                                const int32_t entry = dup ? S : S + P;   // a duplicate key holds its position
                                if (dup && L < P) {
                                    ASSERT_TRUE(rc == 582 || rc == 20) << L;
                                    continue;
                                }
                                if (rc == 20) {
                                    // the whole node less its header holds fewer than 3 entries
                                    // (or the mark area leaves room for fewer)
                                    if (!space) {
                                        ASSERT_LT((static_cast<int32_t>(node) - H) / (S + P), 3) << L;
                                    }
                                    continue;
                                }
                                ASSERT_EQ(rc, 0) << "node " << node << " L " << L << " kind " << kind;
                                const int32_t kbpn = hget16(&f, hdroff::kKeyBytesPerNode);
                                const int32_t keys = dup ? kbpn / S + 1 : (kbpn + S) / entry;
                                ASSERT_GE(keys, 3) << L;
                                ASSERT_LE(kbpn + S + H, static_cast<int32_t>(node)) << L;
                                ASSERT_EQ(hget16(&f, hdroff::kUsableNodeBytes), node - H);
                                const int32_t figure = hget16(&f, hdroff::kNodeSpace);
                                if (!space) {
                                    ASSERT_EQ(figure, static_cast<int32_t>(node / 4));
                                } else {
                                    ASSERT_LE(figure * D, static_cast<int32_t>(node) - kbpn - S - H) << L;
                                    ASSERT_GE(figure, keys) << "node " << node << " L " << L;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

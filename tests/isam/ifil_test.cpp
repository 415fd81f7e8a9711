// Packed file definitions: the golden image by hand and by the independent
// codec, packing and unpacking in every mode, the smallest images, and the
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "ifil_fixture.h"
#include "support/instance_guard.h"

namespace {

using ifilfix::Built;
using ifilfix::golden_bytes;
using ifilfix::golden_def;
using ifilfix::to_def;

class IfilImage : public ::testing::Test {
protected:
    EngineInstanceState& inst() { return scratch_.state(); }
    // Packs into a new heap block: the bytes, or empty on failure.
    static std::vector<uint8_t> pack(const IFIL& f, const char* data_ext = ".dat", const char* index_ext = ".idx")
    {
        uint32_t length = 0;
        uint8_t* image = kvifilpack(&f, nullptr, &length, data_ext, index_ext);
        if (image == nullptr) return {};
        std::vector<uint8_t> out(image, image + length);
        kvHeapFree(image);
        return out;
    }
    ScratchInstance scratch_;
};

TEST_F(IfilImage, GoldenDefinitionPacksAndUnpacksInEveryMode)
{
    const std::vector<uint8_t> golden = golden_bytes();
    ASSERT_EQ(ifilcodec::encode(golden_def()), golden);
    ASSERT_EQ(ifilcodec::decode(golden), golden_def());

    Built b(golden_def());
    b.ifil.dfilmod |= 0x1000;   // never stored
    b.ifil.ifilmod |= 0x1000;
    ASSERT_EQ(pack(b.ifil), golden);

    const uint32_t room = uint32_t(golden.size()) + 32 * 3;
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        std::vector<uint64_t> buffer((room + 7) / 8);
        uint8_t* image = reinterpret_cast<uint8_t*>(buffer.data());
        if (mode == 1) image = static_cast<uint8_t*>(kvAlloc(int32_t(golden.size())));
        if (mode == 2) image = static_cast<uint8_t*>(kvHeapCalloc(golden.size(), 1));
        std::memcpy(image, golden.data(), golden.size());
        char data_ext[9] = {};
        char index_ext[9] = {};
        uint32_t length = room;
        IFIL* f = kvifilunpack(image, data_ext, index_ext, 0x1, uint32_t(golden.size()), &length, mode);
        ASSERT_NE(f, nullptr) << inst().uerr_cod;
        EXPECT_LE(length, room);
        EXPECT_EQ(to_def(*f, data_ext, index_ext), golden_def());
        if (mode == 0) {
            // every pointer into the buffer it was unpacked in
            const uint8_t* lo = image;
            const uint8_t* hi = image + length;
            auto inside = [&](const void* p) { return p >= lo && p < hi; };
            EXPECT_EQ(static_cast<void*>(f), image);
            EXPECT_TRUE(inside(f->pfilnam) && inside(f->iidxarr) && inside(f->rfstfld) && inside(f->tlstfld));
            for (int i = 0; i < 2; ++i) EXPECT_TRUE(inside(f->iidxarr[i].isegarr));
            EXPECT_TRUE(inside(f->iidxarr[0].aidxnam) && inside(f->iidxarr[0].ialtcol) && inside(f->iidxarr[0].ipadchr));
        }
        EXPECT_EQ(f->iidxarr[1].aidxnam, nullptr);
        EXPECT_EQ(pack(*f, data_ext, index_ext), golden);
        if (mode == 1) kvFree(f);
        if (mode == 2) kvHeapFree(f);
    }
}

TEST_F(IfilImage, WithoutIndexesAndWithEmptySlots)
{
    ifilcodec::Def d;
    d.data_name = "cust";
    d.first = "";               // an empty name reads back as none
    Built b(d);
    std::vector<uint8_t> image = pack(b.ifil, nullptr, nullptr);
    ASSERT_EQ(image.size(), 180u + 4 + 1);
    d.first.reset();
    EXPECT_EQ(ifilcodec::decode(image), d);
    EXPECT_EQ(image[24], 1);    // the presence word is stored, yet not read

    uint32_t length = 0;
    auto* copy = static_cast<uint8_t*>(kvAlloc(int32_t(image.size())));
    std::memcpy(copy, image.data(), image.size());
    IFIL* f = kvifilunpack(copy, nullptr, nullptr, 0x1, uint32_t(image.size()), &length, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->iidxarr, nullptr);
    EXPECT_EQ(f->dnumidx, 0);
    EXPECT_EQ(f->rfstfld, nullptr);
    EXPECT_STREQ(f->pfilnam, "cust");
    kvFree(f);

    // the smallest image: an empty name and no indexes, 181 bytes
    ifilcodec::Def empty;
    Built e(empty);
    image = pack(e.ifil);
    ASSERT_EQ(image.size(), 181u);
    for (size_t cut : {181, 180, 36, 35, 0}) {
        std::vector<uint8_t> exact(image.begin(), image.begin() + long(cut));
        char ext[9] = {};
        inst().uerr_cod = inst().isamerr_cod = 0;
        length = 400;
        std::vector<uint64_t> room(64);
        if (!exact.empty()) std::memcpy(room.data(), exact.data(), exact.size());
        IFIL* g = kvifilunpack(reinterpret_cast<uint8_t*>(room.data()), ext, ext, 0x1, uint32_t(cut), &length, 0);
        EXPECT_EQ(g != nullptr, cut == 181) << cut;
        if (cut != 181) {
            EXPECT_EQ(inst().uerr_cod, 198) << cut;
        }
    }
}

TEST_F(IfilImage, InPlaceUnpackThatDoesNotFitChangesNothing)
{
    const std::vector<uint8_t> golden = golden_bytes();
    std::vector<uint64_t> buffer(golden.size() / 8 + 40);
    auto* image = reinterpret_cast<uint8_t*>(buffer.data());
    std::memcpy(image, golden.data(), golden.size());
    const std::vector<uint64_t> before = buffer;
    uint32_t length = uint32_t(golden.size()) + 16;   // too little room
    char ext[9] = "keep";
    EXPECT_EQ(kvifilunpack(image, ext, nullptr, 0x1, uint32_t(golden.size()), &length, 0), nullptr);
    EXPECT_GT(length, golden.size() + 16);
    EXPECT_LE(length, golden.size() + 32 * 3);
    EXPECT_EQ(buffer, before);
    EXPECT_STREQ(ext, "keep");
    // with exactly that room it fits
    const uint32_t needed = length;
    EXPECT_NE(kvifilunpack(image, ext, nullptr, 0x1, uint32_t(golden.size()), &length, 0), nullptr);
    EXPECT_EQ(length, needed);
}

TEST_F(IfilImage, Refusals)
{
    const std::vector<uint8_t> golden = golden_bytes();
    std::vector<uint8_t> image = golden;
    uint32_t length = 0;
    inst().isamerr_cod = 0;
    // an old-form definition (header bit 0x1 clear)
    EXPECT_EQ(kvifilunpack(image.data(), nullptr, nullptr, 0x10000000, uint32_t(image.size()), &length, 0), nullptr);
    EXPECT_EQ(inst().uerr_cod, 515);
    EXPECT_EQ(inst().isamerr_cod, 515);
    EXPECT_EQ(image, golden);

    // packing: errors in isamerr_cod only
    Built b(golden_def());
    struct Case {
        const char* what;
        void (*spoil)(IFIL&);
    };
    const Case cases[] = {
        {"no data name", [](IFIL& f) { f.pfilnam = nullptr; }},
        {"indexes without their array", [](IFIL& f) { f.iidxarr = nullptr; }},
        {"an index without segments", [](IFIL& f) { f.iidxarr[1].isegarr = nullptr; }},
        {"a negative index count", [](IFIL& f) { f.dnumidx = -1; }},
    };
    for (const Case& c : cases) {
        Built spoilt(golden_def());
        c.spoil(spoilt.ifil);
        inst().uerr_cod = 0;
        inst().isamerr_cod = 0;
        uint32_t n = 7;
        EXPECT_EQ(kvifilpack(&spoilt.ifil, nullptr, &n, nullptr, nullptr), nullptr) << c.what;
        EXPECT_EQ(inst().isamerr_cod, 198) << c.what;
        EXPECT_EQ(inst().uerr_cod, 0) << c.what;
    }
}

}  // namespace

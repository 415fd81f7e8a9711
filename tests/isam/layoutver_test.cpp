// Record layout versions: the record-word descriptor, "QZ!FLXR" loaded and
// stored, and the conversion of older records as the file layer reads them.
#include "layoutver_fixture.h"

namespace {

using namespace lvfix;

const FieldDef kId{"id", KV_INT4, 4};
const FieldDef kName{"name", KV_FPSTRING, 12};

Bytes image(uint32_t id, const std::string& name)
{
    Bytes b(16, 0);
    wr32(b.data(), id);
    b[4] = static_cast<uint8_t>(name.size());
    std::memcpy(b.data() + 5, name.data(), name.size());
    return b;
}

TEST_F(LayoutVerTest, RecordWordDescriptorFollowsTheFileFeatures)
{
    FCB* f = make({kId, kName});
    struct Case {
        uint32_t features;
        uint32_t words[5];
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0}},
        {0x8000, {4, 1, 0, 0, 0}},
        {0x200, {4, 2, 0, 0, 0}},
        {0x8200, {8, 3, 0, 4, 0}},
    };
    const uint32_t was = xget32(f, xhdroff::kFileFeatures);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        xset32(f, xhdroff::kFileFeatures, c.features);
        uint32_t d[5] = {9, 9, 9, 9, 9};
        ASSERT_EQ(kvrecverhdr(f, d), 0);
        EXPECT_EQ(std::vector<uint32_t>(d, d + 5), std::vector<uint32_t>(c.words, c.words + 5));
    }
    xset32(f, xhdroff::kFileFeatures, was);
    uint32_t d[5];
    EXPECT_EQ(kvrecverhdr(nullptr, d), 540);
    EXPECT_EQ(kvrecverhdr(f, nullptr), 540);
}

TEST_F(LayoutVerTest, CreateAddsAnEmptyResourceAndCurrentRecordsReadAsStored)
{
    make({kId, kName});
    const flxrcodec::Resource r = decoded();
    EXPECT_EQ(r.type, 0u);
    EXPECT_EQ(r.number, 17u);
    EXPECT_EQ(r.name, "QZ!FLXR");
    EXPECT_TRUE(r.maps.empty());
    EXPECT_EQ(resource().size(), 28u);
    EXPECT_EQ(kvlayoutversion(data()), 0);

    const Bytes rec = image(7, "seven");
    const uint64_t at = write_record(rec, 0);
    Bytes out;
    ASSERT_EQ(read_record(at, &out), 0);
    EXPECT_EQ(out, rec);
    EXPECT_EQ(record_length(at), 16u);
    // the current version converts nothing: no block, length 0
    uint32_t length = 16;
    uint8_t* block = nullptr;
    EXPECT_EQ(kvcvtoldrec(data(), 0, static_cast<uint32_t>(at), 10, 0, 0, &length, &block), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    // a version above the current one is none the file knows
    EXPECT_EQ(kvcvtoldrec(data(), 0, static_cast<uint32_t>(at), 10, 0, 1, &length, &block), 43);
    const uint64_t bad = write_record(rec, 1);
    EXPECT_EQ(read_record(bad, &out), 43);
}

}  // namespace

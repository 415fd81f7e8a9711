// The parameter list's serialised form, checked against an encoder written
// here from the layout table, and its round trip, byte reversal and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/paramlist.h"
#include "platform/seam.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}
void put_text(Bytes& b, const char* s)
{
    b.insert(b.end(), s, s + std::strlen(s) + 1);
}

Bytes packed(const ParamList& list, int reverse)
{
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kvParamListPack(&list, reverse, &out, &length), 0);
    Bytes b(out, out + length);
    plat().base.mem_free(out);
    return b;
}

void* no_calloc(size_t, size_t) { return nullptr; }

// The tests run with an instance current, as engine callers do.
class ParamListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = kvGetCurrentInstance();
        kvSetCurrentInstance(&inst_);
    }
    void TearDown() override { kvSetCurrentInstance(saved_); }

private:
    EngineInstanceState inst_{};
    EngineInstanceState* saved_ = nullptr;
};

struct Sample {
    uint32_t number = 0x01020304;
    uint8_t blob[3] = {9, 8, 7};
    char name0[2] = "z";
    char name1[2] = "a";
    char name2[6] = "plain";
    char name3[5] = "full";
    char text[6] = "notes";
    ParamItem items[4] = {};
    ParamList list{1, 4, items};

    Sample()
    {
        items[0] = ParamItem{0, name0, 7, nullptr, 0, nullptr, 0, 0, nullptr, 0};
        items[1] = ParamItem{1, name1, 0x11223344, &number, 4, nullptr, 0, 0, nullptr, 0};
        items[2] = ParamItem{2, name2, 5, nullptr, 0, nullptr, 0, 0, nullptr, 0};
        items[3] = ParamItem{3 | kParamWordA | kParamWordB | kParamText | kParamBlob,
                             name3, 9, &number, 4, text, 0xB0B1, 0xA0A1, blob, 3};
    }
};

} // namespace

TEST_F(ParamListTest, OneKindOneItemPacksToTheDocumentedBytes)
{
    uint32_t value = 0xDDCCBBAA;
    char name[] = "k";
    ParamItem item{1, name, 4, &value, 4, nullptr, 0, 0, nullptr, 0};
    ParamList list{1, 1, &item};
    Bytes got = packed(list, 0);
    ASSERT_EQ(got.size(), 16u + 4 + 4 + 2 + 2 + 4);
    Bytes want;
    put32(want, 1);
    put32(want, 1);
    put32(want, 0);
    put32(want, 0);
    put32(want, 1);
    put32(want, 4);
    put16(want, 4);
    put_text(want, "k");
    put32(want, 0xDDCCBBAA);
    EXPECT_EQ(got, want);

    ParamList* back = nullptr;
    ASSERT_EQ(kvParamListUnpack(got.data(), static_cast<uint32_t>(got.size()), &back), 0);
    ASSERT_EQ(back->count, 1u);
    const ParamItem& b = back->items[0];
    EXPECT_EQ(b.flags, 1u);
    EXPECT_EQ(b.id, 4u);
    EXPECT_STREQ(b.name, "k");
    ASSERT_EQ(b.value_length, 4);
    EXPECT_EQ(std::memcmp(b.value, &value, 4), 0);
    plat().base.mem_free(back);
}

TEST_F(ParamListTest, EveryKindAndOptionalFieldRoundTrips)
{
    Sample s;
    Bytes got = packed(s.list, 0);

    Bytes want;
    put32(want, 1);
    put32(want, 4);
    put32(want, 0);
    put32(want, 0);
    put32(want, 0);
    put32(want, 7);
    put_text(want, "z");
    put32(want, 1);
    put32(want, 0x11223344);
    put16(want, 4);
    put_text(want, "a");
    put32(want, 0x01020304);
    put32(want, 2);
    put32(want, 5);
    put_text(want, "plain");
    put32(want, s.items[3].flags);
    put32(want, 9);
    put16(want, 4);
    put_text(want, "full");
    put32(want, 0x01020304);
    put16(want, 0xA0A1);
    put16(want, 0xB0B1);
    put_text(want, "notes");
    put16(want, 3);
    want.insert(want.end(), {9, 8, 7});
    EXPECT_EQ(got, want);

    ParamList* back = nullptr;
    ASSERT_EQ(kvParamListUnpack(got.data(), static_cast<uint32_t>(got.size()), &back), 0);
    ASSERT_EQ(back->count, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const ParamItem& a = s.items[i];
        const ParamItem& b = back->items[i];
        EXPECT_EQ(b.flags, a.flags) << i;
        EXPECT_EQ(b.id, a.id) << i;
        EXPECT_STREQ(b.name, a.name) << i;
        EXPECT_EQ(b.value_length, a.value_length) << i;
        if (a.value_length == 0)
            EXPECT_EQ(b.value, nullptr) << i;
        else
            EXPECT_EQ(std::memcmp(b.value, a.value, a.value_length), 0) << i;
    }
    const ParamItem& full = back->items[3];
    EXPECT_EQ(full.word_a, 0xA0A1);
    EXPECT_EQ(full.word_b, 0xB0B1);
    EXPECT_STREQ(full.text, "notes");
    ASSERT_EQ(full.blob_length, 3);
    EXPECT_EQ(std::memcmp(full.blob, s.blob, 3), 0);
    plat().base.mem_free(back);
}

TEST_F(ParamListTest, ReversedFormSwapsTheNumbers)
{
    Sample s;
    Bytes got = packed(s.list, 1);
    // Header words reversed.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), (Bytes{0, 0, 0, 1, 0, 0, 0, 4}));
    // Item 1: flags reversed, id as its halves low first each swapped, value
    // length swapped, name as it is.
    size_t at = 16 + 4 + 4 + 2;
    EXPECT_EQ(Bytes(got.begin() + at, got.begin() + at + 12),
              (Bytes{0, 0, 0, 1, 0x33, 0x44, 0x11, 0x22, 0, 4, 'a', 0}));
    // Item 3's words, text and blob length.
    at += 12 + 4 + 4 + 4 + 6;
    at += 4 + 4 + 2 + 5 + 4;
    EXPECT_EQ(Bytes(got.begin() + at, got.begin() + at + 12),
              (Bytes{0xA0, 0xA1, 0xB0, 0xB1, 'n', 'o', 't', 'e', 's', 0, 0, 3}));
    EXPECT_EQ(got.size(), packed(s.list, 0).size());
    // A reader in this byte order sees a foreign version.
    ParamList* back = nullptr;
    EXPECT_EQ(kvParamListUnpack(got.data(), static_cast<uint32_t>(got.size()), &back), 43);
}

TEST_F(ParamListTest, BadListsAndBuffersAreRefused)
{
    Sample s;
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kvParamListPack(nullptr, 0, &out, &length), 540);
    s.list.version = 2;
    EXPECT_EQ(kvParamListPack(&s.list, 0, &out, &length), 43);
    s.list.version = 1;
    s.items[2].name = nullptr;
    EXPECT_EQ(kvParamListPack(&s.list, 0, &out, &length), 540);
    s.items[2].name = s.name2;
    s.items[3].text = nullptr;
    EXPECT_EQ(kvParamListPack(&s.list, 0, &out, &length), 540);
    s.items[3].text = s.text;
    {
        SeamGuard guard;
        plat().base.mem_calloc = no_calloc;
        EXPECT_EQ(kvParamListPack(&s.list, 0, &out, &length), 82);
    }

    Bytes good = packed(s.list, 0);
    ParamList* back = nullptr;
    EXPECT_EQ(kvParamListUnpack(nullptr, 0, &back), 540);
    {
        SeamGuard guard;
        plat().base.mem_calloc = no_calloc;
        EXPECT_EQ(kvParamListUnpack(good.data(), static_cast<uint32_t>(good.size()), &back), 82);
    }
    // Every truncation of a good buffer is refused without reading past it.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Bytes part(good.begin(), good.begin() + cut);
        part.shrink_to_fit();
        uint8_t* copy = new uint8_t[cut + 1];
        if (cut != 0)
            std::memcpy(copy, part.data(), cut);
        EXPECT_EQ(kvParamListUnpack(copy, static_cast<uint32_t>(cut), &back), 43) << cut;
        EXPECT_EQ(back, nullptr);
        delete[] copy;
    }
    Bytes bad = good;
    bad[0] = 2;
    EXPECT_EQ(kvParamListUnpack(bad.data(), static_cast<uint32_t>(bad.size()), &back), 43);
}

TEST_F(ParamListTest, ValueCopyCopiesValueOrBlob)
{
    Sample s;
    uint8_t dest[8] = {};
    // word B names a code that is no field type: copied as it is
    EXPECT_EQ(kvParamItemValueCopy(&s.items[3], dest, 1), 0);
    EXPECT_EQ(Bytes(dest, dest + 3), (Bytes{9, 8, 7}));
    EXPECT_EQ(kvParamItemValueCopy(nullptr, dest, 0), 540);
    EXPECT_EQ(kvParamItemValueCopy(&s.items[3], nullptr, 0), 540);
}

// The copy reverses the value's bytes as its field type orders them: the
// type is the id, or word B when the item has one.
TEST_F(ParamListTest, ValueCopyReversesByFieldType)
{
    struct Case {
        uint32_t id;
        uint16_t word_b;       // 0: none
        Bytes value, want;
    } cases[] = {
        {51, 0, {1, 2, 3, 4}, {4, 3, 2, 1}},                       // a 4-byte integer
        {33, 0, {1, 2}, {2, 1}},                                   // a 2-byte integer
        {51, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},  // as long as it is given
        {162, 0, {3, 0, 'a', 'b', 'c'}, {0, 3, 'a', 'b', 'c'}},    // the length prefix only
        {180, 0, {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},                // 16-bit characters
        {146, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},                      // text: no byte order
        {146, 51, {1, 2, 3, 4}, {4, 3, 2, 1}},                     // word B gives the type
        {51, 146, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {170, 0, {1, 2}, {1, 2}},                                  // shorter than its prefix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Bytes value = c.value;
        ParamItem item{};
        item.flags = 3 | (c.word_b != 0 ? kParamWordB : 0) | kParamBlob;
        item.id = c.id;
        item.word_b = c.word_b;
        item.value = value.data();
        item.value_length = static_cast<uint16_t>(value.size());
        item.blob = value.data();
        item.blob_length = static_cast<uint16_t>(value.size());
        for (int which : {0, 1}) {
            Bytes dest(value.size());
            EXPECT_EQ(kvParamItemValueCopy(&item, dest.data(), which), 0);
            EXPECT_EQ(dest, c.want) << which;
        }
        EXPECT_EQ(value, c.value);   // the source stays as it was
    }
}

// A reversed list carries each value and blob in the other byte order of
// its type; a value shorter than the prefix its type orders is copied as it
// is, without writing past the end of the packed buffer.
TEST_F(ParamListTest, ReversedFormReversesValuesByType)
{
    uint8_t number[4] = {1, 2, 3, 4};
    uint8_t blob[2] = {7, 8};
    char name[] = "n";
    ParamItem items[2] = {};
    items[0] = ParamItem{1, name, 51, number, 4, nullptr, 0, 0, nullptr, 0};
    items[1] = ParamItem{3 | kParamBlob, name, 170, blob, 2, nullptr, 0, 0, blob, 2};
    ParamList list{1, 2, items};
    Bytes got = packed(list, 1);
    const size_t value0 = 16 + 4 + 4 + 2 + 2;
    EXPECT_EQ(Bytes(got.begin() + value0, got.begin() + value0 + 4), (Bytes{4, 3, 2, 1}));
    ASSERT_EQ(got.size(), value0 + 4 + 4 + 4 + 2 + 2 + 2 + 2 + 2);
    EXPECT_EQ(Bytes(got.end() - 2, got.end()), (Bytes{7, 8}));
    EXPECT_EQ(Bytes(got.end() - 6, got.end() - 4), (Bytes{7, 8}));
}

// The type that orders a reversed value is the whole 32-bit id, and word B
// only for the kind-3 items that carry one: an id above the field types is
// copied as it is whatever its low half says, and a kind-1 item's flag 0x8
// (which packs no word B) leaves its id in charge.
TEST_F(ParamListTest, ReversedValueTakesItsTypeFromTheWholeId)
{
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t id;
        uint16_t word_b;
        Bytes want;   // the packed value of 01 02 03 04
    } cases[] = {
        {"kind 1, an integer type", 1, 51, 0, {4, 3, 2, 1}},
        {"kind 1, low half 253", 1, 0x000200FD, 0, {1, 2, 3, 4}},
        {"kind 1, low half 51", 1, 0x00010033, 0, {1, 2, 3, 4}},
        {"kind 1 with flag 0x8", 1 | kParamWordB, 51, 146, {4, 3, 2, 1}},
        {"kind 3, word B a text type", 3 | kParamWordB, 51, 146, {1, 2, 3, 4}},
        {"kind 3, low half 51", 3, 0x00010033, 0, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t number[4] = {1, 2, 3, 4};
        char name[] = "n";
        ParamItem item{c.flags, name, c.id, number, 4, nullptr, c.word_b, 0, nullptr, 0};
        ParamList list{1, 1, &item};
        const Bytes got = packed(list, 1);
        const size_t value = 16 + 4 + 4 + 2 + 2;
        ASSERT_GE(got.size(), value + 4);
        EXPECT_EQ(Bytes(got.begin() + value, got.begin() + value + 4), c.want);
        Bytes copied(4);
        EXPECT_EQ(kvParamItemValueCopy(&item, copied.data(), 0), 0);
        EXPECT_EQ(copied, c.want);
    }
}

// Random lists of every kind and optional field round-trip through the
// serialised form; random damage to a packed buffer (bytes changed, the
// buffer cut short) is either refused or gives a list that packs back to
// the bytes it was read from, and never makes the reader pass the buffer.
TEST_F(ParamListTest, RandomListsAndDamagedBuffers)
{
    std::mt19937 rng(1127);
    auto text = [&](size_t max) {
        std::string s(rng() % (max + 1), 'a');
        for (char& ch : s)
            ch = static_cast<char>('a' + rng() % 26);
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const uint32_t count = rng() % 6;
        std::vector<std::string> names(count), texts(count);
        std::vector<Bytes> values(count), blobs(count);
        std::vector<ParamItem> items(count);
        for (uint32_t i = 0; i < count; ++i) {
            ParamItem& it = items[i];
            it = ParamItem{};
            it.flags = (rng() % 4) | ((rng() % 16) << 2);
            it.id = static_cast<uint32_t>(rng());
            names[i] = text(5);
            it.name = names[i].data();
            values[i].resize(rng() % 9);
            for (uint8_t& b : values[i])
                b = static_cast<uint8_t>(rng());
            it.value = values[i].empty() ? nullptr : values[i].data();
            it.value_length = static_cast<uint16_t>(values[i].size());
            texts[i] = text(4);
            it.text = texts[i].data();
            it.word_a = static_cast<uint16_t>(rng());
            it.word_b = static_cast<uint16_t>(rng());
            blobs[i].resize(rng() % 5);
            for (uint8_t& b : blobs[i])
                b = static_cast<uint8_t>(rng());
            it.blob = blobs[i].empty() ? nullptr : blobs[i].data();
            it.blob_length = static_cast<uint16_t>(blobs[i].size());
        }
        ParamList list{1, count, count != 0 ? items.data() : nullptr};
        const Bytes good = packed(list, 0);

        ParamList* back = nullptr;
        ASSERT_EQ(kvParamListUnpack(good.data(), static_cast<uint32_t>(good.size()), &back), 0);
        ASSERT_EQ(back->count, count);
        for (uint32_t i = 0; i < count; ++i) {
            const ParamItem& a = items[i];
            const ParamItem& b = back->items[i];
            const uint32_t kind = a.flags & kParamKindMask;
            const bool valued = kind == 1 || kind == 3;
            EXPECT_EQ(b.flags, a.flags);
            EXPECT_EQ(b.id, a.id);
            EXPECT_STREQ(b.name, a.name);
            const Bytes value = valued ? values[i] : Bytes{};
            ASSERT_EQ(b.value_length, value.size());
            if (!value.empty()) {
                EXPECT_EQ(Bytes(static_cast<uint8_t*>(b.value),
                                static_cast<uint8_t*>(b.value) + value.size()),
                          value);
            }
            if (kind != 3)
                continue;
            if (a.flags & kParamWordA) {
                EXPECT_EQ(b.word_a, a.word_a);
            }
            if (a.flags & kParamWordB) {
                EXPECT_EQ(b.word_b, a.word_b);
            }
            if (a.flags & kParamText) {
                EXPECT_STREQ(b.text, a.text);
            }
            if (a.flags & kParamBlob) {
                ASSERT_EQ(b.blob_length, blobs[i].size());
                if (!blobs[i].empty()) {
                    EXPECT_EQ(std::memcmp(b.blob, blobs[i].data(), blobs[i].size()), 0);
                }
            }
        }
        EXPECT_EQ(packed(*back, 0), good);
        plat().base.mem_free(back);

        // Damage: a few bytes changed after the version, and a random cut.
        Bytes bad = good;
        for (int n = rng() % 4; n >= 0; --n)
            bad[4 + rng() % (bad.size() - 4)] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        bad.resize(rng() % 2 ? bad.size() : rng() % (bad.size() + 1));
        // An exact-size heap copy, so that the sanitizers see any read past it.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bad.size() + 1]);
        std::copy(bad.begin(), bad.end(), copy.get());
        back = nullptr;
        const int16_t rc = kvParamListUnpack(copy.get(), static_cast<uint32_t>(bad.size()), &back);
        if (rc != 0) {
            EXPECT_EQ(rc, 43);
            EXPECT_EQ(back, nullptr);
            continue;
        }
        Bytes again = packed(*back, 0);
        plat().base.mem_free(back);
        Bytes read_from(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(again.size(), bad.size())));
        std::fill(read_from.begin() + 8, read_from.begin() + 16, 0);  // the pointer field
        EXPECT_EQ(again, read_from) << "round " << round;
    }
}

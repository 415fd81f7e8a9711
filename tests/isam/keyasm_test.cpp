// Key assembly and finishing over files the file layer created and opened,
// with key maps built through the segment accessors. Record images and key
// buffers live in heap blocks of exactly their length (the sanitizer sees
// any byte touched outside them) and images are compared with a copy after
// every call. Expected keys come from the independent key encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/open.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyseg.h"
#include "support/defblock_codec.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using defcodec::LayoutField;

constexpr int16_t kDat = 1;
constexpr int16_t kIdx = 2;

EngineInstanceState& inst() { return kvCur(); }

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// A block of exactly n bytes holding a copy of the first n bytes given.
struct Block {
    Block(const Bytes& b, size_t n) : n(n), p(new uint8_t[n == 0 ? 1 : n]), copy(b.begin(), b.begin() + n)
    {
        std::memcpy(p.get(), b.data(), n);
    }
    bool unchanged() const { return std::memcmp(p.get(), copy.data(), n) == 0; }
    Bytes bytes() const { return Bytes(p.get(), p.get() + n); }
    size_t n;
    std::unique_ptr<uint8_t[]> p;
    Bytes copy;
};

struct Seg {
    int16_t offset, length, mode;
};

class KeyAssembly : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
    }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr && inst().engine_started) kvstopfiles();
        drop_all_instances();
    }

    // A data file of fixed length `fixed` (with a layout when given, its pad
    // byte a blank) and an index of key length keylen over it, both opened
    // again by name; the key map names the data file.
    void files(uint16_t fixed, int16_t keylen, bool dup, const std::vector<LayoutField>& layout = {},
               bool huge = false, uint16_t key_flags = 0, uint8_t pad = ' ')
    {
        ++made_;
        const std::string dat = log_.dir().file("k" + std::to_string(made_) + ".dat");
        const std::string idx = log_.dir().file("k" + std::to_string(made_) + ".idx");
        XCREblk x{};
        if (huge) x.x8mode |= 0x40;
        ASSERT_EQ(CREATEDATFILX(kDat, dat.c_str(), fixed, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        if (!layout.empty()) {
            Bytes wide = defcodec::wide_layout(layout);
            wide[3] = ' ';
            DefBlockDescriptor d{wide.data(), static_cast<uint32_t>(wide.size()), 0, 1, 1};
            ASSERT_EQ(kvputdef(kDat, &d, 0), 0) << inst().uerr_cod;
        }
        XCREblk xi{};
        ASSERT_EQ(CREATEIDXFILX(kIdx, idx.c_str(), keylen, 0, dup ? 1 : 0, 0, 4096, 0, 0, nullptr, nullptr, &xi), 0)
            << inst().uerr_cod;
        ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        ASSERT_EQ(OPENFILE(kDat, dat.c_str(), 0), 0) << inst().uerr_cod;
        ASSERT_EQ(OPENFILE(kIdx, idx.c_str(), 0), 0) << inst().uerr_cod;
        kvsegset(kIdx, -1, static_cast<int16_t>(key_flags), pad, kDat);
    }
    void segments(const std::vector<Seg>& segs)
    {
        for (size_t i = 0; i < segs.size(); ++i)
            kvsegset(kIdx, static_cast<int16_t>(i), segs[i].offset, segs[i].length, segs[i].mode);
        if (segs.size() < kMaxKeySegs) kvsegend(kIdx, static_cast<int16_t>(segs.size()));
    }
    void preset_error()
    {
        inst().isamerr_cod = 77;
        inst().isamerr_fil = 9;
    }
    LogCapture log_;
    int made_ = 0;
};

// 0x10 0x11 ... 0x1B
Bytes counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + i);
    return b;
}

TEST_F(KeyAssembly, MissingSegmentModesAndRecordLengths)
{
    files(12, 6, false);
    const std::vector<Seg> inside = {{0, 4, 1}, {10, 2, 2}};
    const std::vector<Seg> beyond = {{20, 4, 1}, {30, 2, 2}};
    const Bytes record = counting(12);
    const Bytes sliced = {0x10, 0x11, 0x12, 0x13, 0x1A, 0x1B};
    const Bytes untouched(6, 0xEE);
    struct Case {
        const char* what;
        const std::vector<Seg>* segs;
        int32_t record_len, options, result;
        uint16_t code;        // 77: the preset error words stay
        int16_t file;
        const Bytes* key;     // the key buffer after the call, or null
    };
    const Case cases[] = {
        {"both inside", &inside, 12, 0, 6, 77, 9, &sliced},
        {"mode 1 all present", &inside, 12, 1, 6, 77, 9, &sliced},
        {"condition bit alone", &inside, 12, kKeyNoCondition, 6, 77, 9, &sliced},
        {"second cut, mode 0", &inside, 11, 0, 0, 445, kDat, nullptr},
        {"second cut, mode 2", &inside, 11, 2, 0, 445, kDat, nullptr},
        {"second missing, mode 1", &inside, 8, 1, -2, 77, 9, nullptr},
        {"second missing, mode 2", &inside, 8, 2, 6, 77, 9, nullptr},
        {"second missing, mode 0", &inside, 8, 0, 0, 445, kDat, nullptr},
        {"record length 0", &inside, 0, 0, 0, 445, kIdx, nullptr},
        {"negative record length", &inside, -1, 0, 0, 634, kIdx, nullptr},
        {"all missing, mode 1", &beyond, 12, 1, -3, 77, 9, &untouched},
        {"all missing, mode 2", &beyond, 12, 2, 6, 77, 9, &untouched},
        {"all missing, mode 0", &beyond, 12, 0, 0, 445, kDat, &untouched},
        {"unknown mode", &inside, 12, 3, 0, 446, kIdx, &untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        segments(*c.segs);
        Block image(record, c.record_len > 0 ? static_cast<size_t>(c.record_len) : 12);
        Block key(untouched, 6);
        preset_error();
        EXPECT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), -1, c.record_len, c.options),
                  c.result);
        EXPECT_EQ(inst().isamerr_cod, c.code);
        EXPECT_EQ(inst().isamerr_fil, static_cast<uint16_t>(c.file));
        if (c.key != nullptr) {
            EXPECT_EQ(key.bytes(), *c.key);
        }
        EXPECT_TRUE(image.unchanged());
    }
    // the second missing in mode 2 leaves its two bytes as they were
    segments(inside);
    Block image(record, 8);
    Block key(untouched, 6);
    ASSERT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), -1, 8, 2), 6);
    EXPECT_EQ(key.bytes(), (Bytes{0x10, 0x11, 0x12, 0x13, 0xEE, 0xEE}));
}

TEST_F(KeyAssembly, RefusedCalls)
{
    files(12, 6, false);
    segments({{0, 4, 1}, {10, 2, 2}});
    Block image(counting(12), 12);
    Block key(Bytes(6, 0xEE), 6);
    struct Case {
        const char* what;
        int16_t keyno;
        bool null_key;
        int32_t key_len;
        uint16_t code;
        int16_t file;
    };
    const Case cases[] = {
        {"null key buffer", kIdx, true, -1, 80, kIdx},
        {"negative index", -1, false, -1, 80, -1},
        {"index outside the maps", 99, false, -1, 80, 99},
        {"data file not in the map", 5, false, -1, 80, 5},
        // a key length below the segments: nothing written past it
        {"key too short", kIdx, false, 5, 153, kIdx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block small(Bytes(6, 0xEE), c.key_len > 0 ? static_cast<size_t>(c.key_len) : 6);
        preset_error();
        EXPECT_EQ(kvbuildkey(c.keyno, -1, nullptr, nullptr, image.p.get(), c.null_key ? nullptr : small.p.get(),
                             c.key_len, 12, 0),
                  0);
        EXPECT_EQ(inst().isamerr_cod, c.code);
        EXPECT_EQ(inst().isamerr_fil, static_cast<uint16_t>(c.file));
        EXPECT_TRUE(image.unchanged());
    }
    preset_error();
    EXPECT_EQ(kvkeyfinish(-1, -1, nullptr, nullptr, key.p.get(), 0, 0, 0), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 80);
    EXPECT_EQ(kvkeyfinish(kIdx, -1, nullptr, nullptr, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 80);
    EXPECT_EQ(kvtargetkey(7, key.p.get()), nullptr);
    EXPECT_EQ(inst().uerr_cod, 80);
}

TEST_F(KeyAssembly, NullKeysAreNoError)
{
    files(12, 6, false, {}, false, 0x01, ' ');
    segments({{0, 4, 0}, {10, 2, 0}});
    Bytes blanks(12, ' ');
    blanks[5] = 'x';   // outside the key
    Block image(blanks, 12);
    Block key(Bytes(6, 0xEE), 6);
    preset_error();
    EXPECT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), -1, 12, 0), 0);
    EXPECT_EQ(inst().isamerr_cod, 77);
    EXPECT_EQ(kvkeyfromrec(kIdx, image.p.get(), key.p.get(), 1, 12), 0);
    EXPECT_EQ(inst().isamerr_cod, 77);
    blanks[11] = 'y';
    Block other(blanks, 12);
    EXPECT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, other.p.get(), key.p.get(), -1, 12, 0), 6);
    EXPECT_TRUE(image.unchanged() && other.unchanged());
}

// INT4 at 0, DFLOAT at 8 (after padding), then the variable part from 16:
// "hello" and its delimiter, a KV_PSTRING "xyz", a KV_2STRING "wxyz".
const std::vector<LayoutField> kLayout = {
    {4, KV_INT4, 0}, {8, KV_DFLOAT, 0}, {0, KV_STRING, 0}, {0, KV_PSTRING, 0}, {0, KV_2STRING, 0}};
constexpr int32_t kInt = -123456;
constexpr double kFloat = -2.5;

Bytes layout_record()
{
    Bytes r = keyenc::le(static_cast<uint32_t>(kInt), 4);
    r = cat(r, {0x5A, 0x5A, 0x5A, 0x5A});
    r = cat(r, keyenc::le_double(kFloat));
    r = cat(r, text("hello"));
    r = cat(r, {0x00, 0x03});
    r = cat(r, text("xyz"));
    r = cat(r, {0x04, 0x00});
    return cat(r, text("wxyz"));
}

Bytes padded(Bytes b, size_t n)
{
    b.resize(n, ' ');
    return b;
}

// Each segment kind alone, in modes 0 to 2, over the image cut at every
// length: the encoder's key once the segment lies in the image, the
// missing answer while it starts beyond it, else 445.
TEST_F(KeyAssembly, EverySegmentKindOverEveryImageLength)
{
    files(16, 8, false, kLayout);
    FCB* data = inst().fcb_table[kDat];
    data->serial_seg_offset = 1;   // the INT4, as a stored layout locates it
    data->serial_seg_length = 4;
    const Bytes record = layout_record();
    ASSERT_EQ(record.size(), 32u);

    struct Kind {
        const char* what;
        Seg seg;
        int32_t missing_upto;   // the segment is missing at record lengths up to this
        int32_t strict_from;    // present in mode 0 from this length on
        int32_t lenient_from;   // present in modes 1 and 2 from this length on
        int16_t cut_file;       // isamerr_fil of the 445 in between
        Bytes key;              // the finished key
    };
    const Kind kinds[] = {
        {"INT4 mode 8", {0, 4, 8}, 0, 4, 4, kDat, keyenc::signed_key(kInt, 4)},
        {"DFLOAT mode 9", {8, 8, 9}, 8, 16, 16, kDat, keyenc::double_key(kFloat)},
        {"bytes mode 0", {4, 2, 0}, 4, 6, 6, kDat, {0x5A, 0x5A}},
        {"serial mode 257", {0, 4, 257}, 0, 4, 4, kDat, keyenc::unsigned_key(static_cast<uint32_t>(kInt), 4)},
        {"DFLOAT field mode 12", {1, 8, 12}, 8, 16, 16, kDat, keyenc::double_key(kFloat)},
        {"KV_STRING field mode 13", {2, 8, 13}, 16, 22, 22, kIdx, keyenc::upper_key(padded(text("hello"), 8))},
        {"KV_PSTRING field mode 12", {3, 4, 12}, 22, 23, 26, kDat, padded(text("xyz"), 4)},
        {"KV_2STRING field mode 12 cut", {4, 2, 12}, 26, 28, 32, kDat, text("wx")},
        {"first variable value mode 4", {0, 6, 4}, 16, 22, 22, kIdx, padded(text("hello"), 6)},
        {"second variable value mode 4", {1, 4, 4}, 22, 26, 26, kIdx, Bytes{0x03, 'x', 'y', 'z'}},
    };
    for (const Kind& k : kinds) {
        segments({k.seg});
        const auto len = static_cast<size_t>(k.seg.length);
        for (int32_t mode = 0; mode <= 2; ++mode) {
            for (int32_t r = 1; r <= 32; ++r) {
                SCOPED_TRACE(::testing::Message() << k.what << " mode " << mode << " length " << r);
                Block image(record, static_cast<size_t>(r));
                Block key(Bytes(len, 0xEE), len);
                preset_error();
                const int32_t got = kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(),
                                               static_cast<int32_t>(len), r, mode);
                EXPECT_TRUE(image.unchanged());
                const int32_t from = mode == 0 ? k.strict_from : k.lenient_from;
                if (r <= k.missing_upto) {
                    if (mode == 0) {
                        EXPECT_EQ(got, 0);
                        EXPECT_EQ(inst().isamerr_cod, 445);
                        EXPECT_EQ(inst().isamerr_fil, kDat);
                    } else {
                        EXPECT_EQ(got, mode == 1 ? -3 : static_cast<int32_t>(len));
                        EXPECT_EQ(inst().isamerr_cod, 77);
                        EXPECT_EQ(key.bytes(), Bytes(len, 0xEE));
                    }
                } else if (r >= from) {
                    ASSERT_EQ(got, static_cast<int32_t>(len)) << inst().isamerr_cod;
                    ASSERT_NE(kvkeyfinish(kIdx, -1, nullptr, nullptr, key.p.get(), 0, 1, 0), nullptr)
                        << inst().isamerr_cod;
                    if (r >= k.lenient_from) {
                        EXPECT_EQ(key.bytes(), k.key);
                    }
                } else {
                    EXPECT_EQ(got, 0);
                    EXPECT_EQ(inst().isamerr_cod, 445);
                    EXPECT_EQ(inst().isamerr_fil, static_cast<uint16_t>(k.cut_file));
                }
            }
        }
    }
}

// Mode 0 copies what the image holds of a prefixed value and pads the rest.
TEST_F(KeyAssembly, PrefixedValuesCutToTheSegmentOrTheImage)
{
    files(16, 8, false, kLayout);
    const Bytes record = layout_record();
    segments({{3, 4, 12}});
    for (int32_t r = 23; r <= 26; ++r) {
        SCOPED_TRACE(r);
        Block image(record, static_cast<size_t>(r));
        Block key(Bytes(4, 0xEE), 4);
        ASSERT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), 4, r, 0), 4);
        EXPECT_EQ(key.bytes(), padded(Bytes(record.begin() + 23, record.begin() + std::min(r, 26)), 4));
    }
    // a KV_PSTRING of value length 7 in a 4-byte segment: its first 4 bytes
    const std::vector<LayoutField> one = {{4, KV_INT4, 0}, {0, KV_PSTRING, 0}};
    TearDown();
    SetUp();
    files(8, 4, false, one);
    segments({{1, 4, 12}});
    const Bytes seven = cat({1, 2, 3, 4, 7}, text("abcdefg"));
    Block image(seven, seven.size());
    Block key(Bytes(4, 0xEE), 4);
    ASSERT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), -1, 12, 0), 4);
    EXPECT_EQ(key.bytes(), text("abcd"));
    EXPECT_TRUE(image.unchanged());
}

TEST_F(KeyAssembly, DelimitedTextIsPaddedAndUpperCased)
{
    const std::vector<LayoutField> layout = {{4, KV_INT4, 0}, {0, KV_STRING, 0}};
    files(8, 5, false, layout);
    segments({{1, 5, 13}});
    const Bytes record = cat({9, 9, 9, 9}, Bytes{'a', 'B', 0});
    Block image(record, record.size());
    Block key(Bytes(5, 0xEE), 5);
    ASSERT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), -1, 7, 0), 5);
    EXPECT_EQ(key.bytes(), text("aB   "));
    ASSERT_NE(kvkeyfinish(kIdx, -1, nullptr, nullptr, key.p.get(), 0, 1, 0), nullptr);
    EXPECT_EQ(key.bytes(), text("AB   "));
    EXPECT_TRUE(image.unchanged());
}

// The position suffix of a duplicates index, and the target keys.
TEST_F(KeyAssembly, PositionSuffixes)
{
    const Bytes record = counting(12);
    const Bytes value = keyenc::unsigned_key(0x13121110u, 4);
    for (bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte positions" : "4-byte positions");
        TearDown();
        SetUp();
        const int width = huge ? 8 : 4;
        files(12, static_cast<int16_t>(4 + width), true, {}, huge);
        ASSERT_EQ(hdr_is_huge(inst().fcb_table[kDat]), huge);
        segments({{0, 4, 1}});
        Block image(record, 12);
        Block key(Bytes(4 + width, 0xEE), 4 + width);
        inst().high_word = 1;
        preset_error();
        inst().uerr_cod = 5;
        ASSERT_EQ(kvkeyfromrec(kIdx, image.p.get(), key.p.get(), 0x00012345u, 12), 4);
        EXPECT_EQ(key.bytes(), cat(value, keyenc::position_suffix(huge ? 0x100012345ull : 0x12345u, width)));
        EXPECT_EQ(inst().isamerr_cod, 0);
        EXPECT_EQ(inst().uerr_cod, 0);
        EXPECT_TRUE(image.unchanged());

        Block target(cat(Bytes(record.begin(), record.begin() + 4), Bytes(width, 0xEE)), 4 + width);
        inst().high_word = 7;
        ASSERT_EQ(kvtargetkey(kIdx, target.p.get()), target.p.get());
        EXPECT_EQ(target.bytes(), cat(value, Bytes(width, 0x00)));
        std::memcpy(target.p.get(), record.data(), 4);
        ASSERT_EQ(kvtargetkeymax(kIdx, target.p.get()), target.p.get());
        EXPECT_EQ(target.bytes(), cat(value, Bytes(width, 0xFF)));
        // no suffix without the append flag
        std::memcpy(target.p.get(), record.data(), 4);
        std::memset(target.p.get() + 4, 0xEE, width);
        ASSERT_NE(kvkeyfinishx(kIdx, target.p.get(), 5, 0, 0), nullptr);
        EXPECT_EQ(target.bytes(), cat(value, Bytes(width, 0xEE)));
    }
}

TEST_F(KeyAssembly, ExtendedSegmentWithoutDefinition)
{
    files(12, 4, false);
    segments({{0, 4, 0x400 | 1}});
    Block image(counting(12), 12);
    Block key(Bytes(4, 0xEE), 4);
    EXPECT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), -1, 12, 0), 0);
    EXPECT_EQ(inst().isamerr_cod, 707);
    EXPECT_EQ(inst().isamerr_fil, kIdx);
    EXPECT_TRUE(image.unchanged());
}

// An index flagged conditional whose data file holds no condition list:
// the evaluation's refusal (598) is the build's error; options bit 2
// builds the key anyway.
TEST_F(KeyAssembly, ConditionRefusalAndItsBypass)
{
    files(16, 4, false, kLayout, false, 0x10);
    segments({{0, 4, 8}});
    Block image(layout_record(), 32);
    Block key(Bytes(4, 0xEE), 4);
    EXPECT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), -1, 32, 0), 0);
    EXPECT_EQ(inst().isamerr_cod, 598);
    EXPECT_EQ(inst().isamerr_fil, kIdx);
    EXPECT_EQ(kvkeyfromrecx(kIdx, image.p.get(), key.p.get(), 0, 32, 1), 4);
    EXPECT_EQ(key.bytes(), keyenc::signed_key(kInt, 4));
    TearDown();
    SetUp();
    files(16, 4, false, {}, false, 0x10);   // no layout
    segments({{0, 4, 8}});
    EXPECT_EQ(kvbuildkey(kIdx, -1, nullptr, nullptr, image.p.get(), key.p.get(), -1, 32, 0), 0);
    EXPECT_EQ(inst().isamerr_cod, 199);
    EXPECT_EQ(inst().isamerr_fil, kDat);
}

// Storing a layout while the ISAM level runs locates a serial segment
// given by field number and marks field segments past the fixed part.
TEST_F(KeyAssembly, StoredLayoutWalksTheIndexes)
{
    const std::string dat = log_.dir().file("w.dat");
    XCREblk x{};
    ASSERT_EQ(CREATEDATFILX(kDat, dat.c_str(), 16, 4096, 4, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
    FCB* data = inst().fcb_table[kDat];
    EXPECT_EQ(data->serial_seg_offset, 0);
    inst().index_lists[kDat][0] = kIdx;
    inst().index_lists[kDat][1] = kIndexListEnd;
    segments({{2, 6, 12}, {0, 4, 257}});
    inst().isamerr_cod = 0;
    Bytes wide = defcodec::wide_layout(kLayout);
    DefBlockDescriptor d{wide.data(), static_cast<uint32_t>(wide.size()), 0, 1, 1};
    ASSERT_EQ(kvputdef(kDat, &d, 0), 0) << inst().uerr_cod;
    EXPECT_EQ(data->serial_seg_offset, 1);
    EXPECT_EQ(data->serial_seg_length, 4);
    EXPECT_EQ(inst().key_maps[kIdx].seg_beyond_fixed, 1);
    EXPECT_EQ(inst().isamerr_cod, 0);

    // a serial field of another length ends the walk with its error
    data->serial_seg_offset = 0;
    segments({{0, 2, 257}});
    EXPECT_EQ(kvputdef(kDat, &d, 0), 528);
    EXPECT_EQ(data->serial_seg_offset, 0);
}

}  // namespace

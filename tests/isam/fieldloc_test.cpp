// Field location in record images: the place of field n (kvfldloc) and the
// bytes one field occupies (kvfldextent). Images live in heap buffers of
// exactly their length, so the sanitizer build reports any byte read or
// written outside them; every call must leave the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "isam/isam.h"
#include "support/instance_guard.h"

namespace {

constexpr uint8_t kDelim = '|';
constexpr uint16_t kUnits = 185;     // 16-bit characters up to a 0 unit
constexpr uint16_t kPrefix2 = 201;   // measured as KV_2STRING

// A wide layout image: the head, then the entries {length, type, repeats}.
// fields 0: the entries' fields with their repeats.
std::vector<uint8_t> layout_of(const std::vector<RecordLayoutEntry>& entries, uint8_t alignment = 8,
                               uint32_t fields = 0)
{
    if (fields == 0)
        for (const auto& e : entries) fields += e.repeats + 1u;
    std::vector<uint8_t> image(16 + 6 * entries.size());
    RecordLayoutDef head{2, alignment, kDelim, ' ', uint32_t(image.size()), fields,
                         uint32_t(entries.size())};
    std::memcpy(image.data(), &head, 16);
    if (!entries.empty()) std::memcpy(image.data() + 16, entries.data(), 6 * entries.size());
    return image;
}

const RecordLayoutDef* as_layout(const std::vector<uint8_t>& image)
{
    return reinterpret_cast<const RecordLayoutDef*>(image.data());
}

// A record image in a heap block of exactly its length.
struct Image {
    explicit Image(std::vector<uint8_t> bytes)
        : size(bytes.size()), data(new uint8_t[bytes.size() == 0 ? 1 : bytes.size()]), copy(bytes)
    {
        if (size != 0) std::memcpy(data.get(), bytes.data(), size);
    }
    bool unchanged() const { return size == 0 || std::memcmp(data.get(), copy.data(), size) == 0; }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
    std::vector<uint8_t> copy;
};

std::vector<uint8_t> bytes_of(const char* text, size_t length)
{
    std::vector<uint8_t> b(length, 'x');
    for (size_t i = 0; i < length && text[i] != 0; ++i) b[i] = static_cast<uint8_t>(text[i]);
    return b;
}

RecordLayoutEntry entry(uint16_t type, uint16_t length, uint8_t repeats = 0)
{
    return RecordLayoutEntry{length, type, repeats, 0};
}

TEST(FieldLocation, PlacesOfFields)
{
    ScratchInstance inst;
    const auto i2i4df = std::vector{entry(KV_INT2, 2), entry(KV_INT4, 4), entry(KV_DFLOAT, 8)};
    const auto chdf = std::vector{entry(KV_CHAR, 1), entry(KV_DFLOAT, 8)};
    const auto str = std::vector{entry(KV_STRING, 0), entry(KV_INT2, 2)};
    const auto units = std::vector{entry(kUnits, 0), entry(KV_CHAR, 1)};
    const auto p4 = std::vector{entry(KV_4STRING, 0), entry(KV_CHAR, 1)};
    struct Row {
        const char* what;
        std::vector<RecordLayoutEntry> entries;
        uint8_t alignment;
        int32_t fixed;
        std::vector<uint8_t> image;     // empty: a null image
        int32_t record;
        int32_t field;
        int64_t offset;                 // -1: fails with code
        uint16_t code;
        uint32_t length, variable;
    } rows[] = {
        {"padded inside the fixed part", i2i4df, 8, 16, bytes_of("", 16), 16, 2, 8, 0, 8, 0},
        {"no image: the offset as an address", i2i4df, 8, 16, {}, 16, 2, 8, 0, 8, 0},
        {"field 0 without an image is the null address", i2i4df, 8, 16, {}, 16, 0, 0, 0, 2, 0},
        {"padding before the end of the fixed part", chdf, 8, 9, bytes_of("", 16), 16, 1, 8, 0, 8, 0},
        {"no padding past the fixed part", chdf, 8, 1, bytes_of("", 16), 16, 1, 1, 0, 8, 0},
        {"alignment 1 packs", chdf, 1, 9, bytes_of("", 16), 16, 1, 1, 0, 8, 0},
        {"field number equal to the count", i2i4df, 8, 16, bytes_of("", 16), 16, 3, -1, 433, 0, 0},
        {"negative field number", i2i4df, 8, 16, bytes_of("", 16), 16, -1, -1, 433, 0, 0},
        {"field starting at the record end", i2i4df, 8, 16, bytes_of("", 8), 8, 2, -1, 445, 0, 0},
        {"delimited text", str, 8, 0, bytes_of("ab|", 8), 8, 1, 3, 0, 2, 1},
        {"text without a delimiter", str, 8, 0, bytes_of("abcdefgh", 8), 8, 1, -1, 445, 0, 0},
        {"text crossed without an image", str, 8, 0, {}, 8, 1, -1, 33, 0, 0},
        {"fixed field after text is packed", std::vector{entry(KV_STRING, 0), entry(KV_INT4, 4)}, 8,
         0, bytes_of("ab|", 12), 12, 1, 3, 0, 4, 1},
        {"1-byte prefix of 5", std::vector{entry(KV_PSTRING, 0), entry(KV_CHAR, 1)}, 8, 0,
         {5, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, 10, 1, 6, 0, 1, 1},
        {"2-byte prefix", std::vector{entry(KV_2STRING, 0), entry(KV_CHAR, 1)}, 8, 0,
         {1, 0, 'a', 'b'}, 4, 1, 3, 0, 1, 1},
        {"201 is measured as a 2-byte prefix", std::vector{entry(kPrefix2, 0), entry(KV_CHAR, 1)}, 8,
         0, {2, 0, 'a', 'b', 'c'}, 5, 1, 4, 0, 1, 1},
        {"4-byte prefix", p4, 8, 0, {2, 0, 0, 0, 'a', 'b', 'c', 'd'}, 8, 1, 6, 0, 1, 1},
        {"4-byte prefix past the record", p4, 8, 0, {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}, 8,
         1, -1, 445, 0, 0},
        {"4-byte prefix with the top bit", p4, 8, 0, {0, 0, 0, 0x80, 'a', 'b', 'c', 'd'}, 8, 1, -1,
         445, 0, 0},
        {"4-byte prefix cut by the record end", p4, 8, 0, {1, 0, 0}, 3, 1, -1, 445, 0, 0},
        {"16-bit text", units, 8, 0, {'a', 0, 'b', 0, 0, 0, 'x', 'x'}, 8, 1, 6, 0, 1, 1},
        {"16-bit text stopped by the last two bytes", units, 8, 0, bytes_of("abcdefgh", 8), 8, 1, -1,
         445, 0, 0},
        {"odd record: the third-last byte stops it", units, 8, 0, bytes_of("abcdefg", 7), 7, 1, 6, 0,
         1, 1},
        {"16-bit text at an odd offset ends in the mark",
         std::vector{entry(KV_CHAR, 1), entry(kUnits, 0), entry(KV_CHAR, 1)}, 8, 1,
         {'c', 'a', 'b', 'c', 'd', 0, 'y', 'z'}, 8, 2, 7, 0, 1, 1},
        {"16-bit text at an odd offset with no 0 unit inside",
         std::vector{entry(KV_CHAR, 1), entry(kUnits, 0), entry(KV_CHAR, 1)}, 8, 1,
         bytes_of("cabcdefg", 8), 8, 2, -1, 445, 0, 0},
        {"repeats: third of three", std::vector{entry(KV_INT2, 2, 2), entry(KV_INT4, 4)}, 8, 12,
         bytes_of("", 12), 12, 2, 4, 0, 2, 0},
        {"repeats: the field after them", std::vector{entry(KV_INT2, 2, 2), entry(KV_INT4, 4)}, 8, 12,
         bytes_of("", 12), 12, 3, 8, 0, 4, 0},
        {"a field count beyond the entries", std::vector{entry(KV_CHAR, 1)}, 8, 4, bytes_of("", 4), 4,
         2, -1, 433, 0, 0},
        // records of one and two bytes
        {"1 byte: field 0", units, 8, 0, {'a'}, 1, 0, 0, 0, 0, 0},
        {"1 byte: 16-bit text has no room", units, 8, 0, {'a'}, 1, 1, -1, 445, 0, 0},
        {"1 byte: the delimiter mark ends the text", str, 8, 0, {'a'}, 1, 1, -1, 445, 0, 0},
        {"1 byte: a 2-byte prefix cannot be read", std::vector{entry(KV_2STRING, 0), entry(KV_CHAR, 1)},
         8, 0, {1}, 1, 1, -1, 445, 0, 0},
        {"1 byte: the second char", std::vector{entry(KV_CHAR, 1), entry(KV_CHAR, 1)}, 8, 1, {'a'}, 1,
         1, -1, 445, 0, 0},
        {"2 bytes: text of one delimiter", std::vector{entry(KV_STRING, 0), entry(KV_CHAR, 1)}, 8, 0,
         {kDelim, 'x'}, 2, 1, 1, 0, 1, 1},
        {"2 bytes: 16-bit text fills the record", units, 8, 0, {'a', 'b'}, 2, 1, -1, 445, 0, 0},
        {"2 bytes: after an empty prefixed text", std::vector{entry(KV_PSTRING, 0), entry(KV_CHAR, 1)},
         8, 0, {0, 'x'}, 2, 1, 1, 0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto layout = layout_of(row.entries, row.alignment);
        Image image(row.image);
        uint8_t* base = row.image.empty() ? nullptr : image.data.get();
        uint32_t length = 99, variable = 99;
        inst.state().uerr_cod = 0;
        uint8_t* got = kvfldloc(base, as_layout(layout), &length, &variable, row.record, row.fixed,
                                row.field);
        EXPECT_TRUE(image.unchanged());
        if (row.offset < 0) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(inst.state().uerr_cod, row.code);
            continue;
        }
        EXPECT_EQ(inst.state().uerr_cod, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(got) - reinterpret_cast<uintptr_t>(base),
                  static_cast<uintptr_t>(row.offset));
        EXPECT_EQ(length, row.length);
        EXPECT_EQ(variable, row.variable);
    }
}

// No layout, and a layout that claims entries beyond its image length.
TEST(FieldLocation, LayoutsThatDoNotHoldTheField)
{
    ScratchInstance inst;
    uint8_t record[8] = {};
    uint32_t length = 0, variable = 0;
    EXPECT_EQ(kvfldloc(record, nullptr, &length, &variable, 8, 8, 0), nullptr);
    EXPECT_EQ(inst.state().uerr_cod, 433);
    auto layout = layout_of({entry(KV_CHAR, 1), entry(KV_CHAR, 1)});
    auto* head = reinterpret_cast<RecordLayoutDef*>(layout.data());
    head->image_length = 16 + 6;   // the second entry lies outside
    inst.state().uerr_cod = 0;
    EXPECT_EQ(kvfldloc(record, as_layout(layout), &length, &variable, 8, 8, 1), nullptr);
    EXPECT_EQ(inst.state().uerr_cod, 433);
    EXPECT_EQ(kvfldloc(record, as_layout(layout), &length, &variable, 8, 8, 0), record);
}

TEST(FieldExtent, BytesOfOneField)
{
    struct Row {
        const char* what;
        bool has_entry;
        uint16_t type, length;
        std::vector<uint8_t> image;     // the field runs to the image's last byte
        int32_t remaining;
        int32_t size;
    } rows[] = {
        {"no entry: delimited", false, 0, 0, bytes_of("ab|cd", 5), 5, 3},
        {"no entry, no delimiter", false, 0, 0, bytes_of("abcde", 5), 5, 0},
        {"text", true, KV_STRING, 0, bytes_of("a|", 2), 2, 2},
        {"delimiter only within remaining", true, KV_STRING, 0, bytes_of("ab|", 3), 2, 0},
        {"remaining past the image", true, KV_STRING, 0, bytes_of("abc", 3), 50, 0},
        {"1-byte prefix", true, KV_PSTRING, 0, {3, 'a', 'b', 'c', 'd'}, 5, 4},
        {"1-byte prefix clipped at the end", true, KV_PSTRING, 0, {9, 'a', 'b'}, 3, 3},
        {"2-byte prefix", true, KV_2STRING, 0, {2, 0, 'a', 'b', 'c'}, 5, 4},
        {"2-byte prefix clipped", true, kPrefix2, 0, {0xFF, 0xFF, 'a'}, 3, 3},
        {"2-byte prefix cut", true, KV_2STRING, 0, {2}, 1, 0},
        {"4-byte prefix", true, KV_4STRING, 0, {1, 0, 0, 0, 'a', 'b'}, 6, 5},
        {"4-byte prefix clipped", true, KV_4STRING, 0, {0, 0, 0, 0x80, 'a'}, 5, 5},
        {"4-byte prefix cut", true, KV_4STRING, 0, {1, 0, 0}, 3, 0},
        {"16-bit text", true, kUnits, 0, {'a', 0, 0, 0, 'b', 0}, 6, 4},
        {"16-bit text stopped by the last two bytes", true, kUnits, 0, bytes_of("abcdef", 6), 6, 6},
        {"odd remaining: the two bytes before the last", true, kUnits, 0, bytes_of("abcde", 5), 5, 4},
        {"one byte has no room", true, kUnits, 0, {'a'}, 1, 0},
        {"two bytes", true, kUnits, 0, {'a', 'b'}, 2, 2},
        {"a mark that falls between units", true, kUnits, 0, bytes_of("abcdef", 6), 5, 0},
        {"fixed type: its length", true, KV_INT4, 4, bytes_of("ab", 2), 2, 4},
        {"unmeasured string type", true, KV_FSTRING, 12, bytes_of("ab", 2), 2, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Image image(row.image);
        const RecordLayoutEntry e = entry(row.type, row.length);
        const uint8_t* p = image.data.get();
        EXPECT_EQ(kvfldextent(row.has_entry ? &e : nullptr, p, p + image.size - 1, kDelim,
                              row.remaining),
                  row.size);
        EXPECT_TRUE(image.unchanged());
    }
    // a field that starts after the image's last byte
    uint8_t one[1] = {3};
    for (uint16_t type : {KV_PSTRING, KV_2STRING, KV_4STRING, kUnits}) {
        const RecordLayoutEntry e = entry(type, 0);
        EXPECT_EQ(kvfldextent(&e, one + 1, one, kDelim, 1), 0) << type;
    }
}

// ---- a sweep against the literal search with written end marks --------

// The walk of kvfldloc written step by step with the end marks really
// written into a copy of the image that has room around it. A search that
// would need a byte outside the image answers "not in the record".
struct Reference {
    int64_t offset;   // -1 failure
    uint16_t code;
    uint32_t length, variable;
};

Reference reference_locate(const std::vector<uint8_t>& image, bool with_image,
                           const std::vector<RecordLayoutEntry>& entries, uint8_t alignment,
                           int32_t fixed, int32_t field)
{
    const int64_t rl = static_cast<int64_t>(image.size());
    uint32_t count = 0;
    for (const auto& e : entries) count += e.repeats + 1u;
    if (field < 0 || static_cast<uint32_t>(field) >= count) return {-1, 433, 0, 0};
    std::vector<const RecordLayoutEntry*> per_field;
    for (const auto& e : entries)
        for (int r = 0; r <= e.repeats; ++r) per_field.push_back(&e);

    constexpr int64_t kMargin = 8;
    Reference out{0, 0, 0, 0};
    int64_t pos = 0;
    for (int32_t f = 0; f < field; ++f) {
        const RecordLayoutEntry& e = *per_field[f];
        if (pos >= rl) return {-1, 445, 0, 0};
        int64_t size = 0;
        const uint16_t t = e.type;
        if (t == KV_STRING || t == KV_PSTRING || t == KV_2STRING || t == kPrefix2 ||
            t == KV_4STRING || t == kUnits) {
            if (!with_image) return {-1, 33, 0, 0};
            // the margin after the image ends in zeros: the literal search stops there
            std::vector<uint8_t> work(image.size() + 2 * kMargin, 0xEE);
            std::fill(work.end() - 4, work.end(), 0);
            std::memcpy(work.data() + kMargin, image.data(), image.size());
            uint8_t* img = work.data() + kMargin;
            if (t == KV_STRING) {
                img[rl - 1] = kDelim;
                int64_t i = pos;
                while (img[i] != kDelim) ++i;
                size = i - pos + 1;
            } else if (t == KV_PSTRING) {
                size = img[pos] + 1;
            } else if (t == KV_2STRING || t == kPrefix2) {
                if (pos >= rl - 1) return {-1, 445, 0, 0};
                size = img[pos] + 256 * img[pos + 1] + 2;
            } else if (t == KV_4STRING) {
                if (pos >= rl - 3) return {-1, 445, 0, 0};
                size = int64_t{img[pos]} + (int64_t{img[pos + 1]} << 8) + (int64_t{img[pos + 2]} << 16) +
                       (int64_t{img[pos + 3]} << 24) + 4;
            } else {
                img[rl - 1] = 0;
                img[rl - 2] = 0;
                if (rl % 2 == 1 && rl >= 3) img[rl - 3] = 0;
                int64_t i = pos;
                while (!(img[i] == 0 && img[i + 1] == 0)) i += 2;
                if (i + 1 >= rl) return {-1, 445, 0, 0};   // the unit lies outside the image
                size = i - pos + 2;
            }
            out.variable = 1;
        } else {
            if (pos < fixed) size = kvfldpad(alignment, t, static_cast<uint32_t>(pos));
            size += e.length;
        }
        pos += size;
    }
    if (pos < fixed) pos += kvfldpad(alignment, per_field[field]->type, static_cast<uint32_t>(pos));
    if (pos >= rl) return {-1, 445, 0, 0};
    out.offset = pos;
    out.length = per_field[field]->length;
    return out;
}

TEST(FieldLocation, RandomLayoutsAgreeWithTheLiteralSearch)
{
    ScratchInstance inst;
    std::mt19937 rng(5110);
    const uint16_t types[] = {KV_CHAR, KV_INT2, KV_INT4, KV_DFLOAT, KV_NUMBER, KV_TIMES_MS, KV_TIME_MS,
                              KV_STRING, KV_PSTRING, KV_2STRING, kPrefix2, KV_4STRING, kUnits,
                              KV_FSTRING};
    const uint8_t byte_choices[] = {0, 0, 0, 1, 2, 3, kDelim, kDelim, 'a', 0xFF};
    int located = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<RecordLayoutEntry> entries;
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) {
            const uint16_t t = types[rng() % std::size(types)];
            int32_t len = kvfldsize(t, 0);
            if (len <= 0) len = t == KV_FSTRING ? 1 + static_cast<int32_t>(rng() % 5) : 0;
            entries.push_back(entry(t, static_cast<uint16_t>(len), static_cast<uint8_t>(rng() % 3 == 0)));
        }
        const uint8_t alignment = static_cast<uint8_t>(1u << (rng() % 4));
        const auto layout = layout_of(entries, alignment);
        const int32_t rl = static_cast<int32_t>(rng() % 25);
        const int32_t fixed = static_cast<int32_t>(rng() % (rl + 2));
        std::vector<uint8_t> bytes(static_cast<size_t>(rl));
        for (auto& b : bytes) b = byte_choices[rng() % std::size(byte_choices)];
        Image image(bytes);
        const bool with_image = rng() % 4 != 0;
        for (int32_t field = 0; field <= static_cast<int32_t>(as_layout(layout)->field_count); ++field) {
            const Reference want = reference_locate(bytes, with_image, entries, alignment, fixed, field);
            uint8_t* base = with_image ? image.data.get() : nullptr;
            uint32_t length = 0, variable = 0;
            inst.state().uerr_cod = 0;
            uint8_t* got = kvfldloc(base, as_layout(layout), &length, &variable, rl, fixed, field);
            ASSERT_TRUE(image.unchanged());
            if (want.offset < 0) {
                ASSERT_EQ(got, nullptr) << round << " field " << field;
                ASSERT_EQ(inst.state().uerr_cod, want.code) << round << " field " << field;
                continue;
            }
            ++located;
            ASSERT_EQ(inst.state().uerr_cod, 0) << round << " field " << field;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(got) - reinterpret_cast<uintptr_t>(base),
                      static_cast<uintptr_t>(want.offset))
                << round << " field " << field;
            ASSERT_EQ(length, want.length);
            ASSERT_EQ(variable, want.variable);
            ASSERT_LT(want.offset, rl);
        }
    }
    EXPECT_GT(located, 2000);   // the sweep reaches past measured fields, not only failures
}

// kvfldextent against the same literal search, for fields that start
// anywhere in an image and run to its end.
TEST(FieldExtent, RandomFieldsAgreeWithTheLiteralSearch)
{
    std::mt19937 rng(5111);
    const uint16_t types[] = {KV_STRING, KV_PSTRING, KV_2STRING, kPrefix2, KV_4STRING, kUnits};
    const uint8_t byte_choices[] = {0, 0, 1, 2, kDelim, 'a', 0xFF};
    for (int round = 0; round < 4000; ++round) {
        const size_t rl = 1 + rng() % 12;
        std::vector<uint8_t> bytes(rl);
        for (auto& b : bytes) b = byte_choices[rng() % std::size(byte_choices)];
        Image image(bytes);
        const size_t start = rng() % rl;
        const int64_t avail = static_cast<int64_t>(rl - start);
        const int32_t remaining = static_cast<int32_t>(rng() % 3 == 0 ? rng() % 14 : avail);
        const uint16_t type = types[rng() % std::size(types)];
        const RecordLayoutEntry e = entry(type, 0);
        const uint8_t* p = image.data.get() + start;
        const int32_t got = kvfldextent(&e, p, image.data.get() + rl - 1, kDelim, remaining);
        ASSERT_TRUE(image.unchanged());

        // the literal rule with marks written into a padded copy
        std::vector<uint8_t> work(rl + 16, 0xEE);
        std::fill(work.end() - 4, work.end(), 0);
        std::memcpy(work.data() + 8, bytes.data(), rl);
        const uint8_t* q = work.data() + 8 + start;
        int64_t want = 0;
        switch (type) {
        case KV_STRING:
            for (int64_t i = 0; i < std::min<int64_t>(remaining, avail); ++i)
                if (q[i] == kDelim) {
                    want = i + 1;
                    break;
                }
            break;
        case KV_PSTRING: want = std::min<int64_t>(q[0] + 1, avail); break;
        case KV_2STRING:
        case kPrefix2: want = avail < 2 ? 0 : std::min<int64_t>(q[0] + 256 * q[1] + 2, avail); break;
        case KV_4STRING:
            want = avail < 4 ? 0
                             : std::min<int64_t>(int64_t{q[0]} + (q[1] << 8) + (q[2] << 16) +
                                                     (int64_t{q[3]} << 24) + 4,
                                                 avail);
            break;
        default: {
            uint8_t* last = work.data() + 8 + rl - 1;
            uint8_t* z = remaining % 2 == 1 && remaining >= 3 ? last - 1 : last;
            z[0] = 0;
            z[-1] = 0;
            int64_t i = 0;
            while (!(q[i] == 0 && q[i + 1] == 0)) i += 2;
            // a 0 unit found outside the image does not measure the field
            want = i + 1 < avail ? i + 2 : 0;
            break;
        }
        }
        ASSERT_EQ(got, want) << round << " type " << type << " start " << start << " rl " << rl
                             << " remaining " << remaining;
    }
}

}  // namespace

// Text encodings of key segments: the converters between UTF-8, UTF-16 and
// UTF-32 against an encoder written here from the Unicode rules, the
// lenient rules for ill-formed input, cut sources and full targets, the
// 16-bit string measures at odd addresses, the markers and the fill.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "isam/textenc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Units16 = std::vector<uint16_t>;
using Units32 = std::vector<uint32_t>;

// ---- the independent encoder (Unicode scalar values only) --------------

void utf8_append(Bytes& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
}

void utf16_append(Units16& out, uint32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<uint16_t>(cp));
        return;
    }
    const uint32_t v = cp - 0x10000;
    out.push_back(static_cast<uint16_t>(0xD800 | (v >> 10)));
    out.push_back(static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
}

// ---- units in heap blocks of exactly their size, at an even or odd address

template <typename U>
struct Block {
    // the units end with the allocation
    Block(size_t units, bool odd) : raw(new uint8_t[units * sizeof(U) + (odd ? 1 : 0)]), odd(odd), n(units) {}
    U* begin() { return reinterpret_cast<U*>(raw.get() + (odd ? 1 : 0)); }
    U* end() { return begin() + n; }
    void set(const std::vector<U>& v)
    {
        if (!v.empty()) std::memcpy(raw.get() + (odd ? 1 : 0), v.data(), v.size() * sizeof(U));
    }
    std::vector<U> upto(const U* at)
    {
        std::vector<U> v(static_cast<size_t>(at - begin()));
        if (!v.empty()) std::memcpy(v.data(), raw.get() + (odd ? 1 : 0), v.size() * sizeof(U));
        return v;
    }
    std::unique_ptr<uint8_t[]> raw;
    bool odd;
    size_t n;
};

// Runs one converter from a source block to a target block of `room` units;
// returns the result, the output and the units of the source taken.
template <typename S, typename T, typename F>
int32_t run(F convert, const std::vector<S>& source, size_t room, std::vector<T>* out, size_t* taken,
            bool odd = false)
{
    Block<S> src(source.size(), odd);
    src.set(source);
    Block<T> dst(room, odd);
    const S* s = src.begin();
    T* t = dst.begin();
    const int32_t r = convert(&s, src.end(), &t, dst.end());
    *out = dst.upto(t);
    *taken = static_cast<size_t>(s - src.begin());
    return r;
}

TEST(TextEncoding, MarkersAndFill)
{
    const char* marks[] = {"\0\0\0\0\0\0\0\0", "&&ASCII&", "&&UTF08&", "&&UTF16&", "&&UTF32&"};
    for (uint32_t code = 0; code < 5; ++code) {
        char out[8];
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(kvcodepagemark(out, code), 0);
        EXPECT_EQ(std::memcmp(out, marks[code], 8), 0) << code;
    }
    char out[8] = {'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k'};
    EXPECT_EQ(kvcodepagemark(out, 5), 446);
    EXPECT_EQ(kvcodepagemark(out, 0xFFFFFFFF), 446);
    EXPECT_EQ(std::string(out, 8), "kkkkkkkk");

    for (int32_t length : {0, 1, 4, 5, 8}) {
        auto target = std::make_unique<uint8_t[]>(length + 1);
        const uint16_t pattern = 0x3412;   // bytes 12 34 in memory on this machine
        uint8_t first;
        std::memcpy(&first, &pattern, 1);
        EXPECT_EQ(kvfill16(target.get(), pattern, length), length % 2) << length;
        for (int32_t i = 0; i < length; ++i) {
            uint8_t want[2];
            std::memcpy(want, &pattern, 2);
            EXPECT_EQ(target[i], want[i % 2]) << length << " at " << i;
        }
        if (length % 2 == 1) {
            EXPECT_EQ(target[length - 1], first);
        }
    }
}

TEST(TextEncoding, TheVectorsBothWays)
{
    Units16 u16;
    Units32 u32;
    Bytes u8;
    size_t taken = 0;
    // C3 A9 and 0x00E9
    EXPECT_EQ(run(kvutf8to16, Bytes{0xC3, 0xA9}, 1, &u16, &taken), kUtfDone);
    EXPECT_EQ(u16, Units16{0x00E9});
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(run(kvutf16to8, Units16{0x00E9}, 2, &u8, &taken), kUtfDone);
    EXPECT_EQ(u8, (Bytes{0xC3, 0xA9}));
    EXPECT_EQ(run(kvutf8to32, Bytes{0xC3, 0xA9}, 1, &u32, &taken), kUtfDone);
    EXPECT_EQ(u32, Units32{0xE9});
    EXPECT_EQ(run(kvutf32to8, Units32{0xE9}, 2, &u8, &taken), kUtfDone);
    EXPECT_EQ(u8, (Bytes{0xC3, 0xA9}));

    // U+1F600
    const Bytes grin{0xF0, 0x9F, 0x98, 0x80};
    EXPECT_EQ(run(kvutf8to16, grin, 2, &u16, &taken), kUtfDone);
    EXPECT_EQ(u16, (Units16{0xD83D, 0xDE00}));
    EXPECT_EQ(run(kvutf8to32, grin, 2, &u32, &taken), kUtfDone);
    EXPECT_EQ(u32, (Units32{0x0000D83D, 0x0000DE00}));
    EXPECT_EQ(run(kvutf32to8, Units32{0xD83D, 0xDE00}, 4, &u8, &taken), kUtfDone);
    EXPECT_EQ(u8, grin);
    EXPECT_EQ(run(kvutf16to8, Units16{0xD83D, 0xDE00}, 4, &u8, &taken), kUtfDone);
    EXPECT_EQ(u8, grin);
    EXPECT_EQ(run(kvutf16to32, Units16{0xD83D, 0xDE00}, 1, &u32, &taken), kUtfDone);
    EXPECT_EQ(u32, Units32{0x1F600});
    EXPECT_EQ(run(kvutf32to16, Units32{0x1F600}, 2, &u16, &taken), kUtfDone);
    EXPECT_EQ(u16, (Units16{0xD83D, 0xDE00}));

    // a source cut inside a sequence: converted up to it, the position on it
    EXPECT_EQ(run(kvutf8to16, Bytes{'a', 0xC3}, 4, &u16, &taken), kUtfCut);
    EXPECT_EQ(u16, Units16{'a'});
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(run(kvutf8to32, Bytes{'a', 0xF0, 0x9F, 0x98}, 4, &u32, &taken), kUtfCut);
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(run(kvutf16to8, Units16{'a', 0xD83D}, 8, &u8, &taken), kUtfCut);
    EXPECT_EQ(u8, Bytes{'a'});
    EXPECT_EQ(taken, 1u);

    // a full target: up to the last unit that fits, a pair is never split
    EXPECT_EQ(run(kvutf8to16, Bytes{'a', 0xF0, 0x9F, 0x98, 0x80}, 2, &u16, &taken), kUtfFull);
    EXPECT_EQ(u16, Units16{'a'});
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(run(kvutf16to8, Units16{0xE9}, 1, &u8, &taken), kUtfFull);
    EXPECT_TRUE(u8.empty());
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(run(kvutf8to32, grin, 1, &u32, &taken), kUtfFull);
    EXPECT_TRUE(u32.empty());
}

// The lenient rules: lone surrogates pass through, a UTF-8 lead byte alone
// gives the sequence length, values outside a form become U+FFFD.
TEST(TextEncoding, LenientRules)
{
    struct Case {
        const char* what;
        Bytes utf8;
        Units16 utf16;     // kvutf8to16
        Units32 utf32;     // kvutf8to32
    } cases[] = {
        {"a lone continuation byte is its own value", {0x80}, {0x80}, {0x80}},
        // (0xC3 << 6) + 0x29 - 0x3080
        {"continuation bits are not checked", {0xC3, 0x29}, {0x69}, {0x69}},
        {"an encoded surrogate passes", {0xED, 0xA0, 0xBD}, {0xD83D}, {0xD83D}},
        {"five bytes: beyond UTF-16", {0xF8, 0x88, 0x80, 0x80, 0x80}, {0xFFFD}, {0xDFC0, 0xDC00}},
        {"six bytes: the top 31-bit value", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, {0xFFFD},
         {0xD800 + ((0x7FFFFFFFu - 0x10000) >> 10), 0xDC00 + 0x3FF}},
        {"six bytes past 31 bits", {0xFE, 0x80, 0x80, 0x80, 0x80, 0x80}, {0xFFFD}, {0xFFFD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Units16 u16;
        Units32 u32;
        size_t taken = 0;
        EXPECT_EQ(run(kvutf8to16, c.utf8, 4, &u16, &taken), kUtfDone);
        EXPECT_EQ(taken, c.utf8.size());
        EXPECT_EQ(run(kvutf8to32, c.utf8, 4, &u32, &taken), kUtfDone);
        EXPECT_EQ(u16, c.utf16);
        EXPECT_EQ(u32, c.utf32);
    }
    Bytes u8;
    Units32 u32;
    size_t taken = 0;
    // UTF-16: a low surrogate alone, a high one before a non-surrogate
    EXPECT_EQ(run(kvutf16to8, Units16{0xDC00, 0xD800, 'a'}, 16, &u8, &taken), kUtfDone);
    EXPECT_EQ(u8, (Bytes{0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80, 'a'}));
    EXPECT_EQ(run(kvutf16to32, Units16{0xDC00, 0xD800, 'a'}, 3, &u32, &taken), kUtfDone);
    EXPECT_EQ(u32, (Units32{0xDC00, 0xD800, 'a'}));
    // UTF-32 to UTF-16 keeps surrogate values as single units and replaces
    // values past the last code point
    Units16 u16;
    EXPECT_EQ(run(kvutf32to16, Units32{0xD83D, 0x110000, 0x10FFFF}, 4, &u16, &taken), kUtfDone);
    EXPECT_EQ(u16, (Units16{0xD83D, 0xFFFD, 0xDBFF, 0xDFFF}));
    // UTF-32 to UTF-8: up to six bytes, past 31 bits U+FFFD
    EXPECT_EQ(run(kvutf32to8, Units32{0x4000000, 0x80000000}, 9, &u8, &taken), kUtfDone);
    EXPECT_EQ(u8, (Bytes{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80, 0xEF, 0xBF, 0xBD}));
}

TEST(TextEncoding, StringsWithTheirTerminator)
{
    // "ab" needs three units with its terminator
    for (bool odd : {false, true}) {
        SCOPED_TRACE(odd);
        Block<uint16_t> four(2, odd);
        EXPECT_EQ(kvutf8towcs("ab", four.begin(), 4), 153);
        Units16 kept(2);
        std::memcpy(kept.data(), four.begin(), 4);
        EXPECT_EQ(kept, (Units16{'a', 'b'}));
        Block<uint16_t> six(3, odd);
        EXPECT_EQ(kvutf8towcs("ab", six.begin(), 6), 0);
        Units16 all(3);
        std::memcpy(all.data(), six.begin(), 6);
        EXPECT_EQ(all, (Units16{'a', 'b', 0}));
        EXPECT_EQ(kvwcsbytes(six.begin()), 4u);
        EXPECT_EQ(kvwcslen(six.begin()), 2u);

        // and back
        auto text = std::make_unique<char[]>(3);
        EXPECT_EQ(kvwcstoutf8(six.begin(), text.get(), 3), 0);
        EXPECT_STREQ(text.get(), "ab");
        EXPECT_EQ(kvwcstoutf8(six.begin(), text.get(), 2), 153);
    }
    // a lead byte before the terminator: the terminator ends the text, it is
    // not taken as a continuation byte (the result would have no 0 unit)
    Units16 u16(4, 0x7777);
    EXPECT_EQ(kvutf8towcs("a\xC3", u16.data(), 8), 446);
    EXPECT_EQ(kvutf8nwcs("a\xC3", -1, u16.data(), 8), 446);
    EXPECT_EQ(kvutf8towcs("a\xE2\x82", u16.data(), 8), 446);
    const uint16_t e_acute[] = {0xE9, 0};
    char text[3];
    EXPECT_EQ(kvwcstoutf8(e_acute, text, 3), 0);
    EXPECT_EQ(std::string(text, 3), std::string("\xC3\xA9\0", 3));

    // a text of a given length gets its terminator
    struct Case {
        const char* text;
        int32_t length;
        uint32_t bytes;
        int32_t code;
        Units16 out;
    } cases[] = {
        {"ab", -1, 6, 0, {'a', 'b', 0}},
        {"ab", 2, 8, 0, {'a', 'b', 0}},       // appended
        {"ab", 2, 6, 446, {'a', 'b'}},        // one unit left: not room enough
        {"ab", 2, 4, 446, {'a', 'b'}},
        {"ab\0", 3, 6, 0, {'a', 'b', 0}},     // ends with 0 already
        {"", 0, 2, 0, {}},                    // nothing converted: nothing added
        {"abc", 3, 4, 153, {'a', 'b'}},
        {"a\xC3", 2, 8, 446, {'a'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.length) + " " + std::to_string(c.bytes));
        Block<uint16_t> target(c.bytes / 2, true);
        Units16 before(c.bytes / 2, 0x7777);
        target.set(before);
        EXPECT_EQ(kvutf8nwcs(c.text, c.length, target.begin(), c.bytes), c.code);
        Units16 got = target.upto(target.end());
        Units16 want = c.out;
        want.resize(c.bytes / 2, 0x7777);
        EXPECT_EQ(got, want);
    }
}

TEST(TextEncoding, OddAddressesMeasureAsEven)
{
    const Units16 text{'k', 0x20AC, 0xD83D, 0xDE00, 'e', 0};
    for (bool odd : {false, true}) {
        Block<uint16_t> b(text.size(), odd);
        b.set(text);
        EXPECT_EQ(kvwcsbytes(b.begin()), 10u) << odd;
        EXPECT_EQ(kvwcslen(b.begin()), 5u) << odd;
    }
    EXPECT_EQ(kvwcsbytes(nullptr), 0u);
}

// Random Unicode scalar values (no surrogates), in every range of
// lengths, through all six converters in both directions, at even and odd
// addresses, into targets of exactly the size needed and one unit less.
TEST(TextEncoding, RandomCodePointsRoundTrip)
{
    std::mt19937 rng(5112);
    const uint32_t tops[] = {0x80, 0x800, 0x10000, 0x110000};
    for (int round = 0; round < 2000; ++round) {
        const bool odd = round % 2 == 1;
        std::vector<uint32_t> cps(1 + rng() % 12);
        for (uint32_t& cp : cps) {
            do {
                cp = rng() % tops[rng() % 4];
            } while (cp >= 0xD800 && cp <= 0xDFFF);
        }
        Bytes u8;
        Units16 u16;
        Units32 u32(cps.begin(), cps.end());
        Units32 paired;   // UTF-32 as UTF-8 gives it: supplementary values as pairs
        for (uint32_t cp : cps) {
            utf8_append(u8, cp);
            utf16_append(u16, cp);
            if (cp < 0x10000) {
                paired.push_back(cp);
            } else {
                Units16 pair;
                utf16_append(pair, cp);
                paired.push_back(pair[0]);
                paired.push_back(pair[1]);
            }
        }
        Bytes o8;
        Units16 o16;
        Units32 o32;
        size_t taken = 0;
        ASSERT_EQ(run(kvutf8to16, u8, u16.size(), &o16, &taken, odd), kUtfDone);
        ASSERT_EQ(o16, u16);
        ASSERT_EQ(run(kvutf16to8, u16, u8.size(), &o8, &taken, odd), kUtfDone);
        ASSERT_EQ(o8, u8);
        ASSERT_EQ(run(kvutf16to32, u16, u32.size(), &o32, &taken, odd), kUtfDone);
        ASSERT_EQ(o32, u32);
        ASSERT_EQ(run(kvutf32to16, u32, u16.size(), &o16, &taken, odd), kUtfDone);
        ASSERT_EQ(o16, u16);
        ASSERT_EQ(run(kvutf32to8, u32, u8.size(), &o8, &taken, odd), kUtfDone);
        ASSERT_EQ(o8, u8);
        ASSERT_EQ(run(kvutf8to32, u8, paired.size(), &o32, &taken, odd), kUtfDone);
        ASSERT_EQ(o32, paired);
        ASSERT_EQ(run(kvutf32to8, paired, u8.size(), &o8, &taken, odd), kUtfDone);
        ASSERT_EQ(o8, u8);

        // one unit short: what fits is a whole prefix of the result
        ASSERT_EQ(run(kvutf8to16, u8, u16.size() - 1, &o16, &taken, odd), kUtfFull);
        ASSERT_EQ(o16, Units16(u16.begin(), u16.begin() + o16.size()));
        ASSERT_GE(o16.size() + 2, u16.size());
        Bytes expect8;
        for (size_t i = 0; i < cps.size(); ++i) {
            Bytes one;
            utf8_append(one, cps[i]);
            if (expect8.size() + one.size() > u8.size() - 1) break;
            expect8.insert(expect8.end(), one.begin(), one.end());
        }
        ASSERT_EQ(run(kvutf16to8, u16, u8.size() - 1, &o8, &taken, odd), kUtfFull);
        ASSERT_EQ(o8, expect8);

        // a source cut inside its last sequence stops on that sequence
        Bytes last;
        utf8_append(last, cps.back());
        if (last.size() > 1) {
            const size_t cut = u8.size() - 1 - rng() % (last.size() - 1);
            Bytes part(u8.begin(), u8.begin() + cut);
            ASSERT_EQ(run(kvutf8to16, part, u16.size(), &o16, &taken, odd), kUtfCut);
            ASSERT_EQ(taken, u8.size() - last.size());
            ASSERT_EQ(run(kvutf8to32, part, paired.size(), &o32, &taken, odd), kUtfCut);
            ASSERT_EQ(taken, u8.size() - last.size());
        }
    }
}

}  // namespace

// The fast paths of the functions against the general ones they stand in
// for: the direct year of a day number against the full split over every
// day the split converts, and the segment searches of LOCATE, MATCH and
// MATCHI against a plain search over random texts built to repeat the
// first byte (so that the candidate scan gives up and memmem takes over).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <random>
#include <vector>

#include "expr/date.h"
#include "expr/fn_string.h"
#include "expr/fn_text_search.h"

namespace {

TEST(FunctionFastPaths, YearOfEveryDayIsTheFullSplitsYear)
{
    int64_t failures = 0;
    for (uint32_t d = 1; d <= kvvalue::kLastDay; ++d) {
        int32_t y = 0, m = 0, day = 0;
        ASSERT_EQ(kvdbDateUnpack(d, &y, &m, &day), 0);
        if (kvdbGetYear(d) != y && ++failures < 5)
            ADD_FAILURE() << "day " << d << ": " << kvdbGetYear(d) << " against " << y;
    }
    EXPECT_EQ(failures, 0);
    for (uint32_t d : {0u, kvvalue::kLastDay + 1, uint32_t{UINT32_MAX}}) EXPECT_EQ(kvdbGetYear(d), 0) << d;
    EXPECT_EQ(kvdbGetYear(1), 1700);
    EXPECT_EQ(kvdbGetYear(kvvalue::kLastDay), 117589);
}

int64_t plain_find(const std::vector<uint8_t>& t, const std::vector<uint8_t>& s, bool folded)
{
    auto same = [folded](uint8_t a, uint8_t b) {
        return a == b || (folded && std::toupper(a) == std::toupper(b));
    };
    auto it = std::search(t.begin(), t.end(), s.begin(), s.end(), same);
    return it == t.end() ? -1 : it - t.begin();
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n, const std::vector<uint8_t>& alphabet)
{
    std::vector<uint8_t> v(n);
    for (auto& c : v) c = alphabet[rng() % alphabet.size()];
    return v;
}

TEST(FunctionFastPaths, SegmentSearchesAgreeWithAPlainSearch)
{
    std::mt19937 rng(1216);
    // few distinct bytes: many false candidates; 'a' and 'A' fold together
    const std::vector<uint8_t> alphabets[] = {
        {'a', 'b'}, {'a', 'A', 'b', 'B', 0xE9, 0xC9}, {'a', 'a', 'a', 'a', 'a', 'b'}, {0, 0xFF, 'x'}};
    const ExprUpperMap up;
    for (int round = 0; round < 60000; ++round) {
        const auto& alphabet = alphabets[size_t(round) % 4];
        const size_t n = rng() % (round % 10 == 0 ? 2000 : 40);
        const size_t k = 1 + rng() % 12;
        auto t = random_bytes(rng, n, alphabet);
        auto s = random_bytes(rng, k, alphabet);
        if (n >= k && rng() % 3 == 0) {  // plant it somewhere
            const size_t at = rng() % (n - k + 1);
            std::copy(s.begin(), s.end(), t.begin() + long(at));
        }
        const int64_t fast = ExprTextFind(t.data(), int64_t(n), s.data(), int64_t(k));
        ASSERT_EQ(fast, plain_find(t, s, false)) << "round " << round;
        const int64_t folded = ExprTextFindFolded(t.data(), int64_t(n), s.data(), int64_t(k), up);
        ASSERT_EQ(folded, plain_find(t, s, true)) << "round " << round;
        // LOCATE's start: the same answer on the rest of the text
        const int64_t start = n == 0 ? 0 : int64_t(rng() % n);
        std::vector<uint8_t> rest(t.begin() + start, t.end());
        const int64_t in_rest = plain_find(rest, s, false);
        ASSERT_EQ(ExprTextLocate(t.data(), int32_t(n), s.data(), int32_t(k), start),
                  in_rest < 0 ? -1 : start + in_rest)
            << "round " << round;
    }
}

TEST(FunctionFastPaths, UpperMapIsTheLibrarysMapping)
{
    const ExprUpperMap up;
    for (int c = 0; c < 256; ++c) EXPECT_EQ(up(uint8_t(c)), std::toupper(c)) << c;
}

}  // namespace

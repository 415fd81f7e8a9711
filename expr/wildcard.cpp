// The wildcard matcher as a set of live pattern positions advanced over the
// text, in time proportional to text x pattern. It gives the answers of the
// plain recursion over (text position, pattern position):
//   - at the end of the text only the end of the pattern or a final star
//     matches; a final star also matches any rest of the text;
//   - a star that is not last tries the rest of the pattern at each text
//     position with at least one byte left (so "ab" does not match "ab**");
//   - otherwise the byte must be equal (or equal after upper-casing under
//     MATCHI), or the pattern byte an unescaped ".";
//   - "~" escapes the byte after it; a lone final "~" is a literal "~".
// A live position is always the start of a pattern element, never the byte
// after a "~". Patterns of literal bytes and stars only take a segment
// search instead, with the same answers.
#include "expr/wildcard.h"

#include <cstring>
#include <memory>
#include <new>

#include "expr/fn_text_search.h"

namespace {

constexpr int64_t kStackWords = 64;  // patterns up to 4095 bytes need no heap

class Matcher {
public:
    Matcher(const uint8_t* p, int64_t m, int exact, uint64_t* cur, uint64_t* nxt, int64_t words)
        : p_(p), m_(m), exact_(exact), cur_(cur), nxt_(nxt), words_(words)
    {
    }

    int run(const uint8_t* t, int64_t n)
    {
        std::memset(cur_, 0, static_cast<size_t>(words_) * 8);
        set(cur_, 0);
        for (int64_t i = 0; i < n; ++i) {
            // Stars (not last) open the rest of the pattern here, where a
            // byte is left; a final star accepts.
            if (close() != 0) return 1;
            if (!step(t[i])) return 0;
        }
        // The end of the text: the end of the pattern or a final star.
        if (test(cur_, m_)) return 1;
        return m_ >= 1 && final_star_live() ? 1 : 0;
    }

private:
    static void set(uint64_t* s, int64_t q) { s[q >> 6] |= uint64_t{1} << (q & 63); }
    static bool test(const uint64_t* s, int64_t q) { return (s[q >> 6] >> (q & 63)) & 1; }

    int64_t next_of(int64_t q) const { return p_[q] == '~' && q + 1 < m_ ? q + 2 : q + 1; }
    bool star_at(int64_t q) const { return q < m_ && p_[q] == '*'; }

    bool final_star_live() const
    {
        // A final star is an element start only when it is not escaped,
        // which a live position guarantees.
        return p_[m_ - 1] == '*' && test(cur_, m_ - 1);
    }

    // Adds the positions after live stars, in increasing order so that runs
    // of stars open in one pass. 1 when a final star is live.
    int close()
    {
        for (int64_t w = 0; w < words_; ++w) {
            uint64_t x = cur_[w];
            while (x != 0) {
                int b = __builtin_ctzll(x);
                int64_t q = (w << 6) + b;
                if (star_at(q)) {
                    if (q == m_ - 1) return 1;
                    set(cur_, q + 1);
                }
                x = cur_[w] & ~((uint64_t{2} << b) - 1);
                if (b == 63) x = 0;
            }
        }
        return 0;
    }

    // Consumes one text byte; false when no position stays live.
    bool step(uint8_t c)
    {
        std::memset(nxt_, 0, static_cast<size_t>(words_) * 8);
        bool any = false;
        for (int64_t w = 0; w < words_; ++w) {
            uint64_t x = cur_[w];
            while (x != 0) {
                int b = __builtin_ctzll(x);
                x &= x - 1;
                int64_t q = (w << 6) + b;
                if (q >= m_) continue;
                uint8_t e = p_[q];
                if (e == '*') {
                    set(nxt_, q);
                    any = true;
                    continue;
                }
                bool escaped = e == '~' && q + 1 < m_;
                if (escaped) e = p_[q + 1];
                if (c == e || (!escaped && e == '.') || (exact_ == 0 && up_(c) == up_(e))) {
                    set(nxt_, next_of(q));
                    any = true;
                }
            }
        }
        std::swap(cur_, nxt_);
        return any;
    }

    const uint8_t* p_;
    int64_t m_;
    int exact_;
    uint64_t* cur_;
    uint64_t* nxt_;
    int64_t words_;
    ExprUpperMap up_;
};

// Patterns of literal bytes and stars only (no "." and no "~"), the shape of
// nearly every filter, are matched by segments: the text between stars. The
// first segment must start the text and the last one (when the pattern does
// not end with a star) must end it; each middle segment is taken at its
// leftmost place after the one before, which leaves the most text to the
// rest and so finds a match whenever one exists. Under the recursion a star
// that is not last needs a byte left where it stands, which a following
// segment always has; only a run of two or more final stars adds a rule:
// a byte must be left after the last segment.
class Segments {
public:
    Segments(const uint8_t* p, int64_t m, int exact) : p_(p), m_(m), exact_(exact) {}

    // Only for patterns without "." and "~".
    static bool applies(const uint8_t* p, int64_t m)
    {
        for (int64_t q = 0; q < m; ++q)
            if (p[q] == '.' || p[q] == '~') return false;
        return true;
    }

    int run(const uint8_t* t, int64_t n) const
    {
        int64_t q = 0;
        while (q < m_ && p_[q] != '*') ++q;
        if (q == m_) return n == m_ && equal(t, p_, n) ? 1 : 0;
        // the first segment, at the start of the text
        if (q > n || !equal(t, p_, q)) return 0;
        int64_t at = q;
        int64_t last_star = m_ - 1;
        while (p_[last_star] != '*') --last_star;
        const int64_t tail = m_ - 1 - last_star;
        // the middle segments, each at its leftmost place
        int64_t i = q;
        while (i < last_star) {
            while (i < last_star && p_[i] == '*') ++i;
            int64_t j = i;
            while (j < last_star && p_[j] != '*') ++j;
            if (j > i) {
                const int64_t found = find(t + at, n - at, p_ + i, j - i);
                if (found < 0) return 0;
                at += found + (j - i);
            }
            i = j;
        }
        if (tail > 0) return n - at >= tail && equal(t + n - tail, p_ + last_star + 1, tail) ? 1 : 0;
        // the pattern ends with stars: two or more need a byte left
        const bool run_of_stars = last_star >= 1 && p_[last_star - 1] == '*' && last_star - 1 >= q;
        return !run_of_stars || at < n ? 1 : 0;
    }

private:
    bool equal(const uint8_t* a, const uint8_t* b, int64_t n) const
    {
        if (exact_ != 0) return n == 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0;
        for (int64_t k = 0; k < n; ++k)
            if (a[k] != b[k] && up_(a[k]) != up_(b[k])) return false;
        return true;
    }

    // The first place of the segment s (k bytes, k >= 1) in the text, or -1.
    int64_t find(const uint8_t* t, int64_t n, const uint8_t* s, int64_t k) const
    {
        return exact_ != 0 ? ExprTextFind(t, n, s, k) : ExprTextFindFolded(t, n, s, k, up_);
    }

    const uint8_t* p_;
    int64_t m_;
    int exact_;
    ExprUpperMap up_;
};

}  // namespace

int ExprMatchCounted(const uint8_t* text, int64_t text_length, const uint8_t* pattern,
                     int64_t pattern_length, int exact)
{
    if (text_length < 0) text_length = 0;
    if (pattern_length < 0) pattern_length = 0;
    if (Segments::applies(pattern, pattern_length))
        return Segments(pattern, pattern_length, exact).run(text, text_length);
    int64_t words = (pattern_length + 1 + 63) / 64;
    uint64_t stack[2 * kStackWords];
    uint64_t* cur = stack;
    std::unique_ptr<uint64_t[]> heap;
    if (words > kStackWords) {
        heap.reset(new (std::nothrow) uint64_t[static_cast<size_t>(2 * words)]);
        if (!heap) return 0;
        cur = heap.get();
    }
    Matcher matcher(pattern, pattern_length, exact, cur, cur + words, words);
    return matcher.run(text, text_length);
}

int ExprMatchPattern(const uint8_t* text, const uint8_t* text_last, const uint8_t* pattern,
                     const uint8_t* pattern_last, int exact)
{
    int64_t n = text == nullptr || text_last < text ? 0 : text_last - text + 1;
    int64_t m = pattern == nullptr || pattern_last < pattern ? 0 : pattern_last - pattern + 1;
    return ExprMatchCounted(text, n, pattern, m, exact);
}

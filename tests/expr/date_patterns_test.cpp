// The fixed reading patterns of the date, time and timestamp readers, run
// by the matcher and by the C library's POSIX matcher on random texts: the
// same matches with the same group spans. (These patterns have no
// alternation, so leftmost-longest and greedy backtracking agree.)
#include <gtest/gtest.h>

#include <regex.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expr/regex.h"

namespace {

const char* const kTimes[] = {
    "([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *([AaPp][Mm])",
    "([0-9]+) *[:.] *([0-9]+) *([AaPp][Mm])",
    "([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *",
    "([0-9]+) *[:.] *([0-9]+) *",
    "([0-9]+) *",
    "([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]+) *([:.]*) *([0-9]*) *",
    "([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *([.:]*) *([0-9]*) *",
};

std::vector<std::string> reading_patterns()
{
    std::vector<std::string> all = {
        " *([0-9]+)[./-] *([0-9]+)[./-] *([0-9]+) *",
        " *([0-9]+) *",
    };
    const std::string dates[] = {" *([0-9]+)[./-] *([0-9]+)[./-] *([0-9]+)", " *([0-9]+)"};
    for (const char* time : kTimes) {
        all.push_back(std::string(" *") + time);       // time alone
        for (const std::string& date : dates)
            all.push_back(date + " +" + time);          // timestamp: date, blanks, time
    }
    return all;
}

struct Spans {
    bool matched = false;
    std::vector<std::pair<long, long>> groups;
};

Spans posix_spans(const regex_t& re, const std::string& text, size_t groups)
{
    Spans out;
    std::vector<regmatch_t> m(groups);
    out.matched = regexec(&re, text.c_str(), groups, m.data(), 0) == 0;
    if (out.matched) {
        for (const regmatch_t& g : m)
            out.groups.emplace_back(g.rm_so, g.rm_eo);
    }
    return out;
}

Spans matcher_spans(RegexMatcher* rx, const std::string& text, size_t groups)
{
    Spans out;
    out.matched = RegexExecute(rx, text.c_str()) == REGEX_OK;
    if (out.matched) {
        for (size_t i = 0; i < groups; ++i) {
            const char* s = rx->program->startp[i];
            const char* e = rx->program->endp[i];
            out.groups.emplace_back(s ? s - text.c_str() : -1, e ? e - text.c_str() : -1);
        }
    }
    return out;
}

uint32_t next(uint32_t* seed, uint32_t range)
{
    *seed = *seed * 1664525u + 1013904223u;
    return (*seed >> 8) % range;
}

// A text made of the alphabet's pieces: either pieces at random, or a
// well-formed value text (the first pieces of the alphabet are whole date
// and time texts) with a few pieces deleted, doubled or replaced and random
// pieces around it, so that both matches and near misses are frequent.
std::string random_text(const std::vector<std::string>& alphabet, uint32_t* seed)
{
    const auto piece = [&] { return alphabet[next(seed, static_cast<uint32_t>(alphabet.size()))]; };
    std::vector<std::string> pieces;
    const std::string& base = alphabet[next(seed, 6)];
    if (next(seed, 4) != 0) {
        // Split the whole text into runs of one class of character.
        const auto cls = [](char c) { return c >= '0' && c <= '9' ? 0 : c == ' ' ? 1 : 2; };
        for (size_t i = 0; i < base.size();) {
            size_t j = i + 1;
            while (j < base.size() && cls(base[j]) == cls(base[i]))
                ++j;
            pieces.push_back(base.substr(i, j - i));
            i = j;
        }
        for (uint32_t edits = next(seed, 4); edits > 0 && !pieces.empty(); --edits) {
            const size_t at = next(seed, static_cast<uint32_t>(pieces.size()));
            switch (next(seed, 3)) {
            case 0: pieces.erase(pieces.begin() + static_cast<long>(at)); break;
            case 1: pieces.insert(pieces.begin() + static_cast<long>(at), pieces[at]); break;
            default: pieces[at] = piece(); break;
            }
        }
    }
    std::string text;
    for (uint32_t n = next(seed, 4); n > 0; --n)
        text += piece();
    for (const std::string& p : pieces)
        text += p;
    for (uint32_t n = next(seed, 4); n > 0; --n)
        text += piece();
    return text;
}

void compare_on_random_texts(const std::string& pattern, const std::vector<std::string>& alphabet,
                             int count,
                             uint32_t seed)
{
    regex_t re;
    ASSERT_EQ(regcomp(&re, pattern.c_str(), REG_EXTENDED), 0) << pattern;
    const size_t groups = re.re_nsub + 1;
    RegexMatcher* rx = RegexNew();
    ASSERT_NE(rx, nullptr);
    ASSERT_EQ(RegexCompile(rx, pattern.c_str()), 0) << pattern;
    int matched = 0;
    for (int i = 0; i < count; ++i) {
        const std::string text = random_text(alphabet, &seed);
        const Spans want = posix_spans(re, text, groups);
        const Spans got = matcher_spans(rx, text, groups);
        ASSERT_EQ(got.matched, want.matched) << '"' << pattern << "\" on \"" << text << '"';
        ASSERT_EQ(got.groups, want.groups) << '"' << pattern << "\" on \"" << text << '"';
        matched += got.matched ? 1 : 0;
    }
    // Both outcomes are exercised.
    EXPECT_GT(matched, count / 200) << pattern;
    EXPECT_LT(matched, count) << pattern;
    RegexFree(rx);
    regfree(&re);
}

TEST(ReadingPatterns, AgreeWithPosixMatcherOnRandomTexts)
{
    const std::vector<std::string> alphabet = {"12/31/2020 11:59:59 PM", "20201231 1159",
                                               "01.02.99  7 : 8 : 9.5 am", "12-31-2020 10:00:00.250",
                                               "2020 12:00 pm", "1/2/3 4:5: AM",
                                               "1", "12", "2020", "007", "5", "  ", " ", " ",
                                               "/", ".", "-", ":", "::", ".", "AM", "pm", "Pm",
                                               "aM", "x", "P", "12345678", "1230"};
    uint32_t seed = 20261216;
    for (const std::string& pattern : reading_patterns())
        compare_on_random_texts(pattern, alphabet, 4000, seed++);
}

TEST(ReadingPatterns, MaskOrdersAgreeWithPosixMatcher)
{
    const std::vector<std::string> alphabet = {"YYYYMMDDHHNNSSTT", "jjjj", "yyEEEhhnn", "MDHT",
                                               "YYmmDD", "JJJJJJ",
                                               "y", "Y", "m", "M", "d", "D", "h", "H", "n", "N",
                                               "s", "S", "t", "T", "j", "J", "e", "E", "-"};
    uint32_t seed = 7;
    for (const char* pattern : {"^[yY]*[mM]*[dD]*[hH]*[nN]*[sS]*[tT]*$", "^[jJ]+$",
                                "^[yY]*[eE]*[hH]*[nN]*[sS]*[tT]*$"})
        compare_on_random_texts(pattern, alphabet, 4000, seed++);
}

} // namespace

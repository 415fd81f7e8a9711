// Name comparison and wildcard patterns: a table of cases, and the matcher
// against an independent set-of-positions matcher on random patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/names.h"
#include "support/instance_guard.h"

namespace {

// A pattern, a name, the flags and the expected answer.
struct MatchRow {
    const char* p;
    const char* s;
    int flags;
    int expect;
};

int wild(const std::string& p, const std::string& s, int flags)
{
    return kvWildcardMatch(p.data(), p.data() + p.size() - 1, s.data(), s.data() + s.size() - 1,
                           flags);
}

TEST(NamesCompare, CaseSlashesAndMemberPart)
{
    struct Row {
        const char* a;
        const char* b;
        int expect;
    };
    const Row rows[] = {
        {"C:\\DATA\\Cust.DAT", "c:/data/cust.dat", 0},
        {"abc", "abd", 1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"host.dat!Member", "HOST.DAT!Member", 0},
        {"host.dat!Member", "host.dat!member", -1},  // 'M' < 'm'
        {"host.dat!member", "host.dat!Member", 1},
        {"host.dat!m\xe9", "host.dat!m\x41", 1},     // unsigned order
        {"host.dat!a", "host.dat", 1},               // differs at the '!'
        {"host.dat", "host.dat!a", 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(kvCompareFileNames(r.a, r.b), r.expect) << r.a << " vs " << r.b;

    EXPECT_EQ(kvCompareFileNamesN("ABCx", "abcy", 3), 0);
    EXPECT_EQ(kvCompareFileNamesN("ABCx", "abcy", 4), 1);
    EXPECT_EQ(kvCompareFileNamesN("h!Abc", "h!Abd", 4), 0);
    EXPECT_EQ(kvCompareFileNamesN("h!Abc", "h!Abd", 5), -1);
    EXPECT_EQ(kvCompareFileNamesN("h!abc", "h!ABC", 2), 0);
    EXPECT_EQ(kvCompareFileNamesN("h!abc", "h!ABC", 3), 1);
    EXPECT_EQ(kvCompareFileNamesN("x", "y", 0), 0);
}

TEST(NamesMatch, WildcardTable)
{
    const MatchRow rows[] = {
        {"*.dat", "CUSTOMER.DAT", 0, 0},
        {"*.dat", "CUSTOMER.DAT", 1, 1},
        {"*.DAT", "CUSTOMER.DAT", 1, 0},
        {"a?c", "abc", 0, 0},
        {"a?c", "ac", 0, 1},
        {"a?c", "abbc", 0, 1},
        {"\x01*", "*", 0, 0},
        {"\x01*", "x", 0, 1},
        {"\x01*", "", 0, 1},
        {"a\x01?", "a?", 0, 0},
        {"a\x01?", "ab", 0, 1},
        {"dir\\*", "dir/x", 0, 1},
        {"dir\\*", "dir/x", 2, 0},
        {"DIR\\*", "dir/x", 3, 1},
        {"dir\\*", "dir/x", 3, 0},
        {"*", "", 0, 0},
        {"", "", 0, 0},
        {"", "a", 0, 1},
        {"a**", "a", 0, 0},     // each star may match nothing
        {"**", "", 0, 0},
        {"*a*b", "xxaxxbxb", 0, 0},
        {"*a*b", "xxaxxbxc", 0, 1},
        {"\x01", "\x01", 0, 0},  // a trailing escape stands for itself
    };
    for (const MatchRow& r : rows)
        EXPECT_EQ(wild(r.p, r.s, r.flags), r.expect)
            << "pattern '" << r.p << "' name '" << r.s << "' flags " << r.flags;
}

TEST(NamesMatch, FileNameMatchMemberAwareAndInverted)
{
    ScratchInstance inst;
    const MatchRow rows[] = {
        {"c*!mem?", "CUST.DAT!mem1", 0, 0},
        {"c*!mem?", "cust.dat", 0, 1},        // the name has no member part
        {"c*!mem?", "cust.dat!MEM1", 0, 1},   // member parts compare exactly
        {"c*!mem?", "x.dat!mem1", 0, 1},
        {"^c*", "x.dat", 0, 0},
        {"^c*", "CUST.DAT", 0, 1},
        {"^c*!m", "cust.dat", 0, 0},          // inverted: no member part matches
        {"c:\\data\\*", "C:/DATA/x.dat", 2, 0},
        {"c:\\data\\*", "C:/DATA/x.dat", 0, 1},
        {"c:\\data\\*", "C:\\DATA\\x.dat", 1, 0},  // only bit 0x2 of flags counts
        {"!x*", "!xy", 0, 0},                  // a separator in first place is a character
    };
    for (const MatchRow& r : rows)
        EXPECT_EQ(kvFileNameMatch(r.p, r.s, r.flags), r.expect)
            << "pattern '" << r.p << "' name '" << r.s << "'";

    inst.state().member_separator = '#';
    EXPECT_EQ(kvFileNameMatch("c*#m", "cust#m", 0), 0);
    EXPECT_EQ(kvFileNameMatch("c*#m", "cust#M", 0), 1);

    EXPECT_EQ(kvPatternMatch("*.DAT", "a.dat"), 0);
    EXPECT_EQ(kvPatternMatch("^*.DAT", "a.dat"), 1);
    EXPECT_EQ(kvPatternMatch("^*.DAT", "a.idx"), 0);
}

TEST(NamesMatch, IsPattern)
{
    const std::pair<const char*, int> rows[] = {
        {nullptr, 0}, {"", 0}, {"plain.dat", 0}, {"^x", 1}, {"a*", 1},
        {"a?", 1},    {"a\x01" "b", 1}, {"a^b", 0},
    };
    for (const auto& [text, expect] : rows)
        EXPECT_EQ(kvIsPattern(text), expect) << (text ? text : "(null)");
}

// The reference: the set of pattern positions reachable after each name
// character, with stars closing over themselves.
struct Token {
    enum Kind { Star, Any, Lit } kind;
    char c;
};

std::vector<Token> tokens_of(const std::string& p)
{
    std::vector<Token> out;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\x01' && i + 1 < p.size())
            out.push_back({Token::Lit, p[++i]});
        else if (p[i] == '*')
            out.push_back({Token::Star, 0});
        else if (p[i] == '?')
            out.push_back({Token::Any, 0});
        else
            out.push_back({Token::Lit, p[i]});
    }
    return out;
}

bool reference_match(const std::string& p, const std::string& s, int flags)
{
    const std::vector<Token> t = tokens_of(p);
    auto fold = [&](char c) {
        if (c == '\\') c = (flags & 2) ? '/' : c;
        if (!(flags & 1) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return c;
    };
    auto close = [&](std::set<size_t> in) {
        std::set<size_t> out;
        for (size_t i : in) {
            while (i < t.size() && t[i].kind == Token::Star) out.insert(i++);
            out.insert(i);
        }
        return out;
    };
    std::set<size_t> at = close({0});
    for (char c : s) {
        std::set<size_t> next;
        for (size_t i : at) {
            if (i >= t.size()) continue;
            if (t[i].kind == Token::Star) next.insert(i);
            else if (t[i].kind == Token::Any || fold(t[i].c) == fold(c)) next.insert(i + 1);
        }
        at = close(next);
    }
    return at.count(t.size()) != 0;
}

TEST(NamesMatch, AgreesWithSetOfPositionsMatcher)
{
    std::mt19937 rng(1124);
    const std::string pattern_chars = "aAb/\\*?\x01*";
    const std::string name_chars = "aAbB/\\*?";
    for (int round = 0; round < 20000; ++round) {
        std::string p, s;
        for (int i = static_cast<int>(rng() % 8); i > 0; --i)
            p += pattern_chars[rng() % pattern_chars.size()];
        for (int i = static_cast<int>(rng() % 9); i > 0; --i)
            s += name_chars[rng() % name_chars.size()];
        const int flags = static_cast<int>(rng() % 4);
        ASSERT_EQ(wild(p, s, flags) == 0, reference_match(p, s, flags))
            << "pattern '" << p << "' name '" << s << "' flags " << flags;
    }
}

} // namespace

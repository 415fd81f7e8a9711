// The matcher against Python's re on bytes, as an independent reference:
// random patterns of a small generator, each written twice (in this
// matcher's syntax and in Python's: newline as "|", "\c" as c, "$" as \Z,
// word marks as look-arounds), searched in random texts; the spans of all
// groups must agree. Every case runs with the search shortcuts on and off.
// The generator never repeats what can match the empty string and never
// puts two operators in a row. Seed and count from REGEX_MODEL_SEED and
// REGEX_MODEL_CASES.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "expr/regex.h"
#include "regex_support.h"
#include "support/openssl_tool.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

struct Piece {
    std::string ours;
    std::string python;
    bool width;   // never matches the empty string
};

class PatternGenerator {
public:
    explicit PatternGenerator(uint32_t seed) : rng_(seed) {}

    Piece pattern()
    {
        groups_ = 0;
        return alternation(3);
    }

    std::string text()
    {
        static const char alphabet[] = "abc_ -.]9";
        std::string t;
        for (int n = pick(14); n > 0; --n)
            t += alphabet[pick(sizeof alphabet - 1)];
        return t;
    }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    static std::string py_char(char c)
    {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            return std::string(1, c);
        return std::string("\\") + c;
    }

    Piece alternation(int depth)
    {
        Piece out = branch(depth);
        for (int n = pick(4) == 0 ? 1 + pick(2) : 0; n > 0; --n) {
            Piece next = branch(depth);
            out.ours += pick(2) ? "|" : "\n";
            out.ours += next.ours;
            out.python += "|" + next.python;
            out.width = out.width && next.width;
        }
        return out;
    }

    Piece branch(int depth)
    {
        Piece out{"", "", false};
        for (int n = pick(5); n > 0; --n) {
            Piece p = piece(depth);
            out.ours += p.ours;
            out.python += p.python;
            out.width = out.width || p.width;
        }
        return out;
    }

    Piece piece(int depth)
    {
        Piece a = atom(depth);
        const int r = pick(10);
        if (r < 2 && a.width)
            return {a.ours + "*", "(?:" + a.python + ")*", false};
        if (r < 4 && a.width)
            return {a.ours + "+", "(?:" + a.python + ")+", true};
        if (r < 5)
            return {a.ours + "?", "(?:" + a.python + ")?", false};
        return a;
    }

    Piece set()
    {
        static const char members[] = "abc_.*^ ";
        std::string ours = "[", python = "[";
        if (pick(3) == 0) {
            ours += "^";
            python += "^";
        }
        if (pick(5) == 0) {
            ours += "]";
            python += "\\]";
        } else if (pick(5) == 0) {
            ours += "-";
            python += "\\-";
        }
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            if (pick(4) == 0) {
                const char* range = pick(2) ? "a-c" : "0-9";
                ours += range;
                python += range;
                continue;
            }
            char c = members[pick(sizeof members - 1)];
            if (c == '^' && ours.size() == 1)
                c = 'b';   // a leading "^" would negate
            ours += c;
            python += py_char(c);
        }
        if (pick(6) == 0) {
            ours += "-";
            python += "\\-";
        }
        return {ours + "]", python + "]", true};
    }

    Piece atom(int depth)
    {
        switch (pick(depth > 0 ? 14 : 12)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            static const char literals[] = "abc_ -";
            const char c = literals[pick(sizeof literals - 1)];
            return {std::string(1, c), py_char(c), true};
        }
        case 4: {
            static const char escaped[] = ".*+?()[]|^$\\a9 -";
            const char c = escaped[pick(sizeof escaped - 1)];
            return {std::string("\\") + c, py_char(c), true};
        }
        case 5:
            return {".", ".", true};
        case 6:
        case 7:
            return set();
        case 8:
            return {"^", "(?:\\A)", false};
        case 9:
            return {"$", "(?:\\Z)", false};
        case 10:
            return {"\\<", "(?:(?<!\\w)(?=\\w))", false};
        case 11:
            return {"\\>", "(?:(?!\\w))", false};
        default: {
            if (groups_ >= 9)
                return {"a", "a", true};
            ++groups_;
            Piece inner = alternation(depth - 1);
            return {"(" + inner.ours + ")", "(" + inner.python + ")", inner.width};
        }
        }
    }

    std::mt19937 rng_;
    int groups_ = 0;
};

std::string find_python()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/python3";
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && (st.st_mode & S_IXUSR))
            return candidate;
    }
    return "";
}

// The reference script: under CTest the source tree is in the environment.
std::string reference_script()
{
    const char* dir = std::getenv("KV_TEST_SOURCE_DIR");
    std::string path = dir != nullptr ? std::string(dir) + "/tests/expr/regex_reference.py" : "";
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 ? path : "";
}

uint32_t env_number(const char* name, uint32_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

std::string run_ours(const std::string& pattern, const std::string& text, bool shortcuts)
{
    const bool previous = RegexSetShortcuts(shortcuts);
    OwnedMatcher m(pattern.c_str());
    std::string out;
    if (m.compiled != REGEX_OK) {
        out = "compile error " + std::to_string(m.compiled);
    } else {
        const int32_t r = RegexExecute(m.rx, text.c_str());
        out = r == REGEX_OK ? span_text(group_spans(m.rx, text.c_str()))
              : r == REGEX_NO_MATCH ? "-"
                                    : "execute error " + std::to_string(r);
    }
    RegexSetShortcuts(previous);
    return out;
}

} // namespace

TEST(RegexModel, AgreesWithPythonOnRandomPatterns)
{
    const std::string python = find_python();
    const std::string script = reference_script();
    if (python.empty() || script.empty())
        GTEST_SKIP() << "python3 or KV_TEST_SOURCE_DIR missing";
    const uint32_t seed = env_number("REGEX_MODEL_SEED", 20261216);
    const uint32_t count = env_number("REGEX_MODEL_CASES", 4000);
    PatternGenerator gen(seed);

    struct Case {
        std::string ours, python, text;
    };
    std::vector<Case> cases;
    std::string input;
    for (uint32_t i = 0; i < count; ++i) {
        Piece p = gen.pattern();
        for (int t = 0; t < 3; ++t) {
            cases.push_back({p.ours, p.python, gen.text()});
            input += "x" + openssl_hex(p.python) + " x" + openssl_hex(cases.back().text) + "\n";
        }
    }
    ProgramRun run;
    run.program = python;
    run.args = {script};
    run.input = input;
    ProgramResult result = run_program(run);
    ASSERT_EQ(result.exit_code, 0) << result.err;

    std::stringstream answers(result.out);
    int failures = 0;
    for (const Case& c : cases) {
        std::string want;
        ASSERT_TRUE(std::getline(answers, want)) << "short reference output";
        for (bool shortcuts : {true, false}) {
            const std::string got = run_ours(c.ours, c.text, shortcuts);
            if (got != want && ++failures <= 20)
                ADD_FAILURE() << "seed " << seed << (shortcuts ? "" : " (no shortcuts)")
                              << "\n pattern /" << c.ours << "/ python /" << c.python
                              << "/\n text '" << c.text << "'\n ours   " << got
                              << "\n python " << want;
        }
    }
    EXPECT_EQ(failures, 0);
}

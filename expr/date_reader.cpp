// The reading of value texts through the fixed patterns of the date, time
// and timestamp readers.
//
// Each fixed pattern is compiled once per process, on its first use, into a
// matcher of its own that is kept for the life of the process; a reading
// runs the kept program with the reader's own matcher (so no pattern is
// compiled per call), and the group spans are taken from the program's
// group positions without copies.
#include <cstring>

#include "expr/date_parts.h"
#include "expr/regex.h"

namespace {

struct CompiledPattern {
    const char* pattern;
    RegexMatcher* matcher;
};

// Room for every fixed pattern of the readers: 2 date, 6 time, 35
// timestamp (date and time for both date forms and time alone, per time
// code, and the two dates alone) and 3 mask orders, with space to spare.
constexpr int kMaxPatterns = 96;
CompiledPattern g_patterns[kMaxPatterns];
int g_pattern_count = 0;

// The program of a pattern, compiling it on first use. Null with *rc set
// to 4028 when it cannot be compiled (for want of memory too).
RegexProgram* program_of(const char* pattern, int32_t* rc)
{
    for (int i = 0; i < g_pattern_count; ++i) {
        if (g_patterns[i].pattern == pattern)
            return g_patterns[i].matcher->program;
    }
    RegexMatcher* matcher = RegexNew();
    if (matcher == nullptr || RegexCompile(matcher, pattern) != REGEX_OK ||
        g_pattern_count == kMaxPatterns) {
        RegexFree(matcher);
        *rc = 4028;
        return nullptr;
    }
    g_patterns[g_pattern_count++] = {pattern, matcher};
    return matcher->program;
}

} // namespace

void kvValueReaderForget()
{
    for (int i = 0; i < g_pattern_count; ++i)
        RegexFree(g_patterns[i].matcher);
    g_pattern_count = 0;
}

ValueReader::~ValueReader()
{
    RegexFree(static_cast<RegexMatcher*>(matcher_));
}

bool ValueReader::open()
{
    matcher_ = RegexNew();
    return matcher_ != nullptr;
}

int32_t ValueReader::search(const char* pattern, const char* text)
{
    for (auto& g : groups_)
        g = {};
    int32_t rc = 0;
    RegexProgram* program = program_of(pattern, &rc);
    if (program == nullptr)
        return rc;
    if (RegexTest(static_cast<RegexMatcher*>(matcher_), program, text) != 1)
        return kReaderNoMatch;
    for (int n = 0; n < kRegexGroups; ++n) {
        const char* start = program->startp[n];
        const char* end = program->endp[n];
        if (start != nullptr && end != nullptr && end >= start)
            groups_[n] = std::string_view(start, static_cast<size_t>(end - start));
    }
    return 0;
}

std::string_view ValueReader::group(int n) const
{
    return n >= 0 && n < kRegexGroups ? groups_[n] : std::string_view{};
}

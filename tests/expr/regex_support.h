// Shared helpers of the matcher tests: an owned matcher and the group spans
// of the last match as offsets into the text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "expr/regex.h"

struct OwnedMatcher {
    RegexMatcher* rx = RegexNew();
    OwnedMatcher() = default;
    explicit OwnedMatcher(const char* pattern) { compiled = RegexCompile(rx, pattern); }
    ~OwnedMatcher() { RegexFree(rx); }
    OwnedMatcher(const OwnedMatcher&) = delete;
    OwnedMatcher& operator=(const OwnedMatcher&) = delete;
    int32_t compiled = -1;
};

using Spans = std::vector<std::pair<long, long>>;

// Spans of groups 0..9 after a match ({-1, -1} for a group not set); empty
// when there is no program.
inline Spans group_spans(const RegexMatcher* rx, const char* text)
{
    Spans spans;
    if (rx->program == nullptr)
        return spans;
    for (int i = 0; i < kRegexGroups; ++i) {
        const char* s = rx->program->startp[i];
        const char* e = rx->program->endp[i];
        if (s == nullptr || e == nullptr)
            spans.emplace_back(-1, -1);
        else
            spans.emplace_back(s - text, e - text);
    }
    return spans;
}

// "-" for no match, else the spans as Python's reference prints them.
inline std::string span_text(const Spans& spans)
{
    if (spans.empty())
        return "-";
    std::string out;
    for (const auto& [s, e] : spans) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(s) + "," + std::to_string(e);
    }
    return out;
}

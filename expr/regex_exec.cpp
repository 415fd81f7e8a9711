// Execution of matcher programs: the start-position search and the
// recursive node matcher, group copies and group access.
//
// The search is leftmost: an anchored program is tried at the start of the
// text only, a program with a first character at each place where that
// character occurs, any other at every position up to and including the
// end of the text. The node matcher walks the chain of nodes iteratively and
// recurses only where it must choose (BRANCH alternatives, the counts of a
// STAR or PLUS, and around groups, which record their bounds on the way back
// from a complete match; a later pass through a group records first, so the
// last pass wins). The scratch in RegexSearch keeps the search linear on long
// texts without changing which match or which groups are found.
#include <cstring>

#include "expr/host.h"
#include "expr/regex.h"
#include "expr/regex_nodes.h"
#include "expr/regex_search.h"

namespace {

bool g_shortcuts = true;

enum Outcome { kFail = 0, kMatch = 1, kAbort = 2 };

bool is_word(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool in_set(const uint8_t* set, char c)
{
    return std::strchr(reinterpret_cast<const char*>(set), c) != nullptr;
}

Outcome abort_search(RegexMatcher* rx, RegexCode code)
{
    rx->search->abortCode = code;
    return kAbort;
}

// The length of the longest run of the simple node from the current
// position; -1 (search stopped) for a node that cannot repeat.
long repeat_count(RegexMatcher* rx, const uint8_t* node)
{
    const char* p = rx->input;
    const uint8_t* operand = rxOperand(node);
    switch (rxOp(node)) {
    case RX_ANY:
        return rx->search->end - p;
    case RX_EXACTLY: {
        const char c = static_cast<char>(*operand);
        while (*p == c)
            p++;
        break;
    }
    case RX_ANYOF:
        while (*p != '\0' && in_set(operand, *p))
            p++;
        break;
    case RX_ANYBUT:
        while (*p != '\0' && !in_set(operand, *p))
            p++;
        break;
    default:
        return -1;
    }
    return p - rx->input;
}

Outcome match_from(RegexMatcher* rx, const uint8_t* scan);

// False when node cannot match at a place whose character is c: a literal
// must start with c, a set must hold it (or lack it), and "." needs a
// character at all.
bool can_start(const uint8_t* node, char c)
{
    switch (rxOp(node)) {
    case RX_EXACTLY:
        return *rxOperand(node) == static_cast<uint8_t>(c);
    case RX_ANY:
        return c != '\0';
    case RX_ANYOF:
        return c != '\0' && in_set(rxOperand(node), c);
    case RX_ANYBUT:
        return c != '\0' && !in_set(rxOperand(node), c);
    default:
        return true;
    }
}

// Enters the node matcher at node for the current position: the memo's
// answer when it has one, the depth limit, and the memo's record of a
// failure. The continuation of a group's OPEN or CLOSE skips the memo
// (remember = false): it has no choice to make, and the walk from it meets
// the next BRANCH or repeat, whose entries the memo keeps, before it can
// come back to the same node, so every remembered entry still does its work
// once.
Outcome enter(RegexMatcher* rx, const uint8_t* node, bool remember = true)
{
    RegexSearch* s = rx->search;
    const char* at = rx->input;
    remember = remember && s->memo;
    if (remember && regexMemoFailed(s, node, rx->bol, at))
        return kFail;
    if (++s->depth > kRegexMaxDepth)
        return abort_search(rx, REGEX_INTERNAL);
    const Outcome r = match_from(rx, node);
    --s->depth;
    if (r == kFail && remember)
        regexMemoRecord(s, node, rx->bol, at);
    return r;
}

Outcome match_repeat(RegexMatcher* rx, const uint8_t* scan, const uint8_t* next)
{
    RegexSearch* s = rx->search;
    const char* save = rx->input;
    if (s->memo) {
        const RegexNodeMemo* m = regexMemoFind(s, scan, false);
        if (m != nullptr && m->coverFrom != nullptr && m->coverFrom <= save && save <= m->coverTo)
            return kFail;
    }
    // Only counts after which the next character can start what follows
    // are worth trying.
    const bool look_ahead = s->memo;
    const long least = rxOp(scan) == RX_STAR ? 0 : 1;
    long count = repeat_count(rx, rxOperand(scan));
    if (count < 0)
        return abort_search(rx, REGEX_INTERNAL);
    const char* run_end = save + count;
    for (; count >= least; count--) {
        rx->input = save + count;
        if (look_ahead && !can_start(next, *rx->input))
            continue;
        const Outcome r = enter(rx, next);
        if (r != kFail)
            return r;
    }
    if (s->memo) {
        if (RegexNodeMemo* m = regexMemoFind(s, scan, true)) {
            m->coverFrom = save;
            m->coverTo = run_end;
        }
    }
    return kFail;
}

Outcome match_from(RegexMatcher* rx, const uint8_t* scan)
{
    while (scan != nullptr) {
        const uint8_t* next = rxNext(scan);
        const uint8_t op = rxOp(scan);
        const uint8_t* operand = rxOperand(scan);
        switch (op) {
        case RX_BOL:
            if (rx->input != rx->bol)
                return kFail;
            break;
        case RX_EOL:
            if (*rx->input != '\0')
                return kFail;
            break;
        case RX_WORDA:
            if (!is_word(*rx->input) || (rx->input > rx->bol && is_word(rx->input[-1])))
                return kFail;
            break;
        case RX_WORDZ:
            if (is_word(*rx->input))
                return kFail;
            break;
        case RX_ANY:
            if (*rx->input == '\0')
                return kFail;
            rx->input++;
            break;
        case RX_EXACTLY: {
            const char* literal = reinterpret_cast<const char*>(operand);
            if (*literal != *rx->input)
                return kFail;
            const size_t length = std::strlen(literal);
            if (length > 1 && std::strncmp(literal, rx->input, length) != 0)
                return kFail;
            rx->input += length;
            break;
        }
        case RX_ANYOF:
            if (*rx->input == '\0' || !in_set(operand, *rx->input))
                return kFail;
            rx->input++;
            break;
        case RX_ANYBUT:
            if (*rx->input == '\0' || in_set(operand, *rx->input))
                return kFail;
            rx->input++;
            break;
        case RX_NOTHING:
        case RX_BACK:
            break;
        case RX_BRANCH:
            if (next == nullptr || rxOp(next) != RX_BRANCH) {
                next = operand;   // no choice: no recursion
                break;
            }
            do {
                const char* save = rx->input;
                const Outcome r = enter(rx, rxOperand(scan));
                if (r != kFail)
                    return r;
                rx->input = save;
                scan = rxNext(scan);
            } while (scan != nullptr && rxOp(scan) == RX_BRANCH);
            return kFail;
        case RX_STAR:
        case RX_PLUS:
            if (next == nullptr)
                return abort_search(rx, REGEX_BROKEN_CHAIN);
            return match_repeat(rx, scan, next);
        case RX_END:
            return kMatch;
        default: {
            if (!rxIsOpen(op) && !rxIsClose(op))
                return abort_search(rx, REGEX_BAD_NODE);
            if (next == nullptr)
                return abort_search(rx, REGEX_BROKEN_CHAIN);
            const char* save = rx->input;
            const Outcome r = enter(rx, next, false);
            if (r == kMatch) {
                const char** slot = rxIsOpen(op) ? &rx->startp[op - RX_OPEN] : &rx->endp[op - RX_CLOSE];
                if (*slot == nullptr)
                    *slot = save;
            }
            return r;
        }
        }
        scan = next;
    }
    return abort_search(rx, REGEX_BROKEN_CHAIN);
}

Outcome try_at(RegexMatcher* rx, RegexProgram* prog, const char* start)
{
    rx->input = start;
    rx->search->depth = 0;
    // Each start is tried once, so the first node needs no memo.
    const Outcome r = match_from(rx, RegexNodes(prog));
    if (r == kMatch) {
        prog->startp[0] = start;
        prog->endp[0] = rx->input;
    }
    return r;
}

// Runs prog over text: kMatch with the group positions set, kFail, or
// kAbort with the code in *code. Group positions are only written on the
// way back from a complete match, so clearing them once serves every start.
Outcome run(RegexMatcher* rx, RegexProgram* prog, const char* text, int32_t* code)
{
    const size_t length = std::strlen(text);
    const bool hints = g_shortcuts;
    std::memset(prog->startp, 0, sizeof prog->startp);
    std::memset(prog->endp, 0, sizeof prog->endp);
    if (hints && prog->must != nullptr &&
        memmem(text, length, prog->must, prog->mustLength) == nullptr)
        return kFail;

    RegexSearch search{};
    search.nodes = RegexNodes(prog);
    search.nodeBytes = prog == rx->program ? rx->programSize - 1 : kRegexMaxProgram;
    search.end = text + length;
    search.memo = hints;
    rx->search = &search;
    rx->bol = text;
    rx->startp = prog->startp;
    rx->endp = prog->endp;

    Outcome r = kFail;
    if (hints && prog->anchored) {
        r = try_at(rx, prog, text);
    } else if (hints && prog->firstChar != 0) {
        for (const char* s = text; r == kFail && s < search.end; s++) {
            s = static_cast<const char*>(std::memchr(s, prog->firstChar, search.end - s));
            if (s == nullptr)
                break;
            r = try_at(rx, prog, s);
        }
    } else {
        for (const char* s = text; r == kFail && s <= search.end; s++)
            r = try_at(rx, prog, s);
    }
    if (r == kAbort) {
        *code = search.abortCode;
        std::memset(prog->startp, 0, sizeof prog->startp);
        std::memset(prog->endp, 0, sizeof prog->endp);
    }
    regexMemoClear(&search);
    rx->search = nullptr;
    return r;
}

} // namespace

bool RegexSetShortcuts(bool on)
{
    const bool previous = g_shortcuts;
    g_shortcuts = on;
    return previous;
}

int32_t RegexExecute(RegexMatcher* rx, const char* text)
{
    if (rx == nullptr)
        return REGEX_NULL_ARG;
    if (text == nullptr)
        return static_cast<int32_t>(rx->errorCode = REGEX_NULL_ARG);
    regexFreeGroups(rx);
    RegexProgram* prog = rx->program;
    if (prog == nullptr)
        return static_cast<int32_t>(rx->errorCode = REGEX_NO_MATCH);
    if (prog->magic != kRegexMagic) {
        rx->errorCode = REGEX_BAD_MAGIC;
        return REGEX_NO_MATCH;
    }
    int32_t code = REGEX_NO_MATCH;
    const Outcome r = run(rx, prog, text, &code);
    if (r != kMatch)
        return static_cast<int32_t>(rx->errorCode = static_cast<uint32_t>(code));
    for (int i = 0; i < kRegexGroups; ++i) {
        const int32_t length = RegexGroupLength(prog, i);
        if (length <= 0)
            continue;
        if (length == INT32_MAX)
            rx->groups[i] = nullptr;
        else
            rx->groups[i] = static_cast<char*>(exprHost().alloc_zero(1, length + 1));
        if (rx->groups[i] == nullptr) {
            regexFreeGroups(rx);
            return static_cast<int32_t>(rx->errorCode = REGEX_NO_MEMORY);
        }
        std::memcpy(rx->groups[i], prog->startp[i], static_cast<size_t>(length));
    }
    rx->errorCode = REGEX_OK;
    return REGEX_OK;
}

int32_t RegexTest(RegexMatcher* rx, RegexProgram* prog, const char* text)
{
    if (rx == nullptr)
        return 0;
    if (prog == nullptr || text == nullptr) {
        rx->errorCode = REGEX_NULL_ARG;
        return 0;
    }
    if (prog->magic != kRegexMagic) {
        rx->errorCode = REGEX_BAD_MAGIC;
        return 0;
    }
    int32_t code = REGEX_NO_MATCH;
    const Outcome r = run(rx, prog, text, &code);
    if (r == kAbort)
        rx->errorCode = static_cast<uint32_t>(code);
    return r == kMatch ? 1 : 0;
}

const char* RegexGroup(const RegexMatcher* rx, int32_t n)
{
    if (rx == nullptr || n < 0 || n >= kRegexGroups)
        return nullptr;
    return rx->groups[n];
}

int32_t RegexGroupLength(const RegexProgram* prog, int32_t n)
{
    if (prog == nullptr || n < 0 || n >= kRegexGroups || prog->startp[n] == nullptr ||
        prog->endp[n] == nullptr || prog->endp[n] < prog->startp[n])
        return 0;
    const ptrdiff_t length = prog->endp[n] - prog->startp[n];
    return length >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

int32_t RegexGroupCopy(const RegexProgram* prog, int32_t n, char* buffer, int32_t size)
{
    if (prog == nullptr || buffer == nullptr || n < 0 || n >= kRegexGroups || size < 1)
        return REGEX_NULL_ARG;
    if (prog->startp[n] == nullptr || prog->endp[n] == nullptr)
        return REGEX_NO_MATCH;
    const int32_t length = RegexGroupLength(prog, n);
    if (length >= size)
        return REGEX_GROUP_TOO_LONG;
    std::memcpy(buffer, prog->startp[n], static_cast<size_t>(length));
    buffer[length] = '\0';
    return REGEX_OK;
}

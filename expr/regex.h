// The regular-expression matcher: a small compiled backtracking matcher for
// traditional (egrep-style) patterns, used to read date, time and timestamp
// texts and to check picture masks.
//
// Syntax: branches separated by "|" or a newline; pieces are an atom with an
// optional "*", "+" or "?"; atoms are "(...)" (groups 1..9 by their opening
// parenthesis), ".", "^" (start of the text), "$" (end of the text), "[set]"
// and "[^set]", "\<" and "\>" (start and end of a word), "\c" (c literal) and
// any other character (literal). Matching is case-sensitive and finds the
// leftmost match; repetition is greedy.
//
// A pattern compiles into a RegexProgram: one block holding the group
// positions of the last match, three start-up hints and the nodes. A node is
// an opcode byte, a 2-byte big-endian offset to the next node (0 = none; a
// BACK node's offset points backward) and, for some kinds, a zero-terminated
// operand. A program (nodes plus the magic byte) stays below 32767 bytes, so
// every offset fits in 15 bits.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kRegexGroups = 10;               // group 0 is the whole match
constexpr uint8_t kRegexMagic = 156;
constexpr int32_t kRegexMaxProgram = 32767;    // programs stay below this size

// Result and error codes of the matcher.
enum RegexCode : int32_t {
    REGEX_OK = 0,
    REGEX_NULL_ARG = 1,         // null object, pattern or text
    REGEX_TOO_BIG = 2,          // program of 32767 bytes or more
    REGEX_NO_MEMORY = 3,
    REGEX_TOO_MANY_GROUPS = 4,  // more than 9 groups
    REGEX_UNMATCHED_PAREN = 5,
    REGEX_TRAILING_TEXT = 6,    // text after a complete pattern
    REGEX_EMPTY_OPERAND = 7,    // "*" or "+" over what can match the empty string
    REGEX_NESTED_REPEAT = 8,    // two repetition operators in a row
    REGEX_BAD_RANGE = 9,        // range in a set whose start lies after its end
    REGEX_UNCLOSED_SET = 10,
    REGEX_NOTHING_BEFORE = 11,  // "?", "+" or "*" with nothing before it
    REGEX_TRAILING_BACKSLASH = 12,
    REGEX_BAD_MAGIC = 13,       // program without its magic byte
    REGEX_BAD_NODE = 14,        // unknown node kind
    REGEX_BROKEN_CHAIN = 15,    // node chain that does not reach END
    REGEX_NO_MATCH = 17,        // also: no program compiled
    REGEX_GROUP_TOO_LONG = 18,  // group text does not fit the caller's buffer
    REGEX_INTERNAL = 20,        // internal error; also a search nested too deep
};

// Node kinds.
enum RegexOp : uint8_t {
    RX_END = 0,       // end of the program: success
    RX_BOL = 1,       // only at the start of the text
    RX_EOL = 2,       // only at the end of the text
    RX_ANY = 3,       // any one character
    RX_ANYOF = 4,     // one character of the zero-terminated set
    RX_ANYBUT = 5,    // one character not in the set (not the end of the text)
    RX_BRANCH = 6,    // try the node after it, else the next BRANCH
    RX_BACK = 7,      // like NOTHING, linking backward (loops)
    RX_EXACTLY = 8,   // the zero-terminated literal
    RX_NOTHING = 9,   // the empty string
    RX_STAR = 10,     // the simple node that follows, zero or more times, greedy
    RX_PLUS = 11,     // the same, one or more times
    RX_WORDA = 12,    // start of a word
    RX_WORDZ = 13,    // end of a word
    RX_OPEN = 20,     // 21..29: start of group n (OPEN + n)
    RX_CLOSE = 30,    // 31..39: end of group n (CLOSE + n)
};

// One compiled pattern in one block of (program size + 184) bytes: this
// head, whose last member is the magic byte, then the nodes.
struct RegexProgram {
    const char* startp[kRegexGroups];   // group starts of the last match (null: not set)
    const char* endp[kRegexGroups];     // group ends
    uint8_t firstChar;                  // every match starts with it; 0 when unknown
    uint8_t anchored;                   // 1: matches start at the start of the text only
    const char* must;                   // a literal every match contains (into the nodes), or null
    uint32_t mustLength;
    uint8_t magic;                      // kRegexMagic; the nodes follow it
};
static_assert(offsetof(RegexProgram, magic) == 180 && sizeof(RegexProgram) == 184,
              "a program block is its size plus 184 bytes");

// The node bytes of a program: they start right after the magic byte.
inline uint8_t* RegexNodes(RegexProgram* prog)
{
    return &prog->magic + 1;
}
inline const uint8_t* RegexNodes(const RegexProgram* prog)
{
    return &prog->magic + 1;
}

struct RegexSearch;   // the scratch of one execution (failure memo)

// One matcher (zero-filled when created). The compile and match state lives
// here so that separate matchers are independent.
struct RegexMatcher {
    RegexProgram* program;              // owned
    char* groups[kRegexGroups];         // copies of groups 0..9 of the last match (owned)
    uint32_t errorCode;                 // the last error, 0 when none
    // Compile state.
    const char* parse;                  // position in the pattern
    int32_t groupCount;                 // groups opened so far, plus one
    uint8_t* emit;                      // emit position; &dummy while measuring
    uint8_t dummy;
    int32_t programSize;                // bytes counted so far
    // Match state.
    const char* input;                  // current position in the text
    const char* bol;                    // the start of the text
    const char** startp;                // the program's group tables
    const char** endp;
    RegexSearch* search;                // this execution's scratch, or null
};

// A new zero-filled matcher from the table interface's allocator; null when
// memory is short.
RegexMatcher* RegexNew();
// Releases program and group copies, then the matcher (null is ignored).
void RegexFree(RegexMatcher* rx);
// 1 for a null matcher or pattern (nothing stored); else drops the previous
// program and group copies, compiles and returns the error code (0 success).
int32_t RegexCompile(RegexMatcher* rx, const char* pattern);
// 1 for null arguments; drops the previous group copies; 0 when the text
// matches (group copies made), 17 when it does not, other codes on failure.
int32_t RegexExecute(RegexMatcher* rx, const char* text);
// The copied text of group n of the last match, or null (null matcher,
// number above 9, group not set or empty).
const char* RegexGroup(const RegexMatcher* rx, int32_t n);
// The last error code; 1 for a null matcher.
int32_t RegexErrorCode(const RegexMatcher* rx);
// 1 when the text matches prog (group positions set, no copies), else 0;
// error 13 for a program without its magic byte.
int32_t RegexTest(RegexMatcher* rx, RegexProgram* prog, const char* text);
// End minus start of group n; 0 when not set or the number is above 9.
int32_t RegexGroupLength(const RegexProgram* prog, int32_t n);
// Copies group n with a terminating zero: 1 bad argument (null, number above
// 9, size below 1), 17 group not set, 18 when the group's length is not below
// size, else 0.
int32_t RegexGroupCopy(const RegexProgram* prog, int32_t n, char* buffer, int32_t size);
// Frees program and group copies and zero-fills the matcher.
void RegexRelease(RegexMatcher* rx);

// Test switch: false turns off the failure memo and the search hints (first
// character, anchoring, required literal, repeat look-ahead, covered-repeat
// skip); results are the same either way. Returns the previous setting.
bool RegexSetShortcuts(bool on);

// The matcher's life cycle and its compiler.
//
// Compilation parses the pattern twice: the first pass emits into a one-byte
// dummy and only counts the program size (3 bytes per node, 1 per operand
// byte, 1 for the magic byte); the second pass writes the nodes into a block
// of exactly that size. Both passes parse the same text the same way, so the
// second never writes past what the first counted (emit() checks it anyway).
//
// Each parse level links the tails of its nodes: every branch of an
// alternation ends at one closing node (CLOSE n for a group, END at the top).
// Repetition of a simple atom (one character, ".", a set) becomes a STAR or
// PLUS node in front of the atom; anything else is built from BRANCH, BACK
// and NOTHING nodes:
//   x*  BRANCH(x, BACK to the branch) BRANCH(NOTHING)
//   x+  x BRANCH(BACK to x) BRANCH(NOTHING)
//   x?  BRANCH(x) BRANCH(NOTHING)
#include <cstring>

#include "expr/host.h"
#include "expr/regex.h"
#include "expr/regex_nodes.h"

namespace {

// What a parsed piece can do.
constexpr int kWorst = 0;
constexpr int kHasWidth = 1;   // never matches the empty string
constexpr int kSimple = 2;     // one character, "." or a set: STAR and PLUS can take it
constexpr int kSpStart = 4;    // starts with "*", "+" or "?"

constexpr const char* kMeta = "^$.[()|?+*\\\n";

bool is_repeat(char c)
{
    return c == '*' || c == '+' || c == '?';
}

uint8_t* fail(RegexMatcher* rx, RegexCode code)
{
    rx->errorCode = code;
    return nullptr;
}

bool measuring(const RegexMatcher* rx)
{
    return rx->emit == &rx->dummy;
}

// The first pass counts on to the end of the pattern (a syntax error later
// in the text wins over the size), but the count stops growing once it is
// too large, so no pattern length can overflow it.
void count(RegexMatcher* rx, int32_t bytes)
{
    rx->programSize = rx->programSize >= kRegexMaxProgram ? kRegexMaxProgram
                                                          : rx->programSize + bytes;
}

// One past the last byte of the program block's nodes.
uint8_t* emit_limit(RegexMatcher* rx)
{
    return &rx->program->magic + rx->programSize;
}

// Room for n more bytes in the second pass.
bool room(RegexMatcher* rx, int n)
{
    return rx->emit + n <= emit_limit(rx);
}

void emit_byte(RegexMatcher* rx, uint8_t b)
{
    if (measuring(rx)) {
        count(rx, 1);
    } else if (room(rx, 1)) {
        *rx->emit++ = b;
    } else {
        rx->errorCode = REGEX_INTERNAL;
    }
}

uint8_t* emit_node(RegexMatcher* rx, uint8_t op)
{
    uint8_t* node = rx->emit;
    if (measuring(rx)) {
        count(rx, kRegexNodeBytes);
        return node;
    }
    if (!room(rx, kRegexNodeBytes)) {
        rx->errorCode = REGEX_INTERNAL;
        return &rx->dummy;
    }
    node[0] = op;
    node[1] = 0;
    node[2] = 0;
    rx->emit += kRegexNodeBytes;
    return node;
}

// Puts a node in front of operand, moving the operand up.
void insert_node(RegexMatcher* rx, uint8_t op, uint8_t* operand)
{
    if (measuring(rx)) {
        count(rx, kRegexNodeBytes);
        return;
    }
    if (!room(rx, kRegexNodeBytes) || operand == &rx->dummy) {
        rx->errorCode = REGEX_INTERNAL;
        return;
    }
    std::memmove(operand + kRegexNodeBytes, operand, static_cast<size_t>(rx->emit - operand));
    rx->emit += kRegexNodeBytes;
    operand[0] = op;
    operand[1] = 0;
    operand[2] = 0;
}

// Links the last node of the chain from p to target.
void set_tail(RegexMatcher* rx, uint8_t* p, uint8_t* target)
{
    if (p == &rx->dummy || target == &rx->dummy)
        return;
    uint8_t* scan = p;
    for (uint8_t* next = rxNext(scan); next != nullptr; next = rxNext(next))
        scan = next;
    const long offset = rxOp(scan) == RX_BACK ? scan - target : target - scan;
    scan[1] = static_cast<uint8_t>(offset >> 8);
    scan[2] = static_cast<uint8_t>(offset);
}

// set_tail on the operand of a BRANCH; nothing for other nodes.
void set_operand_tail(RegexMatcher* rx, uint8_t* p, uint8_t* target)
{
    if (p == nullptr || p == &rx->dummy || rxOp(p) != RX_BRANCH)
        return;
    set_tail(rx, rxOperand(p), target);
}

uint8_t* parse_alternation(RegexMatcher* rx, bool paren, int* flags);

uint8_t* parse_set(RegexMatcher* rx, int* flags)
{
    uint8_t* node;
    if (*rx->parse == '^') {
        node = emit_node(rx, RX_ANYBUT);
        rx->parse++;
    } else {
        node = emit_node(rx, RX_ANYOF);
    }
    if (*rx->parse == ']' || *rx->parse == '-')
        emit_byte(rx, static_cast<uint8_t>(*rx->parse++));
    while (*rx->parse != '\0' && *rx->parse != ']') {
        if (*rx->parse != '-') {
            emit_byte(rx, static_cast<uint8_t>(*rx->parse++));
            continue;
        }
        rx->parse++;
        if (*rx->parse == ']' || *rx->parse == '\0') {
            emit_byte(rx, '-');
            continue;
        }
        // A range from the character before the "-" (already in the set).
        int from = static_cast<uint8_t>(rx->parse[-2]) + 1;
        const int to = static_cast<uint8_t>(rx->parse[0]);
        if (from > to + 1)
            return fail(rx, REGEX_BAD_RANGE);
        for (; from <= to; from++)
            emit_byte(rx, static_cast<uint8_t>(from));
        rx->parse++;
    }
    emit_byte(rx, 0);
    if (*rx->parse != ']')
        return fail(rx, REGEX_UNCLOSED_SET);
    rx->parse++;
    *flags |= kHasWidth | kSimple;
    return node;
}

uint8_t* parse_literal_run(RegexMatcher* rx, int* flags)
{
    size_t length = std::strcspn(rx->parse, kMeta);
    if (length == 0)
        return fail(rx, REGEX_INTERNAL);
    // The last character of a run before a repetition is an atom of its own.
    if (length > 1 && is_repeat(rx->parse[length]))
        length--;
    *flags |= kHasWidth;
    if (length == 1)
        *flags |= kSimple;
    uint8_t* node = emit_node(rx, RX_EXACTLY);
    for (; length > 0; length--)
        emit_byte(rx, static_cast<uint8_t>(*rx->parse++));
    emit_byte(rx, 0);
    return node;
}

uint8_t* parse_atom(RegexMatcher* rx, int* flags)
{
    *flags = kWorst;
    switch (*rx->parse++) {
    case '^':
        return emit_node(rx, RX_BOL);
    case '$':
        return emit_node(rx, RX_EOL);
    case '.':
        *flags |= kHasWidth | kSimple;
        return emit_node(rx, RX_ANY);
    case '[':
        return parse_set(rx, flags);
    case '(': {
        int inner;
        uint8_t* node = parse_alternation(rx, true, &inner);
        if (node != nullptr)
            *flags |= inner & (kHasWidth | kSpStart);
        return node;
    }
    case '\0':
    case '|':
    case '\n':
    case ')':
        // The branch parser stops before these; reaching one is a fault.
        return fail(rx, REGEX_INTERNAL);
    case '?':
    case '+':
    case '*':
        return fail(rx, REGEX_NOTHING_BEFORE);
    case '\\': {
        const char c = *rx->parse++;
        if (c == '\0')
            return fail(rx, REGEX_TRAILING_BACKSLASH);
        if (c == '<')
            return emit_node(rx, RX_WORDA);
        if (c == '>')
            return emit_node(rx, RX_WORDZ);
        uint8_t* node = emit_node(rx, RX_EXACTLY);
        emit_byte(rx, static_cast<uint8_t>(c));
        emit_byte(rx, 0);
        *flags |= kHasWidth | kSimple;
        return node;
    }
    default:
        rx->parse--;
        return parse_literal_run(rx, flags);
    }
}

uint8_t* parse_piece(RegexMatcher* rx, int* flags)
{
    int atom_flags;
    uint8_t* atom = parse_atom(rx, &atom_flags);
    if (atom == nullptr)
        return nullptr;
    const char op = *rx->parse;
    if (!is_repeat(op)) {
        *flags = atom_flags;
        return atom;
    }
    if (!(atom_flags & kHasWidth) && op != '?')
        return fail(rx, REGEX_EMPTY_OPERAND);
    *flags = op != '+' ? (kWorst | kSpStart) : (kWorst | kHasWidth | kSpStart);

    if (op == '*' && (atom_flags & kSimple)) {
        insert_node(rx, RX_STAR, atom);
    } else if (op == '*') {
        insert_node(rx, RX_BRANCH, atom);
        set_operand_tail(rx, atom, emit_node(rx, RX_BACK));
        set_operand_tail(rx, atom, atom);
        set_tail(rx, atom, emit_node(rx, RX_BRANCH));
        set_tail(rx, atom, emit_node(rx, RX_NOTHING));
    } else if (op == '+' && (atom_flags & kSimple)) {
        insert_node(rx, RX_PLUS, atom);
    } else if (op == '+') {
        uint8_t* loop = emit_node(rx, RX_BRANCH);
        set_tail(rx, atom, loop);
        set_tail(rx, emit_node(rx, RX_BACK), atom);
        set_tail(rx, loop, emit_node(rx, RX_BRANCH));
        set_tail(rx, atom, emit_node(rx, RX_NOTHING));
    } else {
        insert_node(rx, RX_BRANCH, atom);
        set_tail(rx, atom, emit_node(rx, RX_BRANCH));
        uint8_t* nothing = emit_node(rx, RX_NOTHING);
        set_tail(rx, atom, nothing);
        set_operand_tail(rx, atom, nothing);
    }
    rx->parse++;
    if (is_repeat(*rx->parse))
        return fail(rx, REGEX_NESTED_REPEAT);
    return atom;
}

uint8_t* parse_branch(RegexMatcher* rx, int* flags)
{
    *flags = kWorst;
    uint8_t* branch = emit_node(rx, RX_BRANCH);
    uint8_t* chain = nullptr;
    while (*rx->parse != '\0' && *rx->parse != '|' && *rx->parse != '\n' &&
           *rx->parse != ')') {
        int piece_flags;
        uint8_t* latest = parse_piece(rx, &piece_flags);
        if (latest == nullptr)
            return nullptr;
        *flags |= piece_flags & kHasWidth;
        if (chain == nullptr)
            *flags |= piece_flags & kSpStart;
        else
            set_tail(rx, chain, latest);
        chain = latest;
    }
    if (chain == nullptr)
        emit_node(rx, RX_NOTHING);
    return branch;
}

uint8_t* parse_alternation(RegexMatcher* rx, bool paren, int* flags)
{
    *flags = kHasWidth;
    uint8_t* head = nullptr;
    int group = 0;
    if (paren) {
        if (rx->groupCount >= kRegexGroups)
            return fail(rx, REGEX_TOO_MANY_GROUPS);
        group = rx->groupCount++;
        head = emit_node(rx, static_cast<uint8_t>(RX_OPEN + group));
    }
    int branch_flags;
    uint8_t* branch = parse_branch(rx, &branch_flags);
    if (branch == nullptr)
        return nullptr;
    if (head != nullptr)
        set_tail(rx, head, branch);
    else
        head = branch;
    for (;;) {
        if (!(branch_flags & kHasWidth))
            *flags &= ~kHasWidth;
        *flags |= branch_flags & kSpStart;
        if (*rx->parse != '|' && *rx->parse != '\n')
            break;
        rx->parse++;
        branch = parse_branch(rx, &branch_flags);
        if (branch == nullptr)
            return nullptr;
        set_tail(rx, head, branch);
    }
    uint8_t* ender = emit_node(rx, static_cast<uint8_t>(paren ? RX_CLOSE + group : RX_END));
    set_tail(rx, head, ender);
    if (!measuring(rx))
        for (uint8_t* br = head; br != nullptr; br = rxNext(br))
            set_operand_tail(rx, br, ender);

    if (paren) {
        if (*rx->parse != ')')
            return fail(rx, REGEX_UNMATCHED_PAREN);
        rx->parse++;
    } else if (*rx->parse != '\0') {
        return fail(rx, *rx->parse == ')' ? REGEX_UNMATCHED_PAREN : REGEX_TRAILING_TEXT);
    }
    return head;
}

// The start-up hints of a program whose top level is one branch: a first
// EXACTLY gives the first character, a first BOL anchors the search, and a
// branch that may start with a repetition gets the longest literal of its
// top-level chain (the last among equals) as the required string. Literals
// inside groups and repeated pieces are never on that chain.
void set_hints(RegexProgram* prog, int flags)
{
    const uint8_t* top = RegexNodes(prog);
    if (rxOp(rxNext(top)) != RX_END)
        return;
    const uint8_t* scan = rxOperand(top);
    if (rxOp(scan) == RX_EXACTLY)
        prog->firstChar = *rxOperand(scan);
    else if (rxOp(scan) == RX_BOL)
        prog->anchored = 1;
    if (!(flags & kSpStart))
        return;
    const uint8_t* longest = nullptr;
    size_t length = 0;
    for (; scan != nullptr; scan = rxNext(scan)) {
        if (rxOp(scan) != RX_EXACTLY)
            continue;
        const size_t n = std::strlen(reinterpret_cast<const char*>(rxOperand(scan)));
        if (n >= length) {
            longest = rxOperand(scan);
            length = n;
        }
    }
    prog->must = reinterpret_cast<const char*>(longest);
    prog->mustLength = static_cast<uint32_t>(length);
}

void free_groups(RegexMatcher* rx)
{
    for (char*& group : rx->groups)
        group = static_cast<char*>(exprHost().free_block(group));
}

} // namespace

void regexFreeGroups(RegexMatcher* rx)
{
    free_groups(rx);
}

RegexMatcher* RegexNew()
{
    return static_cast<RegexMatcher*>(exprHost().alloc_zero(1, sizeof(RegexMatcher)));
}

void RegexRelease(RegexMatcher* rx)
{
    if (rx == nullptr)
        return;
    free_groups(rx);
    exprHost().free_block(rx->program);
    std::memset(static_cast<void*>(rx), 0, sizeof *rx);
}

void RegexFree(RegexMatcher* rx)
{
    if (rx == nullptr)
        return;
    RegexRelease(rx);
    exprHost().free_block(rx);
}

int32_t RegexErrorCode(const RegexMatcher* rx)
{
    return rx == nullptr ? REGEX_NULL_ARG : static_cast<int32_t>(rx->errorCode);
}

int32_t RegexCompile(RegexMatcher* rx, const char* pattern)
{
    if (rx == nullptr || pattern == nullptr)
        return REGEX_NULL_ARG;
    RegexRelease(rx);
    int flags;

    // Pass 1: measure.
    rx->parse = pattern;
    rx->groupCount = 1;
    rx->programSize = 0;
    rx->emit = &rx->dummy;
    emit_byte(rx, kRegexMagic);
    if (parse_alternation(rx, false, &flags) == nullptr)
        return static_cast<int32_t>(rx->errorCode);
    if (rx->programSize >= kRegexMaxProgram)
        return static_cast<int32_t>(rx->errorCode = REGEX_TOO_BIG);

    // Pass 2: emit.
    rx->program = static_cast<RegexProgram*>(
        exprHost().alloc_zero(1, static_cast<int32_t>(sizeof(RegexProgram)) + rx->programSize));
    if (rx->program == nullptr)
        return static_cast<int32_t>(rx->errorCode = REGEX_NO_MEMORY);
    rx->parse = pattern;
    rx->groupCount = 1;
    rx->emit = &rx->program->magic;
    emit_byte(rx, kRegexMagic);
    if (parse_alternation(rx, false, &flags) == nullptr || rx->errorCode != 0) {
        const uint32_t code = rx->errorCode != 0 ? rx->errorCode : uint32_t{REGEX_INTERNAL};
        exprHost().free_block(rx->program);
        rx->program = nullptr;
        return static_cast<int32_t>(rx->errorCode = code);
    }
    set_hints(rx->program, flags);
    return REGEX_OK;
}

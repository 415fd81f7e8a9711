// Node access of compiled matcher programs, shared by the compiler and the
// node matcher. A node is its opcode byte, a 2-byte big-endian offset to the
// next node (0 = none; backward for BACK) and its operand, if any.
#pragma once

#include <cstdint>

#include "expr/regex.h"

constexpr int kRegexNodeBytes = 3;

inline uint8_t rxOp(const uint8_t* node)
{
    return node[0];
}

inline const uint8_t* rxOperand(const uint8_t* node)
{
    return node + kRegexNodeBytes;
}

inline uint8_t* rxOperand(uint8_t* node)
{
    return node + kRegexNodeBytes;
}

// The next node of the chain, or null at its end.
inline const uint8_t* rxNext(const uint8_t* node)
{
    const int offset = (node[1] << 8) | node[2];
    if (offset == 0)
        return nullptr;
    return rxOp(node) == RX_BACK ? node - offset : node + offset;
}

inline uint8_t* rxNext(uint8_t* node)
{
    return const_cast<uint8_t*>(rxNext(static_cast<const uint8_t*>(node)));
}

inline bool rxIsOpen(uint8_t op)
{
    return op > RX_OPEN && op < RX_OPEN + kRegexGroups;
}

inline bool rxIsClose(uint8_t op)
{
    return op > RX_CLOSE && op < RX_CLOSE + kRegexGroups;
}

// Frees the group copies of the last match (regex_compile.cpp).
void regexFreeGroups(RegexMatcher* rx);

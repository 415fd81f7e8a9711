// How the adapters turn the engine's result conventions into the layer's:
// 16-bit codes sign-extended (so -8 stays -8), the current instance's error
// words read sign-extended (-1 when no instance is current), and 64-bit
// values split between a low word and the instance's high-word cell.
#pragma once

#include <cstdint>

// The engine's 16-bit result, sign-extended.
inline int32_t kvdbEngCode(int32_t engineResult)
{
    return static_cast<int16_t>(static_cast<uint16_t>(engineResult));
}

// The current instance's words, sign-extended; -1 without an instance.
int32_t kvdbEngUserError();
int32_t kvdbEngIsamError();
int32_t kvdbEngSystemError();
int32_t kvdbEngIsamErrorFile();
// Clears the word an adapter reads after its call, so a stale code from an
// earlier call never turns a value into a failure. No instance: nothing.
void kvdbEngClearUserError();
void kvdbEngClearIsamError();
void kvdbEngClearSystemError();

// Puts the value's high word into the cell; returns its low word.
uint32_t kvdbEngPutHigh(uint64_t value);
// Clears the cell before a call whose 64-bit result it may carry.
void kvdbEngClearHigh();
// The 64-bit result: the cell's high word, taken once (which clears it),
// and the low word.
uint64_t kvdbEngTake64(uint32_t low);

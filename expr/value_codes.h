// Result codes of the typed-value routines (money, currency, integer and
// decimal conversions). They lie in the table interface's range: 0 is
// success, every failure a code from 4001 up.
#pragma once

#include <cstdint>

constexpr int32_t KVDBRET_OK = 0;
constexpr int32_t KVDBRET_BADARG = 4004;      // negative value for an unsigned target
constexpr int32_t KVDBRET_SMALLBUF = 4006;    // text and its terminating zero do not fit
constexpr int32_t KVDBRET_NULLARG = 4007;     // null pointer argument
constexpr int32_t KVDBRET_NULLVALUE = 4008;   // null output pointer
constexpr int32_t KVDBRET_OVERFLOW = 4038;
constexpr int32_t KVDBRET_UNDERFLOW = 4039;
constexpr int32_t KVDBRET_DIVBYZERO = 4040;
constexpr int32_t KVDBRET_BADNUMBER = 4060;
constexpr int32_t KVDBRET_BADPRECISION = 4062;

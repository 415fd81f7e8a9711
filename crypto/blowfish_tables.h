// The constant initial P-array and S-boxes of Blowfish (hexadecimal digits of pi).
#pragma once

#include <cstdint>

extern const uint32_t kBlowfishInitP[18];
extern const uint32_t kBlowfishInitS[4][256];

// The fixed answers of entry points whose features this build leaves out.
// Each entry point of such a feature shares one of these bodies.
#pragma once

#include <cstdint>

// Clears uerr_cod, returns 0.
int32_t kvNoErrorStub();
// Sets uerr_cod 454, returns 454.
int32_t kvNotSupportedStub();
// The per-file operation of the table interface: sets uerr_cod 454,
// returns 454.
int32_t kvnsupstub(int16_t filno, uint32_t value1, uint32_t value2);
// Sets sysiocod 0 and uerr_cod 454, returns 454.
int32_t kvNotSupportedOsStub();
// Returns 454; no error word is touched.
int32_t kvBareNotSupportedStub();
// Returns -454.
int32_t kvNegNotSupportedStub();
// Sets uerr_cod 454, returns 0.
int32_t kvNotSupportedZeroStub();
// Returns 0.
int32_t kvBareSuccessStub();
// The start-up and teardown hook: does nothing.
void kvinithook();

// CurrencyValue: a signed 64-bit count of ten-thousandths of a unit,
// -922337203685477.5808 .. 922337203685477.5807. Text form: the magnitude's
// digits with a "." before the last four and at least one digit before it,
// behind a "-" for negatives ('0.0000', '-12.3456').
//
// Same conventions as money.h: 0 or a code, the result through the last
// pointer only on success, 4038 above and 4039 below the range, magnitudes
// taken unsigned.
#pragma once

#include <cstdint>

#include "expr/money.h"

int32_t kvdbLongToCurrency(int32_t value, CurrencyValue* out);
int32_t kvdbCurrencyToLong(CurrencyValue currency, int32_t* out);
int32_t kvdbBigIntToCurrency(int64_t value, CurrencyValue* out);
int32_t kvdbUBigIntToCurrency(uint64_t value, CurrencyValue* out);
int32_t kvdbCurrencyToBigInt(CurrencyValue currency, int64_t* out);
int32_t kvdbCurrencyToUBigInt(CurrencyValue currency, uint64_t* out);
int32_t kvdbCurrencyToFloat(CurrencyValue currency, double* out);
int32_t kvdbFloatToCurrency(double value, CurrencyValue* out);
int32_t kvdbCurrencyToString(CurrencyValue currency, char* buffer, int32_t size);
int32_t kvdbStringToCurrency(const char* text, CurrencyValue* out);
int32_t kvdbCurrencyAdd(CurrencyValue a, CurrencyValue b, CurrencyValue* out);
int32_t kvdbCurrencySub(CurrencyValue a, CurrencyValue b, CurrencyValue* out);
int32_t kvdbCurrencyMul(CurrencyValue a, CurrencyValue b, CurrencyValue* out);
int32_t kvdbCurrencyDiv(CurrencyValue a, CurrencyValue b, CurrencyValue* out);
int32_t kvdbCurrencyCmp(CurrencyValue a, CurrencyValue b);
// The most negative value gives the largest one.
CurrencyValue kvdbCurrencyAbs(CurrencyValue a);
// 4062 for negative places; 4 or more leave the value; 0 to 3 cut it toward
// zero to that many decimals.
int32_t kvdbCurrencyRound(CurrencyValue* value, int32_t places);

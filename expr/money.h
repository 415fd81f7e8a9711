// MoneyValue: a signed 32-bit count of hundredths of a unit,
// -21474836.48 .. 21474836.47. Text form "%ld.%02ld" of the magnitude's
// whole units and hundredths behind a "-" for negatives ('-1.50').
//
// Routines return 0 or a code (tableapi/codes.h) and write the result through
// the last pointer only on success; Cmp and Abs return their result. Results
// beyond the range give 4038 above and 4039 below; magnitudes are taken
// unsigned, so the most negative value works as an operand everywhere.
#pragma once

#include <cstdint>

using MoneyValue = int32_t;
using CurrencyValue = int64_t;

int32_t kvdbMoneyToLong(MoneyValue money, int32_t* out);
int32_t kvdbLongToMoney(int32_t value, MoneyValue* out);
int32_t kvdbMoneyToFloat(MoneyValue money, double* out);
int32_t kvdbFloatToMoney(double value, MoneyValue* out);
int32_t kvdbMoneyToString(MoneyValue money, char* buffer, int32_t size);
int32_t kvdbStringToMoney(const char* text, MoneyValue* out);
int32_t kvdbMoneyToCurrency(MoneyValue money, CurrencyValue* out);
int32_t kvdbCurrencyToMoney(CurrencyValue currency, MoneyValue* out);
int32_t kvdbMoneyAdd(MoneyValue a, MoneyValue b, MoneyValue* out);
int32_t kvdbMoneySub(MoneyValue a, MoneyValue b, MoneyValue* out);
int32_t kvdbMoneyMul(MoneyValue a, MoneyValue b, MoneyValue* out);
int32_t kvdbMoneyDiv(MoneyValue a, MoneyValue b, MoneyValue* out);
int32_t kvdbMoneyCmp(MoneyValue a, MoneyValue b);
// The most negative value gives the largest one.
MoneyValue kvdbMoneyAbs(MoneyValue a);

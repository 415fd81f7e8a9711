// Month arithmetic of ADD_MONTHS.
#pragma once

#include <cstdint>

// d moved by n months: a day beyond the target month's length rolls into
// the next month (the length of February by the leap year of d itself); d
// unchanged when it cannot be split or the result cannot be packed.
uint32_t ExprDateAddMonths(uint32_t d, int64_t n);

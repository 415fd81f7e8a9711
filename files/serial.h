// Serial numbers and active-record counts of data files.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Reserves serial numbers or changes the active count (see the record
// layer): the serial low word, the high word in *serial_high when given.
uint32_t kvupdserial(uint32_t* serial_high, int32_t count_delta, int32_t serial_mode,
                     int16_t* error_out, FCB* fcb, int16_t filno);

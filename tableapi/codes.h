// Return codes of the table interface, which the typed values share: 0 is
// success, the interface's own failures are codes from 4001 up. One name per
// code; every folder that returns them includes this header.
#pragma once

#include <cstdint>

constexpr int32_t KVDBRET_OK = 0;
constexpr int32_t KVDBRET_NOMEMORY = 4001;    // memory allocation failed
constexpr int32_t KVDBRET_NOSESSION = 4003;   // handle does not lead to a session
constexpr int32_t KVDBRET_BADARG = 4004;      // negative value for an unsigned target
constexpr int32_t KVDBRET_SMALLBUF = 4006;    // text and its terminating zero do not fit
constexpr int32_t KVDBRET_NULLARG = 4007;     // null pointer argument
constexpr int32_t KVDBRET_NULLVALUE = 4008;   // null output pointer
constexpr int32_t KVDBRET_BADCODE = 4019;     // format code outside its range
constexpr int32_t KVDBRET_BADFORMAT = 4028;
constexpr int32_t KVDBRET_BADDATE = 4029;
constexpr int32_t KVDBRET_BADDAY = 4030;
constexpr int32_t KVDBRET_BADMONTH = 4031;
constexpr int32_t KVDBRET_BADYEAR = 4032;
constexpr int32_t KVDBRET_BADTIME = 4033;     // also: the system could not form a local time
constexpr int32_t KVDBRET_BADHOUR = 4034;
constexpr int32_t KVDBRET_BADMINUTE = 4035;
constexpr int32_t KVDBRET_BADSECOND = 4036;
constexpr int32_t KVDBRET_OVERFLOW = 4038;
constexpr int32_t KVDBRET_UNDERFLOW = 4039;
constexpr int32_t KVDBRET_DIVBYZERO = 4040;
constexpr int32_t KVDBRET_NOTIMESTAMP = 4041;
constexpr int32_t KVDBRET_BADNUMBER = 4060;
constexpr int32_t KVDBRET_BADPRECISION = 4062;
constexpr int32_t KVDBRET_BADMSEC = 4145;

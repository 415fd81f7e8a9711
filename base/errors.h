// Error words and the two fatal stops.
//
// Every engine routine leaves its failure code in the current instance's
// uerr_cod and returns it; an operating-system error goes to sysiocod. The
// four words live in EngineInstanceState (base/instance.h); their readers
// (kvGetUserError and the rest) are in base/registry.h.
#pragma once

#include <cstdint>

// Codes shared by the whole engine.
constexpr uint16_t SEEK_ERR = 35;
constexpr uint16_t READ_ERR = 36;
constexpr uint16_t WRITE_ERR = 37;
constexpr uint16_t NO_MEMORY_ERR = 82;
constexpr uint16_t NOT_SUPPORTED_ERR = 454;
constexpr uint16_t BAD_ARG_ERR = 749;          // an argument outside its allowed values
constexpr uint16_t INSTANCE_NONE_ERR = 516;
constexpr uint16_t INSTANCE_UNKNOWN_ERR = 517;
constexpr uint16_t INSTANCE_EXISTS_ERR = 518;
constexpr uint16_t STATUS_LOG_OPEN_ERR = 10;     // the status log could not be opened
constexpr uint16_t STATUS_LOG_HINT_ERR = 810;    // ... and the operator hint was shown

// Stores code in the current instance's uerr_cod and returns it.
uint16_t kvSetUserError(uint16_t code);
// Stores the OS code in sysiocod (its low 16 bits) and returns it unchanged.
int32_t kvSetSystemError(int32_t os_code);

// Prints "Unexpected internal Kavel(R) error #<number> (uerr_cod=<code>)" to
// the console and the status log and ends the process at once. The exit
// status is the number when it fits 0..255 (a Linux process status holds no
// more), else 255; the message always carries the full number.
[[noreturn]] void kvInternalError(int32_t number);

// Prints the catastrophic-end line with module, line, file number, position
// and uerr_cod, clears the engine-running flag and ends the process with 100.
[[noreturn]] void kvcatend(int32_t module, int32_t line, int16_t filno, uint32_t position);

// The process-wide engine-running flag: set by the last step of start-up,
// cleared by kvcatend.
void kvSetEngineRunning(bool running);
bool kvEngineRunning();

// Console output of the engine and the two programs.
//
// The output and error streams are process-wide: null until first use, then
// the C library's standard output and standard error unless a caller
// installed another stream first. All output goes through the platform seam.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/os_file.h"

// The build's version string, shown in the programs' banners.
constexpr const char* kKvVersionString = "11.6.0";

FILE* kvConsoleStream();
FILE* kvConsoleErrStream();
void kvSetConsoleStream(FILE* stream);
void kvSetConsoleErrStream(FILE* stream);

// Formatted output to the console output stream.
void kvPrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same; returns 0.
int kvConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formatted output to the console error stream, flushed at once.
void kvPrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes already formatted text to a stream through the seam.
void kvConsoleWrite(FILE* stream, const char* text);

// Prints "\nVurozEziro(tm) Version <version> <text>\n" and the maker's notice
// lines, then flushes the console stream.
void kvVersionBanner(const char* text);

// Reads a line from the console without echo into buffer (at most size - 1
// characters, terminated), printing '*' for each character kept; Backspace
// erases the last one, Control-U starts over, Enter (or the end of the
// input) ends. Prints a line feed; returns buffer.
char* kvReadMasked(char* buffer, uint32_t size);

// The process's standard output handle, or 0 when the process has no
// console; decided once.
OsHandle kvConsoleHandle();

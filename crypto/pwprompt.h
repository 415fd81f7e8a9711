// Reading a password at the console without echo.
#pragma once

#include <cstddef>

// Size of the console password buffer: 127 characters and a terminator.
constexpr size_t kPromptBufferSize = 128;

// Prints prompt, reads the typed text without echo and returns the console
// password buffer holding it (one process-wide buffer that every call
// overwrites; the caller wipes it with kvWipePromptBuffer when done).
//
// Key codes: Enter (13 or 10) ends the text (a 10 right after the 13 that
// ended the previous text is the rest of a CR LF line end and is skipped);
// Backspace (8 or 127) removes the last character (all bytes of a UTF-8
// sequence, as one key of a UTF-8 terminal sends it); Ctrl-U (21) clears the
// line; other codes below 32 are ignored; from 32 up a code is kept while
// fewer than 127 are kept.
//
// Input is the controlling terminal when standard input is a terminal (echo
// and line mode off, and restored on every exit path and on SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGPIPE), else standard input as it comes, one line per call.
//
// Returns null, with the buffer wiped, when the input ends (or fails) before
// anything was typed, or when echo cannot be turned off on the terminal:
// callers must treat null as "no password can be read" rather than prompt
// again. Text typed before the input ended is returned as a line.
char* kvPromptPassword(const char* prompt);

// Overwrites the console password buffer with zeros.
void kvWipePromptBuffer();

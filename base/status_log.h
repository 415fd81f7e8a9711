// The status log "KVSTATUS.QZS": one text file per process that every
// subsystem appends operator messages to, and the report helpers built on it.
//
// An entry takes two lines: the asctime text of the local time, then
// " - User# 00001", a tab, at most 450 characters of message and, for a
// non-zero code, ": <code>". Lines end in LF.
//
// Code rules of kvLogStatus:
//   code > -199      logged unchanged; up to 12 open attempts, an idle engine
//                    file is closed between them to free a handle
//   code <= -199     logged as -199 - code (-199 logs 0, -204 logs 5); one
//                    open attempt
//   30987            the message alone is written, without time or user
//   30988            nothing is written: only checks the log can be opened
#pragma once

#include <cstdint>

struct FCB;

constexpr const char* kStatusLogName = "KVSTATUS.QZS";
constexpr int32_t kLogOneAttempt = -199;   // add a code to log it with one open attempt
constexpr int32_t kLogRawMessage = 30987;
constexpr int32_t kLogCheckOpen = 30988;
constexpr int kLogMessageMax = 450;

// Appends an entry; returns the code as logged, 0 for 30988, 10 when the log
// could not be opened, 810 when it could not be opened for 30988 (the hint
// was shown). Never fails its caller otherwise.
uint16_t kvLogStatus(const char* message, int32_t code);

// Closes the log stream when it is open (the hint-shown flag stays).
void kvCloseStatusLog();

// Logs "<name up to its first '|'>|<mirror or nothing>:<code>" with one open
// attempt and returns code.
int32_t kvLogFileError(const char* name, const char* mirror, int32_t code);

// Logs one I/O failure: "WRITE_ERR"/"READ_ERR", location, file name, 64-bit
// offset, size and OS error; location 5 adds the file's physical size.
void kvReportIoError(int32_t location, int32_t write, int32_t os_error, const FCB* fcb,
                     uint32_t offset_high, uint32_t offset_low, int32_t size);

// Logs the flush failure line and then the file's name on a line of its own.
void kvReportSaveError(const FCB* fcb, int32_t os_error, int32_t location);

// Fills buffer with the system's text for an OS error code (no trailing line
// break), or "system error code <code>." when the system has none.
void kvSystemErrorText(uint32_t code, char* buffer, uint32_t size);

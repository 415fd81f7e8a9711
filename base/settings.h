// Run-time engine settings: the operation-flag word, pad and delimiter
// bytes, YES/NO switches, the leaf fill percentage, the temporary
// directory, file-format words, the configuration snapshot, statistics
// counters and the flush of a file's buffers.
#pragma once

#include <cstdint>

struct FCB;

constexpr uint16_t NOT_STARTED_ERR = 47;
constexpr uint16_t BAD_MODE_ERR = 116;

// ---- operation flags ---------------------------------------------------------
constexpr uint32_t kOpFlagsValid = 0x7E3FD1EF;
constexpr uint32_t kOpFlagsGroup = 0xE4;        // given only alone
constexpr uint32_t kOpFlagsSecondWord = 0x8;    // the action goes to the second word
constexpr uint32_t kOpFlagsKeptByReplace = 0x106010;
constexpr uint32_t kOpFlagsNeverReturned = 0x20000000;
constexpr uint32_t kOpFlagsClearedAfterIsam = 0xA4;

// The operation-flag word after the change, or 47 without an instance.
// Actions: 0 clear the bits, 1 replace the word (keeping 0x106010), 2 set,
// 3 read, 4 the second operation word; a bad bit, group use or action sets
// uerr_cod 116 and returns the word unchanged. Bit 0x20000000 of the word
// is cleared on every return of the word.
uint32_t kvSetOperationFlags(uint32_t bits, int32_t action);
// The bits of 0xA4 that were set; clears them.
uint32_t kvClearOperationBits();
// The bits of the mask that were set; clears them.
uint32_t kvClearOperationFlags(uint32_t mask);

// ---- pad and delimiter ---------------------------------------------------------
// bytes[0] the pad byte, bytes[1] the delimiter. Result: uerr_cod.
int16_t kvSetPadDelimiter(int16_t filno, const uint8_t bytes[2]);

// ---- switches ----------------------------------------------------------------
// The setters that keep a value in the instance give 47 without one.
// "YES" 1, "NO" 0 in any letter case; 749 other text; 540 null text or out.
int16_t kvParseYesNo(const char* text, uint32_t* out);
int16_t kvSetYesNoOption(const char* text);
int16_t kvSetDirectoryNames(const char* text);
// The directory-strip option of stored definitions: "YES" on, "NO" off;
// 749 other text, 540 null text, 47 without an instance.
int16_t kvSetDirectoryStrip(const char* text);
// 749 above 100, else stores the load-key leaf fill percentage.
int16_t kvSetLeafPercent(uint32_t value);
// Splits "  keyword  value" in place: the keyword upper-cased and ended,
// *value at the first character after the blanks that follow it. 540 a
// null argument; 749 empty text or a keyword not followed by a blank.
int16_t kvSplitKeywordValue(char* text, char** keyword, char** value);
// Kind 11: "LOADKEY_LEAF_PCT_FULL n" with n at most 100 sets the leaf
// fill percentage. Kind 10 and the rest accept nothing (749; 540 null text
// for 10 and 11). The text is changed in place by the split.
int16_t kvSetConfigOption(int32_t kind, char* text);

// ---- temporary directory -------------------------------------------------------
// Stores an owned copy ending in a separator: 0, 540 null or empty, 82.
int16_t kvSetTempDirectory(const char* path);

// ---- file-format words --------------------------------------------------------
// The format word a header of this file must carry (0x81, 0x91 or 0xA1).
// kvCheckFileFormat, the header check, lives with the header code
// (files/header_io.h).
uint16_t kvFileFormatWord(const FCB* fcb);

// ---- configuration snapshot and statistics ----------------------------------
constexpr int kSystemConfigBytes = 1024;
constexpr int kIoStatisticsBytes = 128;
constexpr int kCacheCounterBytes = 32;
// Fills 1024 bytes: 0, or 540 for a null buffer (also in uerr_cod).
int16_t kvGetSystemConfig(uint8_t* buffer);
// 8 u32 counters: data cache lookups, hits, node requests, hits, read
// calls, bytes read, write calls, bytes written.
int16_t kvGetCacheCounters(uint8_t* buffer);
// The 128-byte statistics record.
int16_t kvGetIoStatistics(uint8_t* buffer);
// Two lower-case hexadecimal digits per byte and a terminator: the
// pointer behind the terminator.
char* kvHexText(const uint8_t* bytes, char* text, uint32_t count);

// ---- flushing ------------------------------------------------------------------
// Flushes a file's (or with -1 every file's) cached pages and nodes and
// synchronises it: 0 or minus the first error (also in uerr_cod); *out = 0.
int32_t kvFlushFile(int16_t filno, int32_t mode, uint32_t flags, uint32_t* out);
// 0 or the positive error code.
int32_t kvFlushFileErr(int16_t filno);
int32_t kvFlushFileFlags(int16_t filno, uint32_t flags, uint32_t value);
// kvsyncfile with the force-to-disk bit set around the call.
int16_t kvSyncFileForced(FCB* fcb);

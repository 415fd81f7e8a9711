// Positioned file I/O: the one road of every byte range of a data file,
// index file, superfile member, segment or memory file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/fcb.h"

// Mode bits of ikvio81x.
constexpr uint32_t kIoModeWrite = 0x1;
constexpr uint32_t kIoModeNoCache = 0x10;
constexpr uint32_t kIoModeWriteThrough = 0x20;
constexpr uint32_t kIoModeRaw = 0x80;
constexpr uint32_t kIoModeSegment = 0x100;
constexpr uint32_t kIoModePhysical = 0x200;
constexpr uint32_t kIoModeIgnored = 0x1000;

// Reads (mode bit 0x1 clear) or writes length bytes at the 64-bit position;
// *done (when given) receives the bytes moved. The error is also left in
// uerr_cod.
int16_t ikvio81x(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                 int32_t length, uint32_t* done, int32_t origin);
int16_t kviocount(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                  int32_t length, uint32_t* done);
int16_t kvio32(uint32_t mode, FCB* fcb, uint32_t low, void* buffer, int32_t length,
               uint32_t* done);
// Length 0 means the header's record length; a negative length gives 469.
int16_t kvrecio(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                int32_t length);
int16_t kvrecioofs(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                   int32_t length, int32_t origin);
int16_t kvrecio32(uint32_t mode, FCB* fcb, uint32_t low, void* buffer, int32_t length);

// Reopens a virtually closed file: 0 or 38.
int16_t kvreopen(FCB* fcb);

// Opens a C stream, freeing handles between failed attempts (at most
// retries + 2 opens).
FILE* kvfopen(const char* name, const char* mode, int32_t retries);

// Sets rechdrsize and reshdrsize from the header; returns rechdrsize.
uint32_t kvsethdrlens(FCB* fcb);
// Gives a file being created its unique id and creation time.
void kvnewfileid(FCB* fcb);
// 1 when the header's unique id, the word after it and its creation time
// equal the three words.
int kvsamefile(const uint8_t* header, uint32_t id, uint32_t id2, uint32_t created);
// The unique-file-id counter, advanced after reading when advance != 0.
uint32_t kvnextfileid(int advance);
// The signed integer of width 1, 2, 4 or 8 bytes at the address (little-
// endian); other widths leave *out unchanged.
void kvgetint(int64_t* out, const void* address, int width);
// Sets uerr_cod and sysiocod, logs the message (without a number) and
// returns the code.
int16_t kvseterrlog(int16_t code, int16_t os_code, const char* message);
// Flushes a file to disk (nothing for memory files and never-flushed files).
int16_t kvsyncfile(FCB* fcb);

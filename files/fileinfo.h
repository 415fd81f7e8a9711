// File information services: reading and changing an open file's
// descriptive values by mode number, its names and open mode, free file
// numbers, the growth step, the directory part of a path and the instance's
// encryption work buffer; deleting and renaming open files.
//
// Values are 32-bit: a 64-bit value is returned as its low word with the
// high word in the instance's high-word cell, and a 64-bit value given to
// kvSetFileInfo takes its high word from that cell (read and cleared on
// entry). Every routine leaves its code in uerr_cod.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// The value selected by mode (0..41; 8, 9 and 19 give 116), the high word in
// the high-word cell (0 unless the value is 64-bit); 0xFFFFFFFF with
// uerr_cod on failure.
uint32_t kvGetFileInfo(int16_t filno, int16_t mode);

// Changes the value selected by mode: 0 or the error. A refused change
// leaves the header as it was; header changes are written at once unless
// the file is opened with file-mode bit 0x20.
int16_t kvSetFileInfo(uint16_t filno, uint32_t value, uint16_t mode);

// Modes of kvSetFileInfo with a name of their own.
constexpr uint16_t kInfoCreateTime = 4;
constexpr uint16_t kInfoExtStep = 22;
constexpr uint16_t kInfoReread = 33;
constexpr uint16_t kInfoNeverFlush = 43;
constexpr uint16_t kInfoNeverFlushAll = 44;
constexpr uint16_t kInfoSettingsOff = 48;

// Kinds of kvGetFileName.
constexpr int32_t kNameFile = 0;
constexpr int32_t kNameFirstField = 1;
constexpr int32_t kNameLastField = 2;
constexpr int32_t kNameIndex = 3;
constexpr int32_t kNameMirror = 4;
constexpr int32_t kNameDataExt = 7;
constexpr int32_t kNameIndexExt = 8;

// Copies a name of the file into the buffer (bounded, terminated): 0, 540
// null buffer, 153 the name does not fit, 116 any other kind.
int16_t kvGetFileName(int16_t filno, char* buffer, int32_t size, int32_t kind);

// Changes the open file's file mode: 0, 62 opened shared or read-only, 23
// index member, 46 (mode 1 while the file is in a state that forbids it),
// 48 the variable-length bit does not match the file type.
int16_t kvSetFileMode(int16_t filno, uint16_t mode);

// The first of count consecutive free file numbers, or 0xFFFF; count below
// 1 gives 22 (0xFFFF returned).
uint16_t kvFreeFileNumber(int16_t count);

// The extension step of a file being created (and of mode 22): 0 when the
// 32-bit extension size is set; the request when it exceeds the length
// (record length or node size) and is at least 16384; else 16384 for
// lengths up to 2048, 32768 up to 32768, else the length (low 16 bits).
uint32_t kvChooseBlockSize(FCB* fcb, uint32_t request, uint32_t length);

// Keeps the directory part of a path: characters are removed from the end
// (of the name, or of the copy when one is given, which must hold the
// name's length + 1 bytes) up to the last '\', '/', ':' or '!', which
// stays; a name without any of them becomes empty.
void kvDirectoryPart(char* name, char* copy);

// A temporary file name without suffix: 0 or uerr_cod.
int16_t kvTempNameChecked(char* buffer, int32_t size);

// Accepts a per-file text attribute and does nothing: 0.
int16_t kvFileTagStub(int16_t filno, const char* text, int32_t length, int32_t kind);

// The identity descriptor's flags of a data file, changed to flags unless
// flags is 0xFFFFFFFF; 0xFFFFFFFF with uerr_cod on failure (1003 with
// sysiocod 1..6 for a flag combination that is refused).
uint32_t kvIdentityOptions(int16_t datno, uint32_t flags);

// Deletes an open file: the caller must own it exclusively (56 when it is
// opened shared or read-only, or is a superfile directory). The file is
// closed first (with its segment files removed); a superfile member's
// directory entry is deleted and its unit marked free inside the host;
// any other file but a memory file is removed from the disk, and its
// mirror (545 when that fails, the primary already gone). 0 or the error.
int16_t kvDeleteOpenFile(int16_t filno);
// The same for a file its caller has just created and owns (a failed
// create): no ownership test.
int16_t kvDeleteOpenFile(FCB* fcb);
// Clears the extended-mode bit 0x800 in the file's header image: 0 or the
// lookup error.
int16_t kvMarkForDelete(int16_t filno);
int16_t kvMarkForDelete(FCB* fcb);

// Gives an open file a new name: 0 (also when the name is the same file),
// 62 shared or read-only, 454 mirrored or a mirror name or an open member of
// a host being renamed or an automatically segmented file with more than
// one segment in use, 446 directory, 418 bad member separator or different
// host, 24 the handles did not close, 67 the disk rename failed (the file
// stays open under its old name).
int16_t kvRenameOpenFile(int16_t filno, const char* new_name);

// A temporary name with extension ".QZZ" in the directory of path into
// out1; with out2 (which holds a directory) a second one there, and out1
// becomes "first|second". 0, 153 (over 255 characters) or the name error.
int16_t kvTempNamePair(const char* path, char* out1, char* out2);

// Operations nothing else in the engine calls.
// 8 bytes of the extended header at offset 304 (kind 0), or one byte 1/0
// telling whether layouts are stored packed (kind 1); *size in: the room,
// out: the bytes given (153 too small, with the need in *size); 116 other
// kinds, 540 a null buffer or size.
int16_t kvGetFileAttr(int16_t filno, int32_t kind, void* buffer, int32_t* size);
// The n-th member name (1-based, in the directory's order) of an open host,
// trailing blanks removed, at most 1024 bytes: 0, 411 not a host, 116 n
// below 1, 101 no n-th member, 153 the buffer is too small, 540 no buffer.
int16_t kvGetMemberName(int16_t host_filno, char* buffer, int32_t size, int32_t n);
// 0 when the number has no file or a closed one, 46 in use, 22 out of range,
// 47 without a file table.
int16_t kvFileNumberState(int16_t number);
// The lower number k of the highest pair k, k + 1 of free numbers below n,
// or -1.
int16_t kvFindFreePair(int16_t n);
// Logs the text followed by the size in megabytes with one decimal.
void kvLogSizeMB(uint32_t ignored, const char* text, uint64_t bytes);
// Copies the header's identity words (the file id words at 32 and 36 and
// the creation time) from one file's header image to another's.
void kvCopyFileId(FCB* to, const FCB* from);

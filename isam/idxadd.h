// Adding indexes to an open, populated data file and dropping them again.
//
// An add's IFIL describes only the new indexes: dfilno names the open data
// file, tfilno the file number wanted for the first new index file (-1 the
// first free run; the new files and members take consecutive numbers, and
// on success tfilno holds the first), iidxarr the new indexes, the first
// with a file name of its own (an entry without aidxnam is the next member
// of the file before it), ixtdsiz and ifilmod the new files' step and mode.
// Every new file name is bound to the data file's own name. A dxtdsiz of 3
// creates and registers the indexes without filling them (kvAttachIndex
// fills them later, after their conditions are set).
//
// Every routine returns isamerr_cod, with the file concerned in
// isamerr_fil. A failed creating add leaves the data file, its index
// list, its key maps and its stored definition as they were and no new
// file on disk; tfilno is then -1 once the new files were being created.
// Codes: 465 dnumidx below 1 (the count stands as the file), 466
// (IIDT_ERR, logged) dfilno is not a data file at the ISAM level, 783 a
// permanent add on a data file with a temporary index (on that index),
// 107 more than 128 indexes, 467 the first index has no file name, 46 no
// free run of numbers, 197 no memory for the definition copies or the work
// buffer, 805 no memory for the name work area, 198 a stored extension or
// base name that does not fit, 454 a create block or an index file with
// extended-mode bit 0x10 or 0x800, 82 no memory for the progress block,
// 608 (attach) an open index file whose key length is not its ikeylen, or
// a stored definition that does not list the data file's indexes, 2 a
// duplicate key in a unique index, 605 a bad serial number, 869 the
// progress callback asked to stop, and the codes of the routines called.
#pragma once

#include <cstdint>

#include "isam/ifilset.h"

struct XCREblk;
struct FCB;

// The temporary-index bit of an index file's extended-mode word: the file
// keeps its condition in memory only, cannot be dropped (446) and refuses
// a later permanent add on its data file (783).
constexpr uint16_t kXbTempIndex = 0x20;

// Adds permanent indexes: created, registered, filled and named in the
// data file's stored definition, so that they open with the set.
int16_t kvAddPermIndex(IFIL* ifil, XCREblk* xcre);
// Adds temporary indexes: as kvAddPermIndex, but the new files carry the
// temporary-index bit and the stored definition is left alone. The access
// word, group and password are carried in the parameter block only.
int16_t kvAddTempIndex(IFIL* ifil, uint32_t access, const char* group, const char* password, XCREblk* xcre);
// Fills the open, registered index files tfilno .. tfilno + dnumidx - 1
// from the data file dfilno; tfilno is not changed. A failed fill leaves
// the files it already filled as they are.
int16_t kvAttachIndex(IFIL* ifil);
// The same with create blocks of the engine's defaults (the code of the
// block preparation when they cannot be made).
int16_t kvAddPermIndexAuto(IFIL* ifil);
int16_t kvAddTempIndexAuto(IFIL* ifil);
int16_t kvAddTempIndexAutoExt(IFIL* ifil, uint32_t access, const char* group, const char* password);

// The stored definition image of a data file (a kvAlloc block, always
// consumed) unpacked as the working copy with its extensions (9 bytes each)
// and, when unchanged is not null, once more as a copy kept unchanged: 0,
// or 197 (nothing left allocated).
uint16_t kvidxdefcopies(FCB* data, uint8_t* image, uint32_t length, IFIL** working, IFIL** unchanged,
                        char* data_ext, char* index_ext);

// The core of the three: mode 0 creates and registers, 1 also fills, 2
// fills the open files only.
int16_t kvaddidxcore(IfilParams* p, int32_t temporary, int32_t mode);

// Drops index file keyno (the first index of its file) with every member
// from its data file: the stored definition, the conditions, the file on
// disk, the index lists, the key maps and the contexts; every later index
// moves down to the relative key it now has. The result is also in
// uerr_cod. Codes: the lookup's, 23 a further member, 48 not an index, 62
// the index or its data file opened shared or read-only, 446 a temporary
// index, 464 the ISAM level is not started (on file 0), 614 no data file
// at the ISAM level, 731 the file holds the partition index, 608 the file
// is not in its data file's index list or the stored definition lists
// another number of indexes, 197 no memory, and the codes of the routines
// called. A failure once the definition was stored keeps what the steps
// before did, except that the conditions, the data file's record-format
// flag and its partition key number are put back.
int16_t kvDropIndex(int16_t keyno);

// ---- the partition steps (partitioned files come later) ----------------------

// The partition steps: isam/partition.h.

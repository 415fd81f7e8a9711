// The ISAM record calls of fixed-length data files that change records:
// add, rewrite and delete, each with every key of every index of the data
// file kept in step (isam/upkeep.h), and the current ISAM position they act
// on. A flexible-record file goes to the variable-length calls; a
// partitioned host routes the call to the member that holds or will hold
// the record.
//
// Every call returns the ISAM error code, 0 for success, equal to
// isamerr_cod on return (isamerr_fil the file concerned). While a call runs
// the instance's operation-in-progress word (opflags2) carries 0x1 add,
// 0x2 rewrite or 0x4 delete, and 0x8 (the record becomes current); they
// are cleared at its end. A failed call leaves data and indexes as they
// were; a failure of the back-out itself gives 105.
#pragma once

#include <cstdint>

#include "isam/partition.h"

struct FCB;

// Operation-in-progress bits (EngineInstanceState::opflags2).
constexpr uint32_t kOpAdd = 0x1;
constexpr uint32_t kOpRewrite = 0x2;
constexpr uint32_t kOpDelete = 0x4;
constexpr uint32_t kOpRecordUpdate = 0x8;

// Adds the record: a new position (NEWREC), the serial number and identity
// value stamped into the image, the image written, every key added; the
// record becomes the current ISAM record. 33 null image; 48 not a
// fixed-length data file; 553 an image that begins with 0xFF or 0xFE 0xFE
// (also once the serial number or identity value is in place: the position
// is given back); the lookup's, NEWREC's, WRITEREC's or a key's code. A
// record whose keys are all in place but could not be made current returns
// 0 with its key images stale (kvisamaddkeys).
int16_t kvAddRecord(int16_t datno, void* image);

// Replaces the current record with the image at the same position and
// moves the keys that changed. 33, 553, 48 as for add; 100 no current
// record; 114 the stored record is deleted; 794 the current key images are
// stale; 921, 922 the identity value; 1001 a changed key that its index
// refuses; an index or WRITEREC code.
int16_t kvRewriteRecord(int16_t datno, void* image);

// Deletes the current record and its keys: 100, 114, 794 as for rewrite; an
// index or FREEREC code.
int16_t kvDeleteRecord(int16_t datno);

// The current ISAM position of a fixed-length data file: its low word, the
// high word in the cell (a partitioned host's member folded in), after the
// record-lock step. 0 with isamerr_cod set: the lookup's code, 48 not a
// fixed-length data file, 100 no current record, the lock step's code.
uint32_t kvcurrecpos(int16_t datno);

// ---- variable-length records --------------------------------------------------
// Data files of type 2 and flexible-record files (record-format flag
// 0x400: a fixed record length, stored as variable-length records). Every
// record is stored behind its unit header with the record words its file
// keeps (isam/varrec_common.h): a layout version (0x8000), an uncompressed
// length (0x200, the image compressed when that saves 4 bytes or more).
// Keys are always built from the caller's image. A partitioned host is not
// supported yet (454).

// Adds the record with every key; it becomes current. 48 not a
// variable-length data file; 33 null image; 945 a flexible-record file
// given another length than its record length; 149 a length of 0 or below
// the fixed part; 936 no memory for the stored image; the serial number's,
// identity value's, NEWVARREC's, WRITEVARREC's or a key's code.
int16_t kvAddVarRecord(int16_t datno, void* image, uint32_t length);
// Replaces the current record: in its own unit when that is large enough,
// else the last unit of the file grown (by 64 bytes at least), else joined
// with a following free unit (146 when that fails), else moved to new
// space (kvnewspace; the old unit freed afterwards: a failure of that free
// is logged, the rewrite stands). Codes of add, and 100 no current
// record, 54 opened read only, 114 the record is deleted, 794 stale key
// images, 921/922 the identity value, 1001, an index's or a write's code.
int16_t kvRewriteVarRecord(int16_t datno, void* image, uint32_t length);
// Replaces the first count bytes of the current record (fixed-length or
// variable-length file), the rest kept as stored; only the keys with
// segments in those bytes move. 33 null bytes; 48 an index; 553 leading
// bytes of a deleted or resource record (fixed-length file); 100 no
// current record; 114 (fixed) or 158 (variable) no active record there;
// 140 a count beyond the record; 82 no memory; a file with layout
// versions or compressed records is rewritten whole (kvRewriteVarRecord).
int16_t kvRewritePartial(int16_t datno, void* bytes, uint32_t count);
// Deletes the current record and its keys: 100, 114, 794 as for rewrite;
// an index or FREEVARREC code.
int16_t kvDeleteVarRecord(int16_t datno);
// The current ISAM position of a variable-length data file, as kvcurrecpos
// (both error words cleared first): 48 for another kind of file.
uint32_t kvcurvarpos(int16_t datno);
// The length of the current record (its image in the current layout), 0
// on error with the ISAM error pair: 100 no current record, VARRECLEN's
// code.
uint32_t kvVarRecordLength(int16_t datno);
// A new kvAlloc block holding the stored bytes of the record at the
// position (those after its unit header, stored_length of them), in mode 2
// followed by its full image of image_length bytes with the count leading
// bytes laid over its start (a compressed record, length word not 0,
// expanded first). Stale key images of the current record are rebuilt from
// the old image. Null with uerr_cod: 10 no memory, 938 (the module's code
// in sysiocod) the record does not expand, 794 the key images could not be
// rebuilt, a read's code.
uint8_t* kvpartialimage(FCB* data, int16_t datno, int32_t mode, uint32_t length_word, uint32_t stored_length,
                        uint32_t image_length, uint32_t count, uint32_t pos_high, uint32_t pos_low,
                        uint32_t header_size, const uint8_t* bytes);

// The member routing of partitioned hosts: isam/partition.h.

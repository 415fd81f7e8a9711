// ISAM record reads: by a key search, at the ends and step by step in key
// order or in physical order, at a position, and the re-read of the current
// record. Every read ends in the same core: a search finds a key and a
// position, the record there is read and checked against the key, records
// the data file's filter rejects are passed over by searching on, and the
// record becomes the data file's current ISAM record.
//
// All results are ISAM error codes (0 success), equal to isamerr_cod on
// return, with isamerr_fil the file concerned. Positions cross as a low word
// with the high word in the instance's high-word cell. A length pointer
// selects the variable-length form of a read: on entry the room in the
// buffer, on return the record's length; a null pointer reads a
// fixed-length record of the file's record length.
//
// Codes: 101 no record qualifies (also the end of a scan), 100 no current
// record, 114 deleted record, 160 the record no longer carries the key that
// found it, 123 invalid record header (also a deleted run whose skip
// distance is shorter than one record), 158 bad header at a scanned
// position, 634 negative length, 633 no length pointer, 614 the index's key
// map names no data file, 48 an unsupported direction or file kind, 739
// rejected by the record filter (the equal read), 454 an equal read on a
// partitioned host's index that neither holds the partition key nor is a
// global unique index.
#pragma once

#include <cstdint>

#include "isam/partition.h"

struct FCB;
struct VarRecHeader;

// ---- the read core -----------------------------------------------------------

// The key searches a read runs (the operation numbers of files/keynav.h).
// kvreadbykey: kKeyOpEql, kKeyOpGrtEq, kKeyOpGrt, kKeyOpLesEq, kKeyOpLes.

// Reads through index keyno the record the search finds for target. The
// target is turned into its stored form in place (unless the user profile's
// bit 0x1 says callers pass stored keys, or a partition search passes its
// own): a zero position for the equal, greater-or-equal and less searches,
// an all-ones one for greater and less-or-equal, so that both kinds of
// search treat every duplicate of a value alike. The equal search finds the
// first duplicate of a value on an index with duplicates when the target's
// position is zero (a non-zero position is searched exactly); a record the
// filter rejects then gives 739. The other searches pass over rejected
// records to the next key strictly beyond the rejected one.
uint16_t kvreadbykey(int32_t search, int16_t keyno, void* target, void* buffer, uint32_t* length);

// mode 1 the first, 2 the last record of an index (key order) or a data file
// (physical order). The last record in physical order needs a fixed-length
// file that holds no resources and is neither a memory file nor a superfile
// member (48); a variable-length file is read from its start only (48).
uint16_t kvreadend(int32_t mode, int16_t filno, void* buffer, uint32_t* length);
// mode 1 the next, 2 the previous record after the data file's current one,
// through an index (key order, from the index's current key image) or the
// data file (physical order; previous as for the last record). 100 without a
// current record.
uint16_t kvreadstep(int32_t mode, int16_t filno, void* buffer, uint32_t* length);

// Reads the record a key search of index keyno found at (pos_high, pos_low)
// and makes it current; position 0 gives uerr_cod, or 101 when none stands
// (the one-shot operation bits are cleared). A record that no longer
// carries its key gives 160, or 739 (passed over, read_skipped raised) on
// an index whose extended-mode bits have 0x20 unless read_strict is set.
int16_t kvkeyrecread(int16_t keyno, uint32_t pos_high, uint32_t pos_low, void* buffer, uint32_t* length);
int16_t kvkeyrecread0(int16_t keyno, uint32_t pos_high, uint32_t pos_low, void* buffer);

// Reads the record of data file datno at the position into buffer, checks
// it (114 deleted; through an index, filno, its key must equal the found
// key: 160) and makes it the current record (filno the index whose current
// key image was set from the found key, or datno: every image built). With
// a length pointer the variable-length reader reads it (634 a negative
// length; a length of 0 sets only the current record and returns the
// record's length). Read errors, 739 and 598 of the filter included, are
// returned.
int16_t kvrecreadchk(int16_t datno, int16_t filno, uint32_t pos_high, uint32_t pos_low, void* buffer,
                     uint32_t* length);

// The first record that can be read from the position on, forward (mode 1)
// or backward (mode 2) in physical order: deleted records and free space
// are passed over, a run of deleted fixed-length records whose first record
// carries its length behind the 0xFE 0xFE mark in one step, records the
// filter rejects one by one. 27 the position is 0 or the scan ran off the
// file's start, the position check's 30 or 767 past its end, 158 a
// variable-length unit of no known kind.
uint16_t kvphysscan(FCB* data, uint32_t pos_high, uint32_t pos_low, void* buffer, int32_t mode,
                    int16_t filno, uint32_t* length);

// 114 when the fixed-length record at the position is deleted (marked 0xFF
// or 0xFE 0xFE), 0 when it is not, or the read's error.
int16_t kvrecmark(FCB* data, uint32_t pos_high, uint32_t pos_low);

// 0, or 633 (in isamerr_cod) for a null length pointer.
uint16_t kvvarlenchk(const uint32_t* length);

// ---- the ISAM record calls ---------------------------------------------------

// Reads the record of data file datno at (high-word cell, pos_low) and makes
// it current with every index's key image.
int16_t kvReadAt(int16_t datno, uint32_t pos_low, void* buffer);
// Reads the current record again at its position: 100 without one.
int16_t kvRereadRecord(int16_t datno, void* buffer);
// kvReadVarAt (isam/isam.h) reads at a position with a length word.
// The current record read again into buffer (at most buffer_length bytes):
// the record filter applies as on every read (739, 598), the key images
// are rebuilt from it; 100 without a current record.
int16_t kvRereadVarRecord(int16_t datno, void* buffer, uint32_t buffer_length);

// An index file number reads in key order, a data file number physically.
int16_t kvReadFirst(int16_t filno, void* buffer);
int16_t kvReadLast(int16_t filno, void* buffer);
int16_t kvReadNext(int16_t filno, void* buffer);
int16_t kvReadPrev(int16_t filno, void* buffer);

// Reads by key on index keyno; the target (the index's key length, the
// position part included for an index with duplicates) is turned into its
// stored form in place.
int16_t kvReadEqual(int16_t keyno, void* target, void* buffer);
int16_t kvReadGreaterOrEqual(int16_t keyno, void* target, void* buffer);
int16_t kvReadGreaterThan(int16_t keyno, void* target, void* buffer);
int16_t kvReadLessOrEqual(int16_t keyno, void* target, void* buffer);
int16_t kvReadLessThan(int16_t keyno, void* target, void* buffer);

// The reads above with a length word (on entry the room in the buffer, on
// return the record's length): 633 without a length pointer, in
// isamerr_cod alone.
int16_t kvReadFirstVar(int16_t filno, void* buffer, uint32_t* length);
int16_t kvReadLastVar(int16_t filno, void* buffer, uint32_t* length);
int16_t kvReadNextVar(int16_t filno, void* buffer, uint32_t* length);
int16_t kvReadPrevVar(int16_t filno, void* buffer, uint32_t* length);
int16_t kvReadEqualVar(int16_t keyno, void* target, void* buffer, uint32_t* length);
int16_t kvReadGreaterOrEqualVar(int16_t keyno, void* target, void* buffer, uint32_t* length);
int16_t kvReadGreaterThanVar(int16_t keyno, void* target, void* buffer, uint32_t* length);
int16_t kvReadLessOrEqualVar(int16_t keyno, void* target, void* buffer, uint32_t* length);
int16_t kvReadLessThanVar(int16_t keyno, void* target, void* buffer, uint32_t* length);

// Clears the saved range state of the index of the same relative key in
// every member of a partitioned data file: 0 at once for a data file that
// is not partitioned; 614 when the index's key map names no data file.
int16_t kvpartrangereset(int16_t keyno);

// The position of the record physically after (direction 1) or, in a
// fixed-length file, before (any other direction) the one at the position,
// high word in the cell: plus or minus the record length, a variable-length
// unit's space length (its header read when header is null), a superfile
// member's chain link. 0 and 0 when the header cannot be read.
uint32_t kvadjrecpos(FCB* data, uint32_t pos_high, uint32_t pos_low, const VarRecHeader* header,
                     int32_t direction);

// ---- the read by mode with a filter -------------------------------------------

// IsamReadMode: the read a mode number names. First and last are FRSKEY and
// LSTKEY on an index or physical order on a data file; next and previous
// step from the current record; the key modes search an index for a target.
enum IsamReadMode : int32_t {
    kReadModeFirst = 1,
    kReadModeNext = 2,
    kReadModePrevious = 3,
    kReadModeLast = 4,
    kReadModeGreater = 10,
    kReadModeGreaterOrEqual = 11,
    kReadModeEqual = 12,
    kReadModeLessOrEqual = 13,
    kReadModeLess = 14,
};

// Reads one record of index or data file filno by the mode (the target key
// for the key modes, which need an index; null with a data file) and
// accepts it only when the filter text holds for it (null or empty: no
// filter), compiled against the data file's layout and field names for
// this call alone. A length pointer selects the variable-length reads (the
// buffer's room on entry, the record's length on return); without one the
// fixed-length reads run. The time limit must be 0.
//
// The result equals uerr_cod and isamerr_cod; isamerr_fil is the data file
// (an index's data file), except as said. 0 the record passed and is
// current; 101 no record, or the filter said no; 80 a key mode on an index
// without a target, or a target with a data file (isamerr_fil filno); 614
// the index's key map names no usable data file (filno); 454 a time limit
// (isamerr_fil 0); 446 another mode (isamerr_fil the mode); 596 the field
// list cannot be read, 82 no value stack, 597 the filter does not compile,
// 598 its evaluation failed; any other code of the read. After 101 from the
// filter and after 596, 82, 597 and 598 the data file's current record is
// the one it had before the call. An unknown filno gives its lookup code
// with only the ISAM pair set.
uint16_t kvFilteredRead(int16_t filno, int32_t mode, int32_t time_limit, const char* filter, void* target,
                        void* buffer, uint32_t* length);

// ---- partitioned hosts -------------------------------------------------------

// The first, last, next and previous record across a partitioned host's
// members (kvpartreadend, kvpartnextmbr): isam/partition.h.
// A read of a partitioned host at a position routed to the member that holds
// it (keyno the host index a key search went through, or the host itself).
int16_t kvpartmbrread(int16_t host, int16_t keyno, uint32_t pos_high, uint32_t pos_low, void* buffer,
                      uint32_t* length);
// The re-read of a partitioned host's current record at its folded
// position: as kvpartmbrread through the host itself, 724 when the
// position names no member that can be opened.
int16_t kvpartreread(int16_t host, uint32_t pos_high, uint32_t pos_low, void* buffer, uint32_t* length);
// The member data file of a host's folded position, *high keeping the
// member's own bits: its number, or negative with uerr_cod set (724 when
// nothing more precise is known). Used by the file layer's record reads.
int16_t kvpartposmember(FCB* host, uint32_t* high);
// Clears the range state of the relative key relkey in every member.
int16_t kvpartmbrrangereset(FCB* host, uint16_t relkey);

// Reading, writing and initialising file headers.
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "files/xcreblk.h"

// Reads the header at the position held in the FCB (header offset 80 and
// its high word); sets up index members and a superfile directory index.
int16_t kvreadhdr(FCB* fcb, int expected_type);
// Writes the whole header (128, 256 or 512 bytes), counting the update.
int16_t kvwritehdr(FCB* fcb);
// Writes phyrec, delstk and numrec (and their high words).
int16_t kvwritehdrtop(FCB* fcb);
// Marks the file updated (first FCB first), writes and flushes.
int16_t kvmarkupd(FCB* fcb);
// kvwritehdr with the saved 64-bit word put back for the write.
int16_t kvwritehdrsaved(FCB* fcb);

// Header initialisation at create.
void kvhdrclear(FCB* fcb);
// The extended part from the create block; returns the block used.
XCREblk* kvhdrfromxcre(FCB* fcb, FCB* host, XCREblk* xcre, XCREblk* scratch,
                       int* header_kind, int* offset_width, uint16_t* create_mode,
                       int partition_flag);

// The format word a header of this file must carry.
uint16_t kvhdrformat(const FCB* fcb);
// 0 or 43: the format word agrees with the header kind.
int16_t kvCheckFileFormat(const uint8_t* hdr, const uint8_t* xhdr);
// Header validity: 0, 13 or 672.
int16_t kvhdrvalid(const FCB* fcb);

// What an open accepts of a header just read, in the order the open tests
// it: validity (13, 672), the feature bits against the instance's supported
// mask (744), the "6556" mark of an extended part (673).
int16_t kvhdraccept(const FCB* fcb);

// The ends of a file as its header gives them, checked against each other:
// null when they agree, else the reason (a line for the status log) for
// which the file needs a rebuild. The logical end (the last byte in use)
// lies at or below the physical end (the last byte the file has room for);
// else an add, which takes room at the logical end, would be given bytes
// that records already hold. Not checked, as no stored file is bound by
// them: the record grid (kvResourceExtend takes any number of bytes at the
// logical end of a fixed-length file) and the size of the file on disk
// (the cache writes whole pages past the physical end, and room taken at
// the logical end reaches the disk only when it is written). A superfile
// member's ends lie in its host's positions and are not checked here.
// The open refuses such a file (14) and verification reports it (1136).
// Pure: reads the FCB's header words, changes nothing.
const char* kvhdrends(const FCB* fcb);

// Byte-order conversion of the standard and extended parts, field by field.
void kvhdrswap(uint8_t* hdr);
void kvxhdrswap(uint8_t* xhdr);

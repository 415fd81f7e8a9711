// ISAM file sets as a whole: the parameter block of the set operations,
// opening a set from its definition or from the data file's name alone,
// creating one, closing or deleting one, and the start and shutdown of the
// ISAM level.
//
// A set's data file takes one file number and its indexes the numbers
// right after it, one per index (members of a multi-index file included).
// Every routine here sets the ISAM error pair (isamerr_cod, isamerr_fil)
// through kvisamerr and returns isamerr_cod unless it says otherwise.
#pragma once

#include <cstdint>

#include "isam/isam.h"

struct XCREblk;
struct FCB;

// The parameter block of the file-set operations; the caller owns it. The
// texts are bounded copies, always NUL-terminated. An empty extension means
// the instance's default for that kind of file, one made of blanks only
// means none.
struct IfilParams {
    uint32_t access;            // passed on to the create routines
    char group[32];
    char password[10];
    char data_ext[8];
    char index_ext[8];
    IFIL* ifil;
    XCREblk* xcre;              // one 64-byte block per physical file, or null
};

// Instance words the set operations raise around the file-layer calls they
// make (each set right before the call and taken back right after it).
constexpr uint32_t kOpDataFileOpen = 0x800;          // opflags: the open core finds the data file open
constexpr uint32_t kInProgIsamOpen = 0x10000000;     // opflags2: a set's data file is opened or created
constexpr uint32_t kIntIndexOpen = 0x1;              // optflags: a set's index file is opened or created
constexpr uint32_t kCloseAfterFailure = 0x10000;     // sysflags: a failed open or create undoes itself
constexpr uint32_t kSetClose = 0x4000;               // runflags: a set's files are closed or deleted

// ---- parameter block and names ----------------------------------------------

// Fill a block; null texts give empty fields.
void kvifilparams(IFIL* ifil, IfilParams* p, const char* data_ext, const char* index_ext,
                  const char* password, uint32_t access, const char* group);
void kvifilparamsx(IFIL* ifil, IfilParams* p, const char* data_ext, const char* index_ext,
                   const char* password, uint32_t access, const char* group, XCREblk* xcre);
// Composes the name of the set's data file (which 0) or of an index file
// named after it (which 1) into name (256 bytes) when it is not null: the
// base pfilnam, its mirror part behind "|", each part followed by the
// extension. A name that would reach 256 bytes is given as the empty text.
// The extension used goes to ext (8 bytes) when it is not null, a
// blank-only one as a single blank, none (dfilmod 0x200) as the empty text.
void kvifilname(const IfilParams* p, char* name, int32_t which, char* ext);
// The name of the index file that index i of p->ifil starts, into out (256
// bytes): aidxnam resolved against pfilnam (kvnameext), or without aidxnam
// kvifilname's index file name. Returns 0, 153 when a part of aidxnam given
// in full does not fit (it would name another file once cut), or the code of
// kvnameext.
int16_t kvifilindexname(const IfilParams* p, int32_t i, char* out);

// ---- opening ----------------------------------------------------------------------

// The open core: opens the data file and every index file of p->ifil under
// consecutive numbers, checks each index file against its IIDX and maps it.
// On success tfilno is the data file's number. Every failure closes what
// this call opened (and the data file even when it was open before) and
// leaves tfilno -1. Codes: 46 no run of numbers, 107 more than 128
// indexes, 124 an index file's member count differs (on the data file), 195
// no memory for the key-map copies, 540 indexes without an array, 608 an
// index file that does not match its IIDX, the codes of kvidxmap, OPENFILE
// and the name resolution.
int16_t kvifilopen(IfilParams* p);
// The set with the instance's default extensions, no password, access 0.
int16_t kvOpenIfil(IFIL* ifil);
int16_t kvOpenIfilExt(IFIL* ifil, const char* data_ext, const char* index_ext, const char* password);
// Opens a data file by name with every index its stored definition names:
// the data file's number, or -1 with the ISAM error pair set. With filno -1
// the numbers are chosen (and isamerr_fil of a failure is relative to the
// data file: 0 the data file, k the k-th file after it). 153 for a name of
// more than 254 characters; 46, the codes of OPENFILE, of the definition
// reader (408, 438, 515, 198, 197, 83) and of kvifilopen.
int16_t kvOpenFileIfil(int16_t filno, const char* name, uint16_t mode);

// Maps index i of a definition onto its open index file: the index file is
// first + i with the data file ifil->dfilno, or with first -1 the index file
// tfilno + 1 + i and the data file tfilno. First -2 is -1 without the
// symbolic name, the tie to the data file and the statistics. The index
// lists' slot is i + slot_offset. With choose_stats the statistics prefixes
// of a statistics-keeping index are chosen and written to its header.
// 0, or with the ISAM error pair on the index file: 22 bad file number, 109
// more than 16 segments, 634 a negative length, 895 a rule-only segment
// first or followed by another kind, 694 a 16-bit character segment, 528 a
// decimal segment under 10 bytes, 115 lengths not adding up to the key
// (with the position of a duplicates index), 181 no memory for the name,
// 957 the index file belongs to another data file (logged), the serial
// segment's and the field test's codes.
int16_t kvidxmap(int32_t i, IFIL* ifil, int32_t first, int32_t slot_offset, int32_t choose_stats);

// ---- creating ---------------------------------------------------------------------

// The create core: creates every file of p->ifil under consecutive numbers,
// maps the indexes, stores collating tables and pad bytes and, unless
// dfilmod has 0x800, the definition. The set stays open with tfilno set.
// After a failure no file of the set is left on disk. Codes: 540 (on file
// 0) no data file name, no index array or an index without segments, 46,
// 107, 731 partition index outside the set, 195, and the codes of the
// create routines, kvidxmap, the collating table, the pad byte and
// kvPutIfil.
int16_t kvifilcreate(IfilParams* p);
int16_t kvCreateIfil(IFIL* ifil);
int16_t kvCreateIfilExt(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                        const char* group, const char* password);
int16_t kvCreateIfilXcre(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                         const char* group, const char* password, XCREblk* xcre);
// Sets bits 0x4000000 (an index with a serial-number segment) and 0x2000000
// (a plain unique index) of the blocks. Without an IIDX array it walks the
// definition's indexes, with last -2 moving to the next block at each
// index that starts a file after the first; with one it walks that index
// and its members (last + 1 entries) in one block. A block loses both bits
// when first reached. Returns 0.
int16_t kvxcreidxflags(XCREblk* blocks, const IFIL* ifil, const IIDX* idx, const uint32_t* classes,
                       int32_t last, int32_t partition_index);

// ---- closing ----------------------------------------------------------------------

// Closes (mode 1) or deletes (mode 0) the set of data file datno: the data
// file, then every index file of its ISAM index list; the ISAM state of all
// of them is released. The IFIL is not read. 56 a delete met a file not
// open for exclusive use (nothing closed); a failure on the data file
// leaves the set open; a failure on an index file does not stop the walk,
// the first one is returned.
int16_t kvisamclose(IFIL* ifil, int16_t datno, int32_t mode);
// By the IFIL's tfilno, which becomes -1 on success.
int16_t kvCloseIfil(IFIL* ifil);
int16_t kvDeleteIfil(IFIL* ifil);
int16_t kvCloseIsamFile(int16_t datno);
int16_t kvDeleteIsamFile(int16_t datno);

// ---- start and shutdown -------------------------------------------------------

// Registers "kvREG_DEF_ID" when there is no current instance, then starts
// the ISAM level and the engine (kvkeymapalloc): 0, the registration's
// error, or the key-map allocation's (125 already started, 104, 11, 182,
// 83, an engine start's code) with isamerr_fil 0.
int16_t kvIsamStart(uint16_t index_buffers, uint16_t files, uint16_t sector_factor,
                    uint16_t data_buffers, uint16_t user_profile);
// kvIsamStart with as many data buffers as index buffers and profile 33.
int16_t kvIsamStartShort(uint16_t index_buffers, uint16_t files, uint16_t sector_factor);
// Closes every file known at the ISAM level (superfile hosts and directory
// indexes last), frees the key maps and stops the file layer: the first
// close error, else kvstopfiles's result; 0 without a current instance or
// a started engine.
int16_t kvIsamShutdown();

// ---- calls into later parts ----------------------------------------------------

// 16 when the data file's conditions hold one for the relative key, else 0.
int32_t kvcondflag(int16_t datno, int32_t relative_key);

// ---- renaming and attaching ------------------------------------------------

// Renames the open set of p->ifil->tfilno (data file, index files, stored
// definition) to the names of p->ifil. Nothing is renamed before every check
// passed; a failed rename or store renames the files already moved back
// ("Could not undo rename for..." and the old name in the status log when
// that fails too). Codes, with the file concerned: 56 a file not open for
// exclusive use, 688 a queued segment definition, 454 a mirror part in a
// new name or a data file that cannot be renamed, 608 the new definition
// does not match the set or its stored definition, 82 no memory for the
// rename log, 153 a name too long, and the codes of the definition loader,
// kvRenameOpenFile and kvPutIfil.
int16_t kvifilrename(IfilParams* p);
// kvifilrename, then the members of a partitioned host.
int16_t kvifilrenameupd(IfilParams* p);
int16_t kvRenameIfil(IFIL* ifil);
int16_t kvRenameIfilExt(IFIL* ifil, const char* data_ext, const char* index_ext);
// Cuts extension off the end of name when name ends with it exactly: where
// it began (now the NUL), or null (also for an extension beginning with a
// blank, which cuts nothing).
char* kvextcut(char* name, const char* extension);
// Attaches p->ifil to an existing data file whose index files exist: opens
// the data file (or, with bit 0 of the first block's word 10, takes the open
// set's tfilno), brings each index file's key-type bit 7 in line with the
// definition where some index has it, enables resources and stores the
// definition. Every file this call opened is closed again; a failure puts
// back every key-type byte it changed. The ISAM error pair is the result on
// file 0: 107 more than 128 indexes, 62 an open data file not for exclusive
// use, 48 not a data file, 749 index files from the set's list without an
// open data file, 124 a member count or list length that differs, 643 a
// borrowed index, 540 no definition, and the codes of OPENFILE, the header
// write, kvEnableResources and kvPutIfil.
int16_t kvifiladdidx(IfilParams* p);
int16_t kvAddIfilIndexes(IFIL* ifil, const char* data_ext, const char* index_ext, const char* password,
                         XCREblk* xcre);
// The same with blocks of the engine's defaults, freed afterwards.
int16_t kvAddIfilIndexesExt(IFIL* ifil, const char* data_ext, const char* index_ext, const char* password);
int16_t kvAddIfilIndexesAuto(IFIL* ifil);

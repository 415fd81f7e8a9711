// The file control block: one per file number in the instance's file table.
//
// Every data file, index file, further index member, superfile host,
// superfile member and superfile directory index is represented by one FCB.
// The header image (hdr, xhdr) is byte-exact: header fields are read and
// changed in place (files/header.h has the accessors) and written back as a
// whole. Blocks come zero-filled from the instance's FCB pool and live until
// engine stop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os_file.h"

struct FCB;
struct PartitionMember;
struct PartitionRule;

// Status byte values.
enum FcbStatus : uint8_t {
    kFcbFree = 'n',          // free or closed
    kFcbOpen = 'y',          // open
    kFcbVirtClosed = 'v',    // handle released to make room; reopened on next use
    kFcbStandAlone = 's',    // owned by its caller outside the table
    kFcbMemberNew = 'm',     // index member created but not yet opened by name
    kFcbOpenAlt = 'w',       // accepted as open
    kFcbDeleted = 'd',       // gives 643
};

// Handle values with a meaning of their own in `oshandle`.
constexpr OsHandle kFcbNoHandle = -1;    // not open or virtually closed
constexpr OsHandle kFcbMemoryFile = -2;  // memory file: no OS file at all

constexpr int kFcbNameBytes = 256;       // 255 characters and the terminator
constexpr int kHdrBytes = 128;           // standard header part
constexpr int kXhdrBytes = 384;          // largest extended header part

// rtflags bits
constexpr uint32_t kRtNoHeaderWrite = 0x2;
constexpr uint32_t kRtRereadCurrent = 0x8;
constexpr uint32_t kRtFirstExtension = 0x80;
constexpr uint32_t kRtClearedAtOpen = 0x100;
constexpr uint32_t kRtMirroredCreate = 0x200;
constexpr uint32_t kRtCreatedAlone = 0x400;
constexpr uint32_t kRtNoHeaderReread = 0x8000;
constexpr uint32_t kRtAltCacheFlags = 0x10000;
constexpr uint32_t kRtFlushEachUpdate = 0x20000;
constexpr uint32_t kRtMirrorDirPrefix = 0x800000;
constexpr uint32_t kRtDeleteAfterFailedCreate = 0x2000000;
constexpr uint32_t kRtMirrorCloseFailed = 0x8000000;

// rtflags2 bits
constexpr uint32_t kRt2PartitionHost = 0x8;
constexpr uint32_t kRt2Closing = 0x10;
constexpr uint32_t kRt2WriteThrough = 0x40;
constexpr uint32_t kRt2ReadOnlyInstance = 0x1000;
constexpr uint32_t kRt2SuperMember = 0x20000;
constexpr uint32_t kRt2FlushWriteThrough = 0x80000;
constexpr uint32_t kRt2FlushControl = 0x100000;
constexpr uint32_t kRt2HighWordWarned = 0x20000000;
constexpr uint32_t kRt2SegmentRefusalLogged = 0x40000000;

// rtflags3 bits
constexpr uint32_t kRt3SkipSync = 0x1;
constexpr uint32_t kRt3BeingCreated = 0x4;
constexpr uint32_t kRt3NeverFlush = 0x8000;
constexpr uint32_t kRt3CreateDirs = 0x8000000;
constexpr uint32_t kRt3RestrictedClose = 0x40000000;

// rtflags4 bits
constexpr uint32_t kRt4FlushOnlyAll = 0x800;

struct FCB {
    uint8_t hdr[kHdrBytes];         // standard header part
    uint8_t xhdr[kXhdrBytes];       // extended header part; zero without one
    uint32_t updcount;              // updates since open

    // DAR entry table and identity descriptor
    uint32_t dar_words[3];
    void* dar_identity;

    // identity value of the current ISAM record (isam/currec*.cpp): [0] the
    // current value's bytes (little-endian image, at most 8), [1] the saved
    // copy; isam_posflags holds their lengths (0 = no value)
    uint64_t isam_pos[2];
    uint8_t isam_posflags[2];

    uint32_t rechdrsize;            // record header size: 0, 10, 18 or 22
    uint32_t reshdrsize;            // resource header size: 22 or 30
    uint16_t serial_seg_offset;     // record offset + 1 of the serial key segment
    int16_t serial_seg_length;

    uint32_t openend_high;          // highest position written so far
    uint32_t openend_low;

    // copy of the header position (index files: + 12)
    uint32_t hdrpos2_low;
    uint64_t hdrpos2_word1;
    uint32_t hdrpos2_high;
    uint64_t hdrpos2_word2;

    uint32_t savedmark_high;        // header words 104/232 while open
    uint32_t savedmark_low;

    uint32_t rtflags;
    uint32_t rtflags2;
    uint32_t rtflags3;
    uint32_t rtflags4;
    uint32_t open_cleared;          // cleared at open

    uint32_t memrecs;               // memory files: records in the hash table
    uint32_t memrecmax;             // and the highest count reached

    // encryption (a key length of 0 means not encrypted)
    uint32_t enc_mode;              // cipher mode
    uint32_t enc_keylen;
    uint32_t enc_unitsize;
    uint32_t enc_start;             // first encrypted position
    uint8_t* enc_key;

    // extended key segment definitions
    int32_t keyseg_count;
    void* keyseg_table;

    uint32_t cachequota;            // data-cache page quota from the per-name settings
    uint32_t cachecount;            // dedicated pages held now

    uint64_t open_cleared2[2];      // cleared at open and create
    uint32_t keynav_word;           // cleared at open

    // ISAM current record of a data file (isam/currec*.cpp): the position
    // as high << 32 | low (0 = no current record) and its saved copy; the
    // current member number of a partitioned host and its saved copy; the
    // open-state word (0x200000 keep the record's serial number, 0x4000000
    // the indexes' current key images are stale) and its saved copy, from
    // which only the stale bit is ever taken back
    uint64_t isam_curpos;
    uint32_t isam_curword;
    uint64_t isam_savedpos;
    uint32_t isam_member;
    uint32_t isam_savedmember;
    uint64_t isam_flagword;
    uint32_t isam_savedflags;

    // key buffers of an index, each the key length, in one block that
    // curkey heads: workkey1 the current key image of the data file's
    // current record (state curkey_state), workkey2 the saved or alternate
    // image (state altkey_state), curkey the B-tree layer's current key
    uint8_t* workkey1;
    uint8_t* workkey2;
    uint8_t* curkey;

    void* isam_context;
    void* range_list;

    FCB* first;                     // first FCB of the physical file
    FCB* nextmbr;                   // next index member, null at the last

    void* memhash;                  // memory files: record hash table
    uint32_t membuckets;

    // filters
    uint32_t condlist_kind;
    uint32_t filter_kind;
    void* filter;

    FCB* host;                      // member: its host; host: its directory index

    FCB* lruprev;                   // least-recently-used list links
    FCB* lrunext;

    void* condlist;
    uint8_t* defblock;              // 512-byte definition block of kind 3, or null
    uint8_t* layout;                // stored record layout image

    char* mirrorname;               // mirror name inside `name`, or null
    OsHandle mirrorhandle;
    uint32_t mirrorstate;           // 0 none, 1 active, 2 on mirror, 3 failing, 4 dropped
    OsHandle oshandle;              // -1 none, -2 memory file

    uint32_t keynav_word2;
    FCB* spacelink;                 // variable-length data file <-> its space index

    void* idxmap[2];

    // partitions (isam/partition.h). A host: its member table and rule; the
    // current member number is isam_member above; the position shift, the
    // partition key number and the generation are header words. A member:
    // pt_host and pt_flags; its partition number and generation are header
    // words. An index: pt_keymap.
    void* pt_range;
    FCB* pt_host;                   // member: its host, set at each open as a member
    PartitionMember* ptmbr;         // host: rows 0 .. ptcur-1 are valid
    void* pt_keybuf;
    PartitionRule* pt_rule;         // host: null for the rule "NONE"
    int32_t ptcur;                  // host: slots in use
    int32_t pt_capacity;            // host: rows allocated
    int32_t pt_base;                // host: member number of slot 0 (1 for a new host)
    int32_t pt_srchmbr;             // host: member of the last search across members (0 none)
    int32_t pt_srchidx;             // host: that member's index file used by it
    int32_t pt_first;               // host: lowest active member, -1 to be recomputed
    int32_t pt_last;                // host: highest active member, -1 likewise
    uint32_t pt_flags;              // member: kPtOpenedAsMember
    uint32_t pt_keymaps;            // host: kPtKeyMapsBuilt once the key maps exist
    void* pt_keymap;                // index: its partition key map, or null

    // compression
    uint8_t* cmpr_image;
    void* cmpr_module;
    void* cmpr_stream;
    void* expn_stream;

    // record layout versions
    void* layout_versions;
    int32_t layout_version_count;

    // segments
    char** seg_names;
    OsHandle* seg_handles;
    uint32_t* seg_end_high;
    uint32_t* seg_end_low;
    void* seg_extra;
    uint32_t seg_inuse;             // segments in use at open
    uint32_t maxsize_high;          // the file's maximum size
    uint32_t maxsize_low;

    uint32_t nodesize;              // effective node size
    uint32_t posshift;              // log2 of node size or record size
    uint32_t seed;                  // pseudo-random seed
    uint16_t member_work;           // superfile member creation and rebuild
    int16_t filno;                  // the file number of this FCB
    uint16_t keylen_words[2];
    uint16_t layoutlen;             // length of `layout`
    uint8_t dupflag;                // keys carry the record position
    uint8_t statkind;               // distinct-key statistics kind
    uint8_t status;                 // FcbStatus
    char name[kFcbNameBytes];       // NUL-terminated; a mirror name follows after a NUL

    // key state of an index (files/keysearch*): the leaf holding the current
    // key (0/0: no current key), its slot, and the current-key state
    uint32_t curleaf_low;
    uint32_t curleaf_high;
    int32_t curslot;
    uint16_t curkey_state;          // kKeyStateValid, kKeyStateReread; others refuse stepping
    uint16_t altkey_state;          // state of workkey2, the same values
};

// Key image states (curkey_state, altkey_state).
constexpr uint16_t kKeyStateNone = 0;     // the record has no key in this index
constexpr uint16_t kKeyStateValid = 1;    // the current key image is valid
constexpr uint16_t kKeyStateFailed = 2;   // building it failed, or no record image was given
constexpr uint16_t kKeyStateReread = 3;   // stale: re-read the current ISAM record before use

// The stale bit of isam_flagword.
constexpr uint64_t kIsamKeysStale = 0x4000000;

// The FCB of a file number: null and uerr_cod 22 (47 before start-up) when out
// of range, 26 never used or closed, 46 member not opened, 643 deleted.
FCB* kvgetfcb(int16_t filno);
// The same entry point taking the number as unsigned.
FCB* kvgetfcbu(uint16_t filno);
// The FCB of a file number, allocated (status 'n') when the slot is empty.
FCB* kvallocfcb(int16_t filno);
// Grows the table to needed + 128 slots (at most 30003): 1, or 0 unchanged.
int kvgrowfcbs(int32_t needed);
// Virtually closes the least recently used open file: 1 when one was closed.
int vtclose(int attempt);

// Stores a file name in the FCB: 0, or 153 (also in uerr_cod) when the name
// has more than 255 characters; a longer name is refused, never cut.
int16_t kvfcbname(FCB* fcb, const char* name);

// Least-recently-used list of files holding a handle.
void kvlrutouch(FCB* fcb);
void kvlruremove(FCB* fcb);

// Lowest table limit.
constexpr int32_t kFcbTableMax = 30003;
constexpr int32_t kFcbTableStep = 128;

// The FCB pool's item size bounds the block.
static_assert(sizeof(FCB) <= 1456, "FCB must fit the FCB pool item");

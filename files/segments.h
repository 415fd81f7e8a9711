// Segmented files: a data or index file with an extended header spread over
// several operating-system files. Segment 0 is the file itself; every
// further segment is a file of its own that starts with a segment header
// block of S bytes (header offset 196) and then holds the next range of the
// file's logical bytes.
//
// Automatic segments (x-mode 0x200000) all have the size at header 180/184
// and are named after the file with ".%03d" appended; defined segments are
// listed in the file's "QZ!SEGM" resource (type 0, number 7), each with its
// own file name and size in megabytes.
//
// Per-file arrays (FCB seg_*), one slot per segment up to the maximum
// (header 204): handles (slot 0 = the file's own handle, -1 not open), names
// (slot 0: the definition image, or the built-in automatic head), logical
// ends (exclusive; 0 = unlimited) and stamps (seg_extra, i32; slot 0 holds
// the slot count). Invariants: end[0] = header 180/184; segment i >= 1 holds
// [end[i-1], end[i]) at offsets S + (logical - end[i-1]) of its own file;
// segments in use (header 220) equals fcb->seg_inuse and only grows, except
// through kvSETSEG on a defined file.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Addressing values of kvsegmap (the file layer's mode bits).
constexpr uint32_t kSegAddrLogical = 0;
constexpr uint32_t kSegAddrSegment = 0x100;   // high word = segment number
constexpr uint32_t kSegAddrPhysical = 0x200;  // positions count the segment headers
constexpr uint32_t kSegAddrWrite = 0x1;       // the transfer is a write (may grow the file)

// Longest segment file name and its terminator.
constexpr int kMaxSegName = 255;

// Callers of NXTSEG.
constexpr int32_t kSegCallerGrowth = 1;
constexpr int32_t kSegCallerSetseg = 2;

// Actions of kvSETSEG per segment.
constexpr uint32_t kSegActSameFile = 1;
constexpr uint32_t kSegActOtherFile = 2;
constexpr uint32_t kSegActInactive = 3;
constexpr uint32_t kSegActNew = 4;
constexpr uint32_t kSegActCreated = 32;
constexpr uint32_t kSegActHeaderWritten = 64;
constexpr uint32_t kSegActUsedAsFound = 128;

// Layout of a SegmentDefinition image (the "QZ!SEGM" resource body).
namespace segdef {
constexpr int kType = 0;
constexpr int kNumber = 4;
constexpr int kName = 8;
constexpr int kActive = 16;     // defined: active segments; automatic request: size in MB
constexpr int kOwner = 20;      // 0: the engine owns the image
constexpr int kChanges = 24;
constexpr int kLength = 32;     // 40 + entries + 1
constexpr int kEntries = 36;
constexpr int kHead = 40;
}  // namespace segdef

// Layout of a SegmentFileHeader (offset 0 of every further segment file).
namespace seghdr {
constexpr int kMark = 0;
constexpr int kFileId = 32;
constexpr int kFileId2 = 36;
constexpr int kFormat = 40;
constexpr int kFileType = 64;
constexpr int kCreateTime = 88;
constexpr int kSuperRole = 92;
constexpr int kFeatures = 100;
constexpr int kStamp = 124;
constexpr int kEndHigh = 180;
constexpr int kEndLow = 184;
constexpr int kHdrSize = 196;
constexpr int kNumber = 204;
constexpr int kNames = 256;        // 512 when the features have 0x100
constexpr int kNamesLong = 512;
}  // namespace seghdr

// One element of the list given to kvSETSEG.
struct SegmentSpec {
    const char* name;
    int32_t size_mb;     // 0 = unlimited (last entry only)
    int32_t reserved;
};
static_assert(sizeof(SegmentSpec) == 16, "SegmentSpec is 16 bytes");

// The logical end of segment i (0 = unlimited).
inline uint64_t kvsegendat(const FCB* fcb, uint32_t i)
{
    return (static_cast<uint64_t>(fcb->seg_end_high[i]) << 32) | fcb->seg_end_low[i];
}

// The handle of the segment holding the position, the position inside it in
// *out_high/*out_low, *length cut at the segment's end, the segment number in
// *out_segment. A write (kSegAddrWrite) past the last segment in use creates
// the next one; a read there is mapped past the end of the last segment, so
// it comes back short and creates nothing. -1 when no segment can hold a
// write (the file layer reports 674).
OsHandle kvsegmap(FCB* fcb, uint32_t offset_high, uint32_t offset_low, uint32_t* out_high,
                  uint32_t* out_low, uint32_t* length, uint32_t addressing, int32_t* out_segment);

// Opens the segment files of a segmented file at open: error code.
int16_t kvopensegs(FCB* fcb, int16_t filno, uint32_t open_mode);
// Closes the segment files (keep 0: removes them; free: frees the arrays,
// limit: segments from 1 up to it when keep is 0, 0 = all in use): 0.
int16_t kvclosesegs(FCB* fcb, int32_t keep, int32_t free_arrays, uint32_t limit);
// Creates segment i (growth, or for kvSETSEG with its action in *action).
int16_t NXTSEG(FCB* fcb, int32_t caller, uint32_t segment);
int16_t kvnxtseg(FCB* fcb, int32_t caller, uint32_t segment, uint32_t* action);
// Rewrites the header block of every further segment in use: 0 or the
// first error.
int16_t kvwriteseghdrs(FCB* fcb);
// The automatic segment name ("%s.%03d") into out (255 bytes): 0 or 418.
int16_t kvsegname(const char* name, uint32_t number, char* out);
// The name a file in the way is moved to ("%s.%08x"): 0 or 418.
int16_t kvsegasidename(const char* name, uint32_t stamp, char* out);

// Arrays.
int16_t kvallocsegs(FCB* fcb, int32_t count);
int16_t kvfreesegs(FCB* fcb, int16_t code);
int16_t kvresizesegs(FCB* fcb, uint32_t new_max);
uint32_t kvsegslots(const FCB* fcb);
// Checks (write 0) or writes (write 1) the header block of segment i.
int16_t kvseghdr(FCB* fcb, uint32_t segment, int32_t write, int32_t accept_empty, uint32_t open_mode);
int16_t kvsegsameid(const uint8_t* block, const FCB* fcb);
// Fills a header block (S bytes) for segment i.
void kvfillseghdr(const FCB* fcb, uint32_t segment, uint8_t* block);
// Parses a size text for segment i, sets its end: pointer past the text.
const char* kvsegend(FCB* fcb, const char* size_text, uint32_t segment);
// Size text in megabytes to bytes.
uint64_t kvsegsizemb(const char* size_text);
// The header size S for a page size.
uint32_t kvseghdrbytes(uint32_t page);
// The logical end a segmented file can never reach (the last slot's end
// rounded down to the node size), 0 when unlimited.
uint64_t kvsegmaxsize(FCB* fcb);

// Points the name slots of a defined file at the entries of its image and
// sets the ends: 0 or 408.
int16_t kvsegdefineslots(FCB* fcb, uint8_t* image);

// Create of a segmented file: the header fields and the arrays (0, 82, 418).
int16_t kvsegcreate(FCB* fcb);

// kvSETSEG and its steps.
int16_t kvSETSEG(int16_t filno, int32_t active, int32_t count, const SegmentSpec* specs);
uint8_t* kvbuildsegdef(int32_t active, int32_t count, const SegmentSpec* specs);
int16_t kvapplysegdef(int16_t filno, uint8_t* image);
int16_t kvsegplaceholder(FCB* fcb, int16_t filno);
int32_t kvrekeysegdef(FCB* fcb, int32_t ordinal, int16_t filno);
// Frees the instance's pending-definition list.
void kvsegqfree();

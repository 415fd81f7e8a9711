// What the fixed-length record operations share: the file checks, the lead
// bytes a stored image may not begin with, the operation-in-progress bits
// raised for a call's duration, the flush after an update and the calls
// into partitioned files. Internal to isam/record_*.cpp.
#pragma once

#include <cstdint>

#include "base/instance.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/records.h"
#include "isam/currec_walk.h"
#include "isam/records.h"

namespace records {

constexpr uint16_t kNullImageErr = 33;
constexpr uint16_t kFileKindErr = 48;
constexpr uint16_t kNoCurrentErr = 100;
constexpr uint16_t kLeadBytesErr = 553;
constexpr uint16_t kNoMemberListErr = 722;
constexpr uint16_t kNoMemberErr = 724;
constexpr uint16_t kStaleKeysErr = 794;

constexpr uint32_t kFlexibleRecords = 0x400;      // record-format flags (extended header word 100)
constexpr uint32_t kHostGlobalKeys = 0x2000000;   // extended flag word: the host keeps global unique entries
constexpr uint32_t kHostSerials = 0x4000000;      // the host assigns serial numbers
constexpr uint16_t kOpenFlushEachUpdate = 0x40;   // open mode
constexpr uint16_t kOpenNoHostBackOut = 0x10;     // open mode: host-level entries are not backed out
constexpr uint32_t kReleaseAfterAdd = 0x1;        // opflags: release the record lock after an add
constexpr uint32_t kReleaseAfterRewrite = 0x2;    // after a rewrite

inline bool flexible(const FCB* f) { return (xget32(f, xhdroff::kFileFeatures) & kFlexibleRecords) != 0; }
inline bool is_member(const FCB* f) { return (hdr_xmode(f) & currec::kPartitionMember) != 0; }
inline bool host_flag(const FCB* f, uint32_t bit) { return f != nullptr && (hdr_xmode(f) & bit) != 0; }
inline uint32_t record_length(const FCB* f) { return hget16(f, hdroff::kRecLen); }

// An image that a fixed-length data file cannot store: the lead byte of a
// deleted record or the lead bytes of a resource record.
inline bool bad_lead(const uint8_t* image, uint32_t length)
{
    return image[0] == 0xFF || (length >= 2 && image[0] == 0xFE && image[1] == 0xFE);
}

// Raises operation-in-progress bits for the scope's duration; they are
// cleared on every way out.
class OpBits {
public:
    explicit OpBits(uint32_t bits) : bits_(bits) { kvCur().opflags2 |= bits_; }
    ~OpBits() { kvCur().opflags2 &= ~bits_; }
    OpBits(const OpBits&) = delete;
    OpBits& operator=(const OpBits&) = delete;

private:
    uint32_t bits_;
};

// The data file and its indexes go to disk after each update when its open
// mode or run-time flags ask for it.
inline void flush_if_asked(FCB* f, int16_t datno)
{
    if ((hdr_filemode(f) & kOpenFlushEachUpdate) != 0 || (f->rtflags & kRtFlushEachUpdate) != 0)
        kvFlushDataAndIndexes(datno);
}

// The end of a successful add or rewrite: the flush asked for, then, when
// the operation-flag bit `release` is set, the record lock released (its
// result becomes the ISAM error). Returns isamerr_cod.
inline int16_t finish_update(FCB* f, int16_t datno, uint32_t high, uint32_t low, uint32_t release)
{
    EngineInstanceState& inst = kvCur();
    flush_if_asked(f, datno);
    if ((inst.opflags & release) != 0) {
        inst.high_word = high;
        kvisamerr(static_cast<uint16_t>(RECLOCK(datno, 0, low)), datno);
    }
    return static_cast<int16_t>(inst.isamerr_cod);
}

// The end of a delete once its record is found live at (high, low): 794
// when the current key images are stale, their refresh after a context
// switch, every key removed, then the record freed by `free_record`
// (FREEREC or FREEVARREC through the engine-call table) and the keys put
// back when that fails; flushed as asked. Returns the ISAM error, 0 on
// success.
int16_t delete_found(FCB* f, int16_t datno, uint32_t high, uint32_t low,
                     int16_t (*free_record)(int16_t, uint32_t));

}  // namespace records

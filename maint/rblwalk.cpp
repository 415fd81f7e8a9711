// The index rebuild's walk over the active records of a data file and its
// record read.
//
// Invariants:
// - The walk never visits more units than the file can hold (its size, a
//   superfile member's host's, over the smallest unit): a chain that loops
//   ends with 512.
// - A read that ends early on a deleted or resource slot ends the walk
//   without an error: such a slot holds no record, and the file ends there.
#include "maint/rblwalk.h"

#include <algorithm>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/reads.h"
#include "maint/rebuild.h"

namespace rbl {

namespace {

constexpr uint16_t kBadUnitErr = 123;
constexpr uint16_t kNoMemoryErr = 82;
constexpr uint16_t kLoopErr = 512;
constexpr uint16_t kScanEnd = 30;        // kvchkrecpos: beyond the logical end
constexpr uint32_t kMarkBytes = 6;       // a mark and the distance it carries
constexpr int16_t kShortRead = 36;       // the read ended at the end of the file
constexpr int16_t kNoBlock = 160;        // no memory-file record there

}  // namespace

FilterAside::FilterAside(FCB* data) : f_(data->pt_host != nullptr ? data->pt_host : data)
{
    filter_ = f_->filter;
    f_->filter = nullptr;
}

FilterAside::~FilterAside()
{
    f_->filter = filter_;
}

RecordWalk::RecordWalk(FCB* data) : f_(data)
{
    variable_ = hdr_filetype(f_) == 2;
    memfile_ = fcb_is_memfile(fcb_physical(f_));
    member_ = hdr_superrole(f_) == 2;
    reclen_ = hget16(f_, hdroff::kRecLen);
    if (memfile_) {
        pos_ = mem_next(~uint64_t{0});
    } else if (member_) {
        // a superfile member's records, of either length, are chained from
        // its header through its host, newest first
        pos_ = hget64(f_, hdroff::kMemberCounter);
    } else if (variable_) {
        // a plain file's first unit lies at its first node position, past
        // the header area (which may be larger than a node)
        pos_ = f_->nodesize == 0 ? kvfstrecpos(f_) : kvfirstnode(f_);
    } else {
        pos_ = kvfstrecpos(f_);
    }
    // the smallest unit: a record slot, a unit header, a member's unit; a
    // member's units lie anywhere in its host, whose size bounds them
    FCB* const room = member_ && f_->host != nullptr ? f_->host : fcb_physical(f_);
    const uint64_t size = hget64(room, hdroff::kPhyrec) + 1;
    uint64_t unit = variable_ || member_ ? kvvarhdrsize(f_) : reclen_;
    if (unit == 0) unit = 1;
    most_ = memfile_ ? ~uint64_t{0} : size / unit + 2;
}

uint16_t RecordWalk::next(uint64_t* at)
{
    for (;;) {
        if (pos_ == 0) return 1;
        if (++visits_ > most_) return kLoopErr;
        const auto high = static_cast<uint32_t>(pos_ >> 32);
        const auto low = static_cast<uint32_t>(pos_);
        if (!memfile_) {
            const int16_t rc = kvchkrecpos(f_, high, low);
            if (rc == kScanEnd) return 1;
            if (rc != 0) return static_cast<uint16_t>(rc);
        }
        bool active = true;
        uint64_t after = 0;
        const uint16_t rc = variable_ ? unit(high, low, &active, &after) : slot(high, low, &active, &after);
        if (rc != 0) return rc;
        const uint64_t here = pos_;
        if (after != 0 && after <= here && !member_ && !memfile_) return kBadUnitErr;
        pos_ = after;
        if (active) {
            *at = here;
            return 0;
        }
    }
}

uint64_t RecordWalk::mem_next(uint64_t pos)
{
    uint32_t high = static_cast<uint32_t>(pos >> 32);
    const uint32_t low = kvmemnext(f_, &high, static_cast<uint32_t>(pos));
    return pos64(high, low);
}

uint64_t RecordWalk::adjacent(uint32_t high, uint32_t low, const VarRecHeader* h)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t next = kvadjrecpos(f_, high, low, h, 1);
    const uint64_t out = pos64(inst.high_word, next);
    inst.high_word = 0;
    return out;
}

uint16_t RecordWalk::unit(uint32_t high, uint32_t low, bool* active, uint64_t* after)
{
    VarRecHeader h{};
    const int16_t rc = kvvhdrread(f_, high, low, &h);
    if (rc != 0) return static_cast<uint16_t>(rc);
    switch (h.mark) {
    case VR_ACTIVE_MARK: *active = true; break;
    case VR_FREE_MARK:
    case VR_NODE_MARK:
    case VR_MBRFREE_MARK:
    case VR_RESOURCE_MARK:
        if (!member_ && h.space_length < kvvarhdrsize(f_)) return kBadUnitErr;
        *active = false;
        break;
    default: return kBadUnitErr;
    }
    *after = adjacent(high, low, &h);
    return 0;
}

uint16_t RecordWalk::slot(uint32_t high, uint32_t low, bool* active, uint64_t* after)
{
    if (memfile_) {
        *active = true;
        *after = mem_next(pos_);
        return 0;
    }
    const uint32_t n = reclen_ < kMarkBytes ? (reclen_ == 0 ? 1 : reclen_) : kMarkBytes;
    uint8_t mark[kMarkBytes] = {};
    const uint64_t at = pos_ + (member_ ? kvvarhdrsize(f_) : 0);
    uint32_t done = 0;
    const int16_t rc = ikvio81x(0, f_, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), mark,
                                static_cast<int32_t>(n), &done, 0);
    if (rc != 0) {
        // the file ends inside a deleted or resource slot: no record is
        // lost there, and none lies beyond it
        const bool deleted = done >= 1 && mark[0] == kDelStackMark;
        const bool resource = done >= 2 && mark[0] == 0xFE && mark[1] == 0xFE;
        if ((rc != kShortRead && rc != kNoBlock) || !(deleted || resource)) return static_cast<uint16_t>(rc);
        *active = false;
        *after = 0;
        return 0;
    }
    const bool resource = n >= 2 && mark[0] == 0xFE && mark[1] == 0xFE;
    *active = mark[0] != kDelStackMark && !resource;
    if (member_) {
        *after = adjacent(high, low, nullptr);
    } else if (resource && n == kMarkBytes) {
        const uint32_t step = rd32(mark + 2);
        if (step < reclen_ || reclen_ == 0) return kBadUnitErr;
        *after = pos_ + step;
    } else {
        *after = pos_ + (reclen_ != 0 ? reclen_ : 1);
    }
    return 0;
}

uint16_t read_record(int16_t datno, FCB* data, uint64_t pos, uint8_t** image, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const auto high = static_cast<uint32_t>(pos >> 32);
    const auto low = static_cast<uint32_t>(pos);
    if (hdr_filetype(data) != 2) {
        *length = hget16(data, hdroff::kRecLen);
        *image = rblbuf(std::max<uint32_t>(*length, 1));
        if (*image == nullptr) return kNoMemoryErr;
        inst.high_word = high;
        return static_cast<uint16_t>(READREC(datno, low, *image));
    }
    inst.high_word = high;
    const uint32_t n = VARRECLEN(datno, low);
    if (n == 0) return inst.uerr_cod != 0 ? inst.uerr_cod : kBadUnitErr;
    *image = rblbuf(n);
    if (*image == nullptr) return kNoMemoryErr;
    inst.high_word = high;
    const int16_t rc = kvvarread(datno, low, *image, n, 1, length);
    return static_cast<uint16_t>(rc);
}

}  // namespace rbl

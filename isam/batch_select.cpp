// Selecting the records of a retrieval batch: the first entry of each
// kind, the walk to the following ones, packing each into the caller's
// buffer, and the counters and codes the call ends with.
//
// Invariants kept here: every record counted as selected and not dropped
// has a kept entry, in selection order; the first kept record not placed
// is the resume entry; a key or physical scan stops at the first record
// that does not fit and keeps a copy of its key or position to continue
// from (resume_key), which the continuing call takes over and frees.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/offset.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/batch.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/range.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kNoRecord = 101;
constexpr uint16_t kOffBoundary = 767;
constexpr uint16_t kCallerKeyForm = 0x1;   // user_profile: keys come in key form
constexpr uint32_t kMaxKey = 1024;

uint64_t pos64(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

// Records the packing drops without failing the batch.
bool record_level(int32_t code)
{
    return code == 739 || code == 160 || code == 153 || code == 149;
}

// The walk over the entries of one kind. next() moves to the following
// entry: 0 with (high, low) and, for index kinds, the found key; 101 when
// there is none; or an error.
class Walk {
public:
    Walk(BatchState& b, uint32_t operation) : b_(b), inst_(kvCur()), op_(operation) {}
    int16_t first();
    int16_t next();

    uint32_t high = 0;
    uint32_t low = 0;
    uint8_t key[kMaxKey] = {};
    bool keyed = false;   // key holds the found key

private:
    int16_t first_by_key();
    int16_t first_physical();
    int16_t listed_key(uint32_t from);
    int16_t range_step(int32_t mode);
    int16_t found(uint32_t found_low);
    int16_t physical_at(uint64_t pos);

    BatchState& b_;
    EngineInstanceState& inst_;
    uint32_t op_;
    uint32_t key_length_ = 0;
    uint32_t prefix_ = 0;          // kind none: the significant bytes
    uint8_t prefix_key_[kMaxKey] = {};
    uint32_t count_ = 0;           // list kinds: entries in the request
    uint32_t index_ = 0;           // the list entry found last
    bool partitioned_ = false;     // the index belongs to a partitioned host
    FCB* data_ = nullptr;
};

// A key search's result: 0 and the position, 101 none, or the error.
int16_t Walk::found(uint32_t found_low)
{
    high = inst_.high_word;
    inst_.high_word = 0;
    low = found_low;
    if (high == 0 && low == 0) return inst_.uerr_cod != 0 ? static_cast<int16_t>(inst_.uerr_cod) : kNoRecord;
    keyed = true;
    if (b_.kind == 0 && std::memcmp(key, prefix_key_, prefix_) != 0) return kNoRecord;
    return 0;
}

int16_t Walk::first_by_key()
{
    uint8_t* target = nullptr;
    uint32_t length_at = 0;
    if (b_.extended != 0) {
        target = static_cast<uint8_t*>(kvbatchpointer(b_.request, batchreq::kExtKeyPtr));
        length_at = batchreq::kExtKeyLength;
    } else {
        target = b_.request + batchreq::kKey;
        length_at = batchreq::kKeyLength;
    }
    if (target == nullptr) return BATM_ERR;
    uint16_t given;
    std::memcpy(&given, b_.request + length_at, 2);
    const bool down = b_.kind == BATCH_BY_KEY_DOWN;
    if (op_ == BATCH_NEXT) {
        if (b_.resume_key == nullptr) return BATE_ERR;
        std::memcpy(target, b_.resume_key, key_length_);
        kvFreeAndNull(&b_.resume_key);
        given = static_cast<uint16_t>(key_length_);
        std::memcpy(b_.request + length_at, &given, 2);
    } else {
        const uint32_t sig = std::min<uint32_t>(given, key_length_);
        const uint8_t pad = down ? 0xFF : 0x00;
        if ((inst_.user_profile & kCallerKeyForm) == 0) {
            // the bytes behind the given ones are the caller's room: the
            // transform sees zeros there, the search the pad
            std::memset(target + sig, 0, key_length_ - sig);
            if ((down ? kvtargetkeymax(b_.file, target) : kvtargetkey(b_.file, target)) == nullptr)
                return static_cast<int16_t>(inst_.isamerr_cod != 0 ? inst_.isamerr_cod : inst_.uerr_cod);
        }
        if (sig < key_length_) std::memset(target + sig, pad, key_length_ - sig);
        prefix_ = sig;
        std::memcpy(prefix_key_, target, sig);
    }
    inst_.uerr_cod = 0;
    uint32_t at = down ? LESEQKEY(b_.file, target, key) : GRTEQKEY(b_.file, target, key);
    if (op_ == BATCH_NEXT && partitioned_ && (at != 0 || inst_.high_word != 0)) {
        // an equal key in a member before the one the scan stopped in (after
        // it, going down) was handed back already: search again strictly
        // beyond the key, with the member before the saved one (after it)
        // as the search member, so that the saved member's equal key counts
        FCB* host = kvgetfcb(currec::data_file_of_index(b_.file));
        const auto saved = static_cast<int32_t>(b_.member);
        if (host != nullptr && (down ? host->pt_srchmbr > saved : host->pt_srchmbr < saved)) {
            host->pt_srchmbr = down ? saved + 1 : saved - 1;
            inst_.high_word = 0;
            at = down ? LESKEY(b_.file, target, key) : GRTKEY(b_.file, target, key);
        }
    }
    return found(at);
}

// The listed keys from entry `from` on: the first that exists. On an index
// with duplicates a key whose position part is zero stands for its value:
// the first record of that value is found, as an equal read finds it.
int16_t Walk::listed_key(uint32_t from)
{
    FCB* idx = kvgetfcb(b_.file);
    // the key's position part is the member's on a partitioned host, as
    // wide as the file's positions, not the batch's 8-byte ones
    const FCB* data = kvgetfcb(currec::data_file_of_index(b_.file));
    const uint32_t suffix = idx->dupflag == 0 ? 0 : (data != nullptr && hdr_is_huge(data) ? 8 : 4);
    for (index_ = from; index_ < count_; ++index_) {
        uint8_t* target = b_.request + batchreq::kList + index_ * key_length_;
        if ((inst_.user_profile & kCallerKeyForm) == 0 && kvtargetkey(b_.file, target) == nullptr)
            return static_cast<int16_t>(inst_.isamerr_cod != 0 ? inst_.isamerr_cod : inst_.uerr_cod);
        inst_.uerr_cod = 0;
        const bool by_value = suffix != 0 && suffix <= key_length_ &&
                              std::all_of(target + key_length_ - suffix, target + key_length_,
                                          [](uint8_t c) { return c == 0; });
        uint32_t at;
        if (by_value) {
            at = GRTEQKEY(b_.file, target, key);
            if ((at != 0 || inst_.high_word != 0) && std::memcmp(key, target, key_length_ - suffix) != 0) {
                inst_.high_word = 0;
                at = 0;
            }
        } else {
            std::memcpy(key, target, key_length_);
            at = EQLKEY(b_.file, key);
        }
        const int16_t rc = found(at);
        if (rc != kNoRecord) return rc;
    }
    return kNoRecord;
}

int16_t Walk::range_step(int32_t mode)
{
    OffsetPair at{};
    const int16_t rc = kvrangestep(b_.file, mode | kRangePositionOnly, &at, nullptr);
    if (rc != 0) return rc;
    high = at.high;
    low = at.low;
    if (high == 0 && low == 0) return kNoRecord;
    // the key of the record the range accepted
    const auto* r = static_cast<IndexRange*>(kvgetfcb(b_.file)->range_list);
    std::memcpy(key, kvrangeimage(const_cast<IndexRange*>(r), kRangeAccepted), key_length_);
    keyed = true;
    return 0;
}

int16_t Walk::physical_at(uint64_t pos)
{
    uint32_t length = 0;
    uint64_t last = 0;
    const int16_t rc = kvbatchScan(data_, &pos, &length, &last);
    if (rc == kNoRecord && b_.resume_key == nullptr) {
        b_.stop_high = static_cast<uint32_t>(last >> 32);
        b_.stop_low = static_cast<uint32_t>(last);
    }
    if (rc != 0) return rc;
    high = static_cast<uint32_t>(pos >> 32);
    low = static_cast<uint32_t>(pos);
    return 0;
}

int16_t Walk::first_physical()
{
    data_ = kvgetfcb(b_.file);
    if (data_ == nullptr) return static_cast<int16_t>(inst_.uerr_cod);
    uint64_t pos = 0;
    if (op_ == BATCH_NEXT) {
        if (b_.resume_key == nullptr) return BATE_ERR;
        uint32_t h;
        uint32_t l;
        std::memcpy(&h, b_.resume_key, 4);
        std::memcpy(&l, b_.resume_key + 4, 4);
        kvFreeAndNull(&b_.resume_key);
        pos = pos64(h, l);
    } else {
        const uint32_t at = b_.extended != 0 ? batchreq::kExtPosition : batchreq::kPositionHigh;
        pos = pos64(kvbatchword(b_.request, at), kvbatchword(b_.request, at + 4));
        if (pos == 0) {
            pos = kvbatchFirstPosition(data_);
        } else if (hdr_filetype(data_) != 2 && hdr_superrole(data_) == 0) {
            const uint32_t reclen = hget16(data_, hdroff::kRecLen);
            if (reclen != 0 && pos % reclen != 0) {
                b_.stop_high = static_cast<uint32_t>(pos >> 32);
                b_.stop_low = static_cast<uint32_t>(pos);
                return kOffBoundary;
            }
        }
    }
    return physical_at(pos);
}

int16_t Walk::first()
{
    FCB* f = kvgetfcb(b_.file);
    if (f == nullptr) return static_cast<int16_t>(inst_.uerr_cod);
    if (currec::is_index(f)) {
        key_length_ = std::min(currec::key_length(f), kMaxKey);
        const FCB* data = kvgetfcb(currec::data_file_of_index(b_.file));
        partitioned_ = data != nullptr && currec::is_partition_host(data);
    }
    switch (b_.kind) {
    case BATCH_BY_POSITIONS:
        count_ = kvbatchword(b_.request, 0);
        index_ = 0;
        if (count_ == 0) return kNoRecord;
        index_ = static_cast<uint32_t>(-1);
        return next();
    case BATCH_BY_KEYS:
        count_ = kvbatchword(b_.request, 0);
        return listed_key(0);
    case BATCH_BY_PHYSICAL: return first_physical();
    case BATCH_BY_RANGE: return range_step((b_.state & kBatchStateReverse) != 0 ? kRangeLast : kRangeFirst);
    default: return first_by_key();
    }
}

int16_t Walk::next()
{
    keyed = false;
    switch (b_.kind) {
    case BATCH_BY_POSITIONS: {
        if (++index_ >= count_) return kNoRecord;
        const uint32_t width = b_.position_width == 8 ? 8 : 4;
        const uint32_t at = batchreq::kList + index_ * width;
        high = width == 8 ? kvbatchword(b_.request, at) : 0;
        low = kvbatchword(b_.request, at + width - 4);
        // a position of 0 ends the list
        return high == 0 && low == 0 ? kNoRecord : 0;
    }
    case BATCH_BY_KEYS: return listed_key(index_ + 1);
    case BATCH_BY_PHYSICAL: {
        const uint32_t at = kvadjrecpos(data_, high, low, nullptr, 1);
        const uint64_t pos = pos64(inst_.high_word, at);
        inst_.high_word = 0;
        if (pos != 0 && pos <= pos64(high, low) && hdr_superrole(data_) != 2) return 123;
        return physical_at(pos);
    }
    case BATCH_BY_RANGE: return range_step((b_.state & kBatchStateReverse) != 0 ? kRangePrev : kRangeNext);
    default: {
        const bool down = b_.kind == BATCH_BY_KEY_DOWN;
        inst_.uerr_cod = 0;
        if (partitioned_) {
            // a host's keys lie in its members: the next one is searched
            // from the key found last
            uint8_t from[kMaxKey];
            std::memcpy(from, key, key_length_);
            return found(down ? LESKEY(b_.file, from, key) : GRTKEY(b_.file, from, key));
        }
        return found(down ? PRVKEY(b_.file, key) : NXTKEY(b_.file, key));
    }
    }
}

bool is_scan(uint32_t kind)
{
    return kind == BATCH_BY_KEY_UP || kind == BATCH_BY_KEY_DOWN || kind == BATCH_BY_PHYSICAL;
}

// Counts a selected record, packs it and files its kept entry: 0, or the
// error that ends the retrieval.
int16_t take(Walk& w)
{
    BatchState& b = kvCur().batch;
    ++b.selected;
    ++b.kept;
    ++b.pending;
    bool first_not_returned = false;
    const uint8_t* key = w.keyed ? w.key : nullptr;
    const bool resuming = b.resume_key != nullptr;
    const int32_t rc = kvbatchPack(w.high, w.low, key, &first_not_returned);
    if (!resuming && b.resume_key != nullptr && key != nullptr) {
        // a key scan of a partitioned host continues from the member of the
        // record it stopped at
        FCB* data = kvgetfcb(kvbatchDataFile());
        if (data != nullptr && currec::is_partition_host(data)) {
            uint32_t high = w.high;
            b.member = kvpartofpos(data, &high);
        }
    }
    if (rc < 0 && !record_level(-rc)) return static_cast<int16_t>(-rc);
    if (rc <= 0) {
        --b.selected;
        --b.kept;
        --b.pending;
        return 0;
    }
    // after the first keyed entry every entry carries its key
    const bool with_key = rc == 2 || (b.first_keyed != nullptr && key != nullptr);
    const uint32_t k = with_key ? currec::key_length(kvgetfcb(b.file)) : 0;
    if (kvbatchKeep(w.high, w.low, with_key ? key : nullptr, k) != 0) {
        kvbatchRelease(true);
        return 424;
    }
    if (first_not_returned) b.resume = b.kept_tail;
    return 0;
}

void write_counters(BatchState& b)
{
    const bool ext = b.extended != 0;
    kvbatchsetword(b.request, ext ? batchreq::kExtCount : batchreq::kSelected, b.selected);
    kvbatchsetword(b.request, ext ? batchreq::kExtKept : batchreq::kKept, b.kept);
    kvbatchsetword(b.request, ext ? batchreq::kExtPlaced : batchreq::kPlaced, b.kept - b.pending);
    if (b.kind == BATCH_BY_PHYSICAL) {
        const uint32_t at = ext ? batchreq::kExtPosition : batchreq::kPositionHigh;
        kvbatchsetword(b.request, at, b.stop_high);
        kvbatchsetword(b.request, at + 4, b.stop_low);
    }
}

}  // namespace

int16_t kvbatchSelectRecords(uint32_t operation)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    b.state = (b.state | kBatchStateNonePlaced) & ~kBatchStateFirstMissed;
    // A continued scan selects the record it stopped at again: its kept
    // entry from the call before (the last one) goes, so that the kept list
    // holds each record once.
    if (operation == BATCH_NEXT && b.resume_key != nullptr) kvbatchDropLast(true);
    Walk w(b, operation);
    int16_t rc = w.first();
    if (rc == kOffBoundary) {
        write_counters(b);
        return rc;
    }
    while (rc == 0) {
        rc = take(w);
        if (rc != 0) return rc;
        // a scan whose buffer is full continues later, from this record
        if (is_scan(b.kind) && b.resume_key != nullptr) break;
        rc = w.next();
    }
    if (rc != kNoRecord && rc != 0) return rc;
    write_counters(b);
    if (b.selected == 0) return kNoRecord;
    if (b.kept == b.pending && (b.state & kBatchStateFirstMissed) != 0) {
        if ((b.state & kBatchStateReturnSize) != 0)
            kvbatchsetword(b.request, b.extended != 0 ? batchreq::kExtKept : batchreq::kKept, b.needed);
        return BATZ_ERR;
    }
    // a delete's records go once selected (kvbatchRetrieve)
    if (b.operation == BATCH_DELETE) return 0;
    if ((b.state & kBatchStateAutoFree) != 0) {
        const bool done = is_scan(b.kind) ? b.resume_key == nullptr : b.pending == 0;
        if (done && (is_scan(b.kind) || b.kind == 0 || b.kind == BATCH_BY_RANGE)) kvbatchRelease(true);
    }
    return 0;
}

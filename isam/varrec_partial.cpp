// Rewriting only the leading bytes of the current record, of a
// fixed-length or a variable-length file: the bytes are written in place
// and only the keys with segments in them move. A record whose stored form
// is not its image (layout versions, compression) is rewritten whole, from
// its image with the bytes laid over it. The whole new record is built too
// when an index is conditional: its condition may name any field.
//
// Invariant: a partial rewrite that fails leaves the stored record and
// every index as they were; a count beyond the record changes nothing.
#include <algorithm>
#include <cstring>
#include <memory>

#include "base/alloc.h"
#include "crypto/cmprec.h"
#include "files/dar.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/part_route.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "isam/upkeep.h"
#include "isam/varrec_common.h"

namespace {

constexpr uint16_t kNoMemory = 82;
constexpr uint16_t kNoBlockMemory = 10;
constexpr uint16_t kAllIndexes = 0xFFFF;

struct BlockFree {
    void operator()(uint8_t* p) const { kvFree(p); }
};
using Block = std::unique_ptr<uint8_t, BlockFree>;

int16_t fail(uint16_t code, int16_t datno)
{
    return static_cast<int16_t>(kvisamerr(code, datno));
}

// The bytes before a fixed-length record's image: a superfile member's
// unit header.
uint32_t fixed_prefix(const FCB* f)
{
    return hdr_superrole(f) != 0 ? kvvarhdrsize(f) : 0;
}

// The partial rewrite proper of a record stored as its image.
int16_t partial_in_place(int16_t datno, FCB* f, const uint8_t* bytes, uint32_t count, uint32_t high, uint32_t low,
                         uint32_t stored_length, uint32_t prefix)
{
    EngineInstanceState& inst = kvCur();
    records::OpBits bits(kOpRewrite | kOpRecordUpdate);
    if (const int16_t rc = kvchkwrite(datno, f); rc != 0) return fail(static_cast<uint16_t>(rc), datno);
    bool whole = false;
    inst.isamerr_cod = 0;
    if (kvVerifyIdentityValue(f, bytes, count) != 0) {
        if (inst.isamerr_cod != 922) return static_cast<int16_t>(inst.isamerr_cod);
        whole = true;   // no value assigned yet: the whole image decides
    }
    kvctxstalekeys(f, datno);
    // a conditional index judges its condition on the whole new record
    const bool conditional = kvisamcondindexes(datno);
    Block block;
    if (whole || conditional || (f->isam_flagword & kIsamKeysStale) != 0) {
        block.reset(kvpartialimage(f, datno, 2, 0, stored_length, stored_length, count, high, low, prefix, bytes));
        if (block == nullptr) return fail(inst.uerr_cod, datno);
        inst.isamerr_cod = 0;
        if (whole && kvVerifyIdentityValue(f, block.get() + stored_length, stored_length) != 0)
            return static_cast<int16_t>(inst.isamerr_cod);
    }
    auto* part = const_cast<uint8_t*>(bytes);
    uint8_t* image = conditional ? block.get() + stored_length : nullptr;
    const int16_t walked = kvisampartkeyswhole(datno, part, count, image, stored_length, high, low, high, low);
    if (walked > 0) return walked;
    if (const int16_t rc = kvwrtrecat(0, low, high, count, prefix, bytes, f); rc != 0) {
        kvisamerr(static_cast<uint16_t>(rc), datno);
        kvisamundo(kUndoPartial, datno, -walked, high, low, high, low);
        return static_cast<int16_t>(inst.isamerr_cod);
    }
    f->isam_savedpos = f->isam_curpos;
    f->isam_savedmember = f->isam_member;
    f->isam_savedflags &= ~static_cast<uint32_t>(kIsamKeysStale);
    if (IsamCurrentPos(static_cast<uint32_t>(datno), kCurSwap) != 0) f->isam_flagword |= kIsamKeysStale;
    kvisamerr(0, datno);
    return records::finish_update(f, datno, high, low, records::kReleaseAfterRewrite);
}

}  // namespace

uint8_t* kvpartialimage(FCB* data, int16_t datno, int32_t mode, uint32_t length_word, uint32_t stored_length,
                        uint32_t image_length, uint32_t count, uint32_t pos_high, uint32_t pos_low,
                        uint32_t header_size, const uint8_t* bytes)
{
    EngineInstanceState& inst = kvCur();
    const uint64_t size = uint64_t{stored_length} + (mode == 2 ? image_length : 0);
    if (size == 0 || size > INT32_MAX) {
        inst.uerr_cod = kNoBlockMemory;
        return nullptr;
    }
    Block block(static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size))));
    if (block == nullptr) {
        inst.uerr_cod = kNoBlockMemory;
        return nullptr;
    }
    uint8_t* stored = block.get();
    const uint64_t at = ((static_cast<uint64_t>(pos_high) << 32) | pos_low) + header_size;
    if (const int16_t rc = ikvio81x(0, data, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), stored,
                                    static_cast<int32_t>(stored_length), nullptr, 0);
        rc != 0) {
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return nullptr;
    }
    // the old image: the stored bytes, or in mode 2 the full image after them
    uint8_t* old_image = stored;
    uint32_t old_length = stored_length;
    if (mode == 2) {
        uint8_t* full = stored + stored_length;
        const uint32_t words = hdr_filetype(data) == 2 ? varrec::extra_bytes(data) : 0;
        if (words > stored_length) {
            inst.uerr_cod = 749;
            return nullptr;
        }
        if (varrec::has_length_word(data) && hdr_filetype(data) == 2 && length_word != 0) {
            if (kvExpandRecord(data, stored + words, stored_length - words, length_word, full, image_length) != 0)
                return nullptr;
        } else {
            std::memcpy(full, stored + words, std::min(stored_length - words, image_length));
        }
        old_image = full;
        old_length = image_length;
    }
    if ((data->isam_flagword & kIsamKeysStale) != 0) {
        inst.high_word = pos_high;
        if (kvsetcurrentx(static_cast<uint16_t>(datno), pos_low, old_image, old_length, kAllIndexes, -1) != 0) {
            inst.uerr_cod = records::kStaleKeysErr;
            return nullptr;
        }
    }
    if (mode == 2) std::memcpy(old_image, bytes, std::min(count, image_length));
    inst.uerr_cod = 0;
    return block.release();
}

int16_t kvRewritePartial(int16_t datno, void* bytes, uint32_t count)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return fail(inst.uerr_cod, datno);
    if (bytes == nullptr) return fail(records::kNullImageErr, datno);
    if (currec::is_index(f)) return fail(records::kFileKindErr, datno);
    if (currec::is_partition_host(f)) return partroute::rewrite_partial(datno, f, static_cast<uint8_t*>(bytes), count);
    auto* lead = static_cast<uint8_t*>(bytes);
    const bool fixed = hdr_filetype(f) == 0;
    if (fixed && count > 0 && records::bad_lead(lead, count)) return fail(records::kLeadBytesErr, datno);
    const uint32_t low = fixed ? kvcurrecpos(datno) : kvcurvarpos(datno);
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) return static_cast<int16_t>(inst.isamerr_cod);

    if (fixed) {
        if (kvrecmark(f, high, low) != 0) return fail(varrec::kDeletedRecord, datno);
        const uint32_t length = records::record_length(f);
        if (count > length) return fail(varrec::kCountTooLong, datno);
        return partial_in_place(datno, f, lead, count, high, low, length, fixed_prefix(f));
    }

    VarRecHeader h{};
    uint32_t usable = 0;
    int32_t compressed = 0;
    if (kvvarlen(f, datno, high, low, &h, &usable, &compressed, nullptr, 1) != 0) {
        if (h.mark != VR_ACTIVE_MARK) return fail(varrec::kNotActive, datno);
        return fail(inst.uerr_cod, datno);
    }
    if (count > usable) return fail(varrec::kCountTooLong, datno);
    if (varrec::has_versions(f)) {
        // the record in the current layout, the bytes over it, written whole
        Block block(static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(std::max<uint32_t>(usable, 1)))));
        if (block == nullptr) return fail(kNoMemory, datno);
        if (const int16_t rc = kvRereadVarRecord(datno, block.get(), usable); rc != 0) return rc;
        std::memcpy(block.get(), lead, count);
        return kvRewriteVarRecord(datno, block.get(), usable);
    }
    if (varrec::has_length_word(f)) {
        Block block(kvpartialimage(f, datno, 2, compressed != 0 ? usable : 0, h.record_length, usable, count, high,
                                   low, kvvarhdrsize(f), lead));
        if (block == nullptr) return fail(inst.uerr_cod, datno);
        return kvRewriteVarRecord(datno, block.get() + h.record_length, usable);
    }
    return partial_in_place(datno, f, lead, count, high, low, h.record_length, kvvarhdrsize(f));
}

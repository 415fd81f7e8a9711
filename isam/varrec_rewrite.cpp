// Rewriting the current variable-length record, its changed keys moved.
// The new stored record goes where it fits: its own unit when large
// enough, else the unit grown at the file's end when it is the last one,
// else joined with a free unit that follows it, else new space (the
// record moves, its old unit is freed once it is in place).
//
// Invariants: a rewrite that fails leaves the stored record and every index
// as they were; a join never leaves the free unit both listed in the space
// index and inside the record: its entry goes first, the record's header
// second, and the entry is listed again when that header write fails; a
// moved record leaves no active unit behind it: its old unit is freed, or
// at least marked free, or else the file is marked for rebuild and the
// rewrite, its record and keys in their new place, answers the error.
#include <algorithm>
#include <cstdio>

#include "base/status_log.h"
#include "files/dar.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/varrec.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/part_route.h"
#include "isam/records.h"
#include "isam/upkeep.h"
#include "isam/varrec_common.h"

namespace {

constexpr uint32_t kMinGrowth = 64;   // a record grown at the end takes at least this much more

uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

void set_logical_end(FCB* f, uint64_t end)
{
    if (hdr_is_huge(f)) {
        hset64(f, hdroff::kNumrec, end);
    } else {
        hset32(f, hdroff::kNumrec, static_cast<uint32_t>(end));
    }
}

// Grows the last unit of the file (at pos, header h) to hold `needed`
// bytes, by at least 64: the logical end moves on past it (the file
// extended when it must), the header written. 0, or the error with the end
// as it was.
int16_t grow_at_end(FCB* f, uint64_t pos, VarRecHeader* h, uint32_t needed)
{
    EngineInstanceState& inst = kvCur();
    const uint64_t wanted = std::max<uint64_t>(needed, uint64_t{h->space_length} + kMinGrowth);
    if (wanted > 0xFFFFFFFFu) return 140;
    const auto growth = static_cast<uint32_t>(wanted - h->space_length);
    const uint64_t old_end = hdr_logical_end(f);
    int16_t err = kvmarkupd(f);
    if (err != 0) return err;
    // the space after the unit: within the physical end the logical end
    // only moves, past it the file grows
    const uint32_t low = kvextend(f, growth, 0, 0);
    const uint64_t at = pos64(inst.high_word, low);
    inst.high_word = 0;
    if (at == 0) return inst.uerr_cod != 0 ? static_cast<int16_t>(inst.uerr_cod) : int16_t{39};
    if (at != pos + h->space_length) {
        set_logical_end(f, old_end);
        return 123;
    }
    const VarRecHeader was = *h;
    h->space_length = static_cast<uint32_t>(wanted);
    err = kvvhdrwrite(f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), h);
    if (err == 0 && (hdr_filemode(f) & records::kOpenFlushEachUpdate)) err = kvwritehdr(f);
    if (err != 0) {
        *h = was;
        kvvhdrwrite(f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), h);
        set_logical_end(f, old_end);
        return err;
    }
    return 0;
}

// The free unit that follows the record, when it is listed and both
// together hold `needed` bytes: joined into the record's unit. 1 joined,
// 0 not possible, -146 the join failed (header and free unit as they were).
int32_t join_next(FCB* f, uint64_t pos, VarRecHeader* h, uint32_t needed)
{
    EngineInstanceState& inst = kvCur();
    const uint64_t next = pos + h->space_length;
    if (next > hdr_logical_end(f)) return 0;
    VarRecHeader n;
    if (kvvhdrread(f, static_cast<uint32_t>(next >> 32), static_cast<uint32_t>(next), &n) != 0) {
        inst.uerr_cod = 0;
        return 0;
    }
    if (n.mark != VR_FREE_MARK || uint64_t{h->space_length} + n.space_length < needed ||
        uint64_t{h->space_length} + n.space_length > 0xFFFFFFFFu)
        return 0;
    FCB* owner = kvspcowner(f);
    uint8_t key[kSpaceKeyBytesHuge];
    kvspckey(f, n.member_id, n.space_length, static_cast<uint32_t>(next >> 32), static_cast<uint32_t>(next), key);
    inst.high_word = 0;
    if (kvspclisted(owner, key) != 1) {
        inst.uerr_cod = 0;
        return 0;
    }
    // the entry first: a unit inside the record must never stay listed
    inst.high_word = static_cast<uint32_t>(next >> 32);
    const int16_t removed = g_kvEngineCalls.kvdelspckey(static_cast<uint16_t>(owner->filno), key,
                                                        static_cast<uint32_t>(next), kDelNoCheck);
    inst.high_word = 0;
    if (removed != 0 && removed != 4) {
        // a removal that failed half way may have taken the entry
        kvspcsetlisted(owner, key, next, true, false);
        return -static_cast<int32_t>(varrec::kJoinFailed);
    }
    const VarRecHeader was = *h;
    h->space_length += n.space_length;
    if (kvvhdrwrite(f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), h) != 0) {
        *h = was;
        kvvhdrwrite(f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), h);
        if (kvspcsetlisted(owner, key, next, true, false) != 0)
            kvspclost(f, "A free space unit could not be listed again after a failed join: the file needs a rebuild ...",
                      varrec::kJoinFailed);
        return -static_cast<int32_t>(varrec::kJoinFailed);
    }
    inst.uerr_cod = 0;
    return 1;
}

// The old unit of a moved record freed. The record and its keys already
// stand in their new place, so the rewrite stands; but no active unit may
// stay behind without its keys (physical reads, counts and a rebuild would
// serve it). When the free fails, the unit is marked free by a header
// write of its own (unlisted: its space is lost until a compaction or
// rebuild, which is logged); when even that fails, the file is marked for
// rebuild with the reason logged and the free's error is returned. 0 when
// no active unit stays behind.
uint16_t free_old_unit(FCB* f, int16_t datno, uint32_t high, uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = high;
    const int16_t freed = g_kvEngineCalls.FREEVARREC(datno, low);
    if (freed == 0) return 0;
    const auto code = static_cast<uint16_t>(freed);
    inst.high_word = 0;
    VarRecHeader h{};
    int16_t err = kvvhdrread(f, high, low, &h);
    if (err == 0 && h.mark == VR_ACTIVE_MARK) {
        h.mark = hdr_superrole(f) == 2 ? VR_MBRFREE_MARK : VR_FREE_MARK;
        h.record_length = 0;
        err = kvvhdrwrite(f, high, low, &h);
    }
    char message[320];
    if (err == 0) {
        std::snprintf(message, sizeof message,
                      "The old space of a moved record could not be freed, only marked free: %.200s", f->name);
        kvLogStatus(message, kLogOneAttempt - static_cast<int32_t>(code));
        inst.uerr_cod = 0;
        return 0;
    }
    std::snprintf(message, sizeof message,
                  "The old unit of a moved record could not be marked free: the file needs a rebuild ... %.200s",
                  f->name);
    kvspclost(f, message, static_cast<int16_t>(code));
    inst.uerr_cod = code;
    return code;
}

int16_t rewrite_plain(int16_t datno, FCB* f, uint8_t* image, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t low = kvcurvarpos(datno);
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) return static_cast<int16_t>(inst.isamerr_cod);
    if ((hdr_filemode(f) & varrec::kOpenReadOnly) != 0) return static_cast<int16_t>(kvisamerr(varrec::kReadOnly, datno));
    VarRecHeader h{};
    if (kvvarlen(f, datno, high, low, &h, nullptr, nullptr, nullptr, 0) != 0) {
        if (h.mark == VR_FREE_MARK || h.mark == VR_MBRFREE_MARK)
            return static_cast<int16_t>(kvisamerr(varrec::kDeletedRecord, datno));
        return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    }
    if ((f->isam_flagword & kIsamKeysStale) != 0) return static_cast<int16_t>(kvisamerr(records::kStaleKeysErr, datno));
    if (kvVerifyIdentityValue(f, image, length) != 0) return static_cast<int16_t>(inst.isamerr_cod);
    kvctxstalekeys(f, datno);

    inst.isamerr_cod = 0;
    records::OpBits bits(kOpRewrite | kOpRecordUpdate);
    varrec::StoredImage stored;
    if (const uint16_t rc = stored.build(f, image, length); rc != 0) return static_cast<int16_t>(kvisamerr(rc, datno));
    const uint64_t pos = pos64(high, low);
    const uint32_t needed = stored.length() + kvvarhdrsize(f);
    uint32_t new_high = high;
    uint32_t new_low = low;
    if (h.space_length < needed) {
        const bool last = pos + h.space_length == hdr_logical_end(f) + 1;
        int32_t joined = 0;
        if (last && !fcb_is_memfile(fcb_physical(f))) {
            if (const int16_t err = grow_at_end(f, pos, &h, needed); err != 0)
                return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(err), datno));
        } else if ((joined = join_next(f, pos, &h, needed)) < 0) {
            return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(-joined), datno));
        } else if (joined == 0) {
            inst.high_word = 0;
            new_low = g_kvEngineCalls.kvnewspace(f, datno, stored.length(), 0, kSpaceRecord, 0, 0);
            new_high = inst.high_word;
            if (new_low == 0 && new_high == 0) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
        }
    }
    const bool moved = new_low != low || new_high != high;

    const int16_t walked = kvisamrewritekeys(datno, image, new_high, new_low, high, low, length);
    if (walked > 0) return walked;
    inst.high_word = new_high;
    if (g_kvEngineCalls.WRITEVARREC(datno, new_low, stored.data(), stored.length()) != 0) {
        kvisamerr(inst.uerr_cod, datno);
        kvisamundo(kUndoRewrite, datno, -walked, new_high, new_low, high, low);
        return static_cast<int16_t>(inst.isamerr_cod);
    }
    // the new key images (saved copies) and the new position become the
    // current ones
    f->isam_savedpos = pos64(new_high, new_low);
    f->isam_savedmember = f->isam_member;
    f->isam_savedflags &= ~static_cast<uint32_t>(kIsamKeysStale);
    if (IsamCurrentPos(static_cast<uint32_t>(datno), kCurSwap) != 0) f->isam_flagword |= kIsamKeysStale;
    if (const uint16_t freed = moved ? free_old_unit(f, datno, high, low) : 0; freed != 0) {
        // the lock stays: the rewrite ends with an error standing
        records::flush_if_asked(f, datno);
        return static_cast<int16_t>(kvisamerr(freed, datno));
    }
    kvisamerr(0, datno);
    return records::finish_update(f, datno, new_high, new_low, records::kReleaseAfterRewrite);
}

}  // namespace

int16_t kvRewriteVarRecord(int16_t datno, void* image, uint32_t length)
{
    FCB* f = nullptr;
    if (const uint16_t rc = varrec::entry_checks(datno, image, length, &f); rc != 0)
        return static_cast<int16_t>(rc);
    if (currec::is_partition_host(f))
        return partroute::rewrite(datno, f, static_cast<uint8_t*>(image), length, partroute::kVariable);
    return rewrite_plain(datno, f, static_cast<uint8_t*>(image), length);
}

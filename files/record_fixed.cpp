// Fixed-length records: new positions from the delete stack or the file end,
// reading (through the record filter), writing and deleting, the active
// count.
//
// The delete stack is threaded through the deleted records, newest first:
// each begins (after the member prefix in a superfile member) with 0xFF and
// the previous top; the top lives in the header (offset 4, high word 132).
// A stack entry is trusted only where a record may lie (aligned, at or past
// the first record position, within the logical end) and only when it
// carries the 0xFF mark; anything else is an invalid stack, reset to empty
// with a warning, never handed out. An entry that cannot be read is no
// invalid stack: the call fails with the read's error and the stack stays
// as it was. A record is never pushed twice: a free of a record already
// marked looks for it on the stack first (32).
//
// A call that fails leaves the file as it found it: NEWREC puts back the
// stack top it took and the logical end it moved, FREEREC the record's
// first bytes and the top; both take the active count back.
#include <cstring>

#include "base/helpers_misc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/pagecache.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/partition.h"
#include "isam/reads.h"

namespace {

constexpr const char* kAllFfWarning =
    "WARNING: an all 0xff delete stack has been reset to zero for fixed length data file ...";
constexpr const char* kInvalidWarning =
    "WARNING: an invalid delete stack has been reset to zero for fixed length data file ...";

uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

int16_t fail(int16_t code)
{
    kvCur().uerr_cod = static_cast<uint16_t>(code);
    return code;
}

// Bytes in front of the record image inside its unit: the unit header of a
// variable-length file or a superfile member, none otherwise.
uint32_t record_prefix(const FCB* f)
{
    if (hdr_filetype(f) == 2 || hdr_superrole(f) != 0) return kvvarhdrsize(f);
    return 0;
}

bool records_carry_words(const FCB* f)
{
    return (xget32(f, xhdroff::kFileFeatures) & 0x8200u) != 0;
}

int16_t io(uint32_t mode, FCB* f, uint64_t at, void* buffer, uint32_t length)
{
    return ikvio81x(mode, f, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), buffer,
                    static_cast<int32_t>(length), nullptr, 0);
}

// The bytes a delete-stack entry will cover. A record taken at the end of
// the file and never written (its write failed, and the caller gives it
// back) lies past the bytes on disk: the read ends short without a system
// error, and there is nothing to keep, so the bytes count as zeros. Any
// other failed read is the caller's error.
int16_t read_saved(FCB* f, uint64_t at, uint8_t* saved, uint32_t n)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t sysio = inst.sysiocod;
    inst.sysiocod = 0;
    uint32_t done = 0;
    const int16_t err = ikvio81x(0, f, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), saved,
                                 static_cast<int32_t>(n), &done, 0);
    const bool past_end = err == READ_ERR && inst.sysiocod == 0 && done < n;
    inst.sysiocod = sysio;
    if (!past_end) return err;
    std::memset(saved + done, 0, n - done);
    inst.uerr_cod = 0;
    return 0;
}

// A position a delete-stack top or link may hold: where a record may lie.
bool stack_position_ok(FCB* f, uint64_t pos)
{
    const uint32_t reclen = hget16(f, hdroff::kRecLen);
    if (pos == 0 || pos < kvfstrecpos(f)) return false;
    if (hdr_superrole(f) == 0 && reclen != 0 && pos % reclen != 0) return false;
    return kvchkrecpos(f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos)) == 0;
}

uint32_t entry_bytes(const FCB* f)
{
    return hdr_is_huge(f) ? kDelStackEntryBytesHuge : kDelStackEntryBytes;
}

// What read_entry found at a position that is no stack entry.
constexpr int16_t kUnmarked = -1;

// Reads the delete-stack entry of a record: 0 with its link when it carries
// the deleted mark, kUnmarked when it does not, or the read's error.
int16_t read_entry(FCB* f, uint64_t pos, uint64_t* link)
{
    uint8_t entry[kDelStackEntryBytesHuge] = {};
    const int16_t err = io(0, f, pos + record_prefix(f), entry, entry_bytes(f));
    if (err != 0) return err;
    if (entry[0] != kDelStackMark) return kUnmarked;
    *link = pos64(hdr_is_huge(f) ? rd32(entry + 5) : 0, rd32(entry + 1));
    return 0;
}

void log_reset(FCB* f, const char* warning)
{
    kvLogStatus(warning, kLogOneAttempt);
    kvLogStatus(f->name, kLogOneAttempt);
    hset64(f, hdroff::kDelstk, 0);
}

// Whether the record is already on the delete stack: 0 with *found set, or
// the error of a link that could not be read. The walk from the top is bounded
// by the number of record slots, so a damaged (cyclic) stack cannot hold it
// up; an unmarked link ends the walk.
int16_t on_stack(FCB* f, uint64_t pos, bool* found)
{
    *found = false;
    const uint32_t reclen = hget16(f, hdroff::kRecLen);
    const uint64_t end = hget64(f, hdroff::kNumrec) + 1;
    const uint64_t first = kvfstrecpos(f);
    uint64_t slots = reclen != 0 && end > first ? (end - first) / reclen + 1 : 1;
    uint64_t at = hget64(f, hdroff::kDelstk);
    if (!hdr_is_huge(f)) at = static_cast<uint32_t>(at);
    while (slots-- > 0 && at != 0) {
        if (at == pos) {
            *found = true;
            return 0;
        }
        if (!stack_position_ok(f, at)) return 0;
        uint64_t link = 0;
        const int16_t rd = read_entry(f, at, &link);
        if (rd == kUnmarked) return 0;
        if (rd != 0) return rd;
        at = link;
    }
    return 0;
}

void take_back_count(FCB* f)
{
    int16_t e = 0;
    kvupdserial(nullptr, -1, 0, &e, f, f->filno);
}

}  // namespace

uint32_t NEWREC(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    auto failed = [&inst](int16_t code) -> uint32_t {
        if (code != 0) inst.uerr_cod = static_cast<uint16_t>(code);
        inst.serial_taken_high = inst.serial_taken_low = 0;
        inst.high_word = 0;
        return 0;
    };
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return failed(0);
    int16_t err = kvchkwrite(datno, f);
    if (err != 0) return failed(err);
    if (hdr_filetype(f) != 0) return failed(48);
    const bool huge = hdr_is_huge(f);
    const uint32_t reclen = hget16(f, hdroff::kRecLen);
    // marked updated before anything changes: a later failure then has only
    // the header image to put back, which the close writes
    err = kvmarkupd(f);
    if (err != 0) return failed(err);

    for (int32_t resets = 0;; ++resets) {
        uint64_t top = hget64(f, hdroff::kDelstk);
        if (!huge) top = static_cast<uint32_t>(top);
        if (hdr_superrole(f) == 2 && top == 0) return NEWVARREC(datno, reclen);
        if (static_cast<uint32_t>(top) == 0xFFFFFFFFu && (!huge || (top >> 32) == 0xFFFFFFFFu)) {
            log_reset(f, kAllFfWarning);
            top = 0;
        }
        int16_t serr = 0;
        kvupdserial(nullptr, 1, 1, &serr, f, datno);
        if (serr != 0) return failed(serr);
        uint64_t pos = 0;
        bool popped = false;
        if (top != 0) {
            uint64_t link = 0;
            const int16_t rd = stack_position_ok(f, top) ? read_entry(f, top, &link) : kUnmarked;
            if (rd > 0) {
                // an entry that cannot be read says nothing about the stack
                take_back_count(f);
                return failed(rd);
            }
            if (rd == 0) {
                hset64(f, hdroff::kDelstk, link);
                pos = top;
                popped = true;
            } else {
                log_reset(f, kInvalidWarning);
                take_back_count(f);
                if (hdr_superrole(f) == 2) {
                    kvDelstkResetHook(0, 0, nullptr);
                    if (resets >= 3) return failed(inst.uerr_cod ? inst.uerr_cod : 454);
                    continue;
                }
                kvupdserial(nullptr, 1, 1, &serr, f, datno);
                if (serr != 0) return failed(serr);
            }
        }
        const uint64_t old_end = hget64(f, hdroff::kNumrec);
        if (pos == 0) {
            if (hdr_superrole(f) != 0) {
                // a fixed-length host or directory has no space of its own
                take_back_count(f);
                return failed(48);
            }
            const uint32_t low = kvextend(f, reclen, 0, 0);
            pos = pos64(inst.high_word, low);
            inst.high_word = 0;
            if (pos == 0) {
                const uint16_t code = inst.uerr_cod ? inst.uerr_cod : 39;
                take_back_count(f);
                return failed(static_cast<int16_t>(code));
            }
        }
        err = (hdr_filemode(f) & 0x40) ? kvwritehdr(f) : 0;
        if (err != 0) {
            // the slot goes back where it came from
            if (popped) hset64(f, hdroff::kDelstk, top);
            if (!popped && hget64(f, hdroff::kNumrec) == pos + reclen - 1) hset64(f, hdroff::kNumrec, old_end);
            take_back_count(f);
            return failed(err);
        }
        inst.uerr_cod = 0;
        inst.high_word = static_cast<uint32_t>(pos >> 32);
        return static_cast<uint32_t>(pos);
    }
}

int16_t READREC(int16_t datno, uint32_t pos_low, void* buffer)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f != nullptr && (hdr_xmode(f) & 0x400000u) != 0) {
        // a partitioned host holds no records: the member its folded
        // position names reads its own, before a member without 8-byte
        // positions drops the high word
        uint32_t high = inst.high_word;
        inst.high_word = 0;
        const int16_t member = kvpartposmember(f, &high);
        if (member < 0) return fail(static_cast<int16_t>(inst.uerr_cod));
        inst.high_word = high;
        return READREC(member, pos_low, buffer);
    }
    const uint32_t pos_high = kvrechighword(f);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    kvcacheprefetch(f, pos64(pos_high, pos_low));
    if (records_carry_words(f)) {
        inst.high_word = pos_high;
        return kvvarread(datno, pos_low, buffer, hget16(f, hdroff::kRecLen), 2, nullptr);
    }
    inst.opflags &= ~0xA4u;
    FCB* filter_fcb = f;
    if (f->pt_host != nullptr) filter_fcb = f->pt_host;
    int16_t err = kvchkrecpos(f, pos_high, pos_low);
    if (err != 0) return fail(err);
    if (buffer == nullptr) return fail(33);
    const uint32_t reclen = hget16(f, hdroff::kRecLen);
    err = io(0, f, pos64(pos_high, pos_low) + record_prefix(f), buffer, reclen);
    if (err != 0) return err;
    return kvapplyfilter(filter_fcb, datno, static_cast<const uint8_t*>(buffer), reclen);
}

int16_t WRITEREC(int16_t datno, uint32_t pos_low, const void* buffer)
{
    EngineInstanceState& inst = kvCur();
    uint32_t pos_high = 0;
    FCB* f = kvrecfile(datno, &pos_high);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_filetype(f) == 2 || hdr_superrole(f) != 0) {
        inst.high_word = pos_high;
        return WRITEVARREC(datno, pos_low, buffer, hget16(f, hdroff::kRecLen));
    }
    int16_t err = kvchkwrite(datno, f);
    if (err == 0) err = kvchkrecpos(f, pos_high, pos_low);
    if (err == 0 && buffer == nullptr) err = 33;
    if (err != 0) return fail(err);
    err = kvmarkupd(f);
    if (err != 0) return fail(err);
    return io(kIoModeWrite, f, pos64(pos_high, pos_low), const_cast<void*>(buffer),
              hget16(f, hdroff::kRecLen));
}

int16_t FREEREC(int16_t datno, uint32_t pos_low)
{
    return kvfreerec(datno, pos_low, 1);
}

int16_t kvfreerec(int16_t datno, uint32_t pos_low, int32_t count_flag)
{
    EngineInstanceState& inst = kvCur();
    uint32_t pos_high = 0;
    FCB* f = kvrecfile(datno, &pos_high);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const bool huge = hdr_is_huge(f);
    int16_t err = kvchkwrite(datno, f);
    if (err == 0) err = kvchkrecpos(f, pos_high, pos_low);
    if (err == 0 && hdr_filetype(f) != 0) err = 48;
    if (err != 0) return fail(err);
    const uint64_t pos = pos64(pos_high, pos_low);
    if (count_flag != 0) {
        int16_t e = 0;
        kvupdserial(nullptr, -1, 0, &e, f, datno);
    }
    auto failed = [&](int16_t code) {
        if (count_flag != 0) {
            int16_t e = 0;
            kvupdserial(nullptr, 1, 0, &e, f, datno);
        }
        return fail(code);
    };
    // memory files keep their records in the growth module's store
    if (fcb_is_memfile(fcb_physical(f))) return failed(454);

    const uint64_t old_top = huge ? hget64(f, hdroff::kDelstk) : hget32(f, hdroff::kDelstk);
    uint64_t link = old_top;
    const bool no_reuse = (hdr_xmode(f) & kXmNoReuse) != 0;
    if (no_reuse) {
        link = 0;
    } else if (pos == old_top) {
        return failed(32);
    }
    // the bytes the entry covers, put back when the free fails after all
    const uint64_t at = pos + record_prefix(f);
    const uint32_t n = entry_bytes(f);
    uint8_t saved[kDelStackEntryBytesHuge] = {};
    err = read_saved(f, at, saved, n);
    if (err != 0) return failed(err);
    if (!no_reuse && count_flag != 0 && saved[0] == kDelStackMark) {
        bool found = false;
        err = on_stack(f, pos, &found);
        if (err != 0) return failed(err);
        if (found) return failed(32);
    }
    // the file is marked updated before it changes
    err = kvmarkupd(f);
    if (err != 0) return failed(err);
    uint8_t entry[kDelStackEntryBytesHuge];
    entry[0] = kDelStackMark;
    wr32(entry + 1, static_cast<uint32_t>(link));
    wr32(entry + 5, static_cast<uint32_t>(link >> 32));
    err = io(kIoModeWrite, f, at, entry, n);
    if (err != 0) {
        io(kIoModeWrite, f, at, saved, n);   // a part of the entry may have reached the record
        return failed(err);
    }
    if (!no_reuse) hset64(f, hdroff::kDelstk, pos);
    err = (hdr_filemode(f) & 0x40) ? kvwritehdr(f) : 0;
    if (err != 0) {
        // the record comes back; when it cannot, it stays deleted (on the
        // stack and counted so) and the call still fails
        if (io(kIoModeWrite, f, at, saved, n) == 0) {
            if (!no_reuse) hset64(f, hdroff::kDelstk, old_top);
            return failed(err);
        }
        return fail(err);
    }
    return 0;
}

uint32_t ACTRECS(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return 0;
    if (hdr_filetype(f) != 0) {
        fail(48);
        return 0;
    }
    if (hdr_xmode(f) & 0x400000u) return kvpartnument(f, datno);   // a partitioned host sums its members
    inst.uerr_cod = 0;
    const uint64_t count = hget64(f, hdroff::kEntries);
    inst.high_word = static_cast<uint32_t>(count >> 32);
    return static_cast<uint32_t>(count);
}

int16_t RECLOCK(int16_t datno, int32_t lock_mode, uint32_t pos_low)
{
    (void)datno;
    (void)lock_mode;
    (void)pos_low;
    kvCur().high_word = 0;
    kvCur().uerr_cod = 0;
    return 0;
}

int16_t kvlockhook(int32_t request)
{
    (void)request;
    return 0;
}

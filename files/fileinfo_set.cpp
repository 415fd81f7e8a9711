// Changing an open file's descriptive values by mode number.
//
// Invariants: every check runs before the header image is touched, so a
// refused change leaves the header as it was; a header change is written
// at once (unless the file is opened with file-mode bit 0x20), and when
// that write fails the image is put back, so the FCB never holds a value
// the file does not. Mode 44 gives back the previous state of every file it
// changed before a refusal.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/fileinfo_rules.h"
#include "files/segments.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/pagecache.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kRunSettingsOff = 0x800000u;   // per-file-name settings answer 101
constexpr uint32_t kRt2NoSerialFill = 0x200000u;
constexpr uint32_t kRt4ChangeLog = 0x1u;
constexpr uint32_t kFeatSecondEntries = 0x20000u;
constexpr uint32_t kXmSecondEntries = 0x2000000u;
constexpr uint32_t kXmIndexSecondEntries = 0x8000000u;
constexpr uint32_t kXmSizeLimit = 0x80000u;
constexpr uint32_t kXmExtSize = 0x20000u;

int16_t error(int16_t code)
{
    return kvfileerror(code);
}

bool is_index(const FCB* f)
{
    return hdr_filetype(f) == kInfoTypeIndex;
}

bool has_host_partition(const FCB* f)
{
    return f->pt_host != nullptr;
}

// The header image kept aside while a change is written.
struct HeaderImage {
    uint8_t hdr[kHdrBytes];
    uint8_t xhdr[kXhdrBytes];
    explicit HeaderImage(const FCB* f)
    {
        std::memcpy(hdr, f->hdr, sizeof hdr);
        std::memcpy(xhdr, f->xhdr, sizeof xhdr);
    }
    void restore(FCB* f) const
    {
        std::memcpy(f->hdr, hdr, sizeof hdr);
        std::memcpy(f->xhdr, xhdr, sizeof xhdr);
    }
};

// Writes the changed header unless the file defers header writes; a
// failed write gives the image back.
int16_t write_header(FCB* f, const HeaderImage& before)
{
    if (hdr_filemode(f) & 0x20) return 0;
    const int16_t rc = kvwritehdr(f);
    if (rc != 0) {
        before.restore(f);
        return error(rc);
    }
    return 0;
}

void set_wide(FCB* f, int off, uint32_t value, uint32_t high)
{
    hset32(f, off, value);
    xset32(f, off, high);
}

// Modes 5 and 6: the logical or physical size, stored less one.
void set_size(FCB* f, int off, uint32_t value, uint32_t high)
{
    if (hdr_is_huge(f)) {
        hset64(f, off, ((static_cast<uint64_t>(high) << 32) | value) - 1);
    } else {
        hset32(f, off, value - 1);
    }
}

// Modes 17 and 18: a header byte that the stored record layout repeats.
int16_t set_layout_byte(FCB* f, int header_off, int layout_off, uint32_t value)
{
    const HeaderImage before(f);
    f->hdr[header_off] = static_cast<uint8_t>(value);
    if (!is_index(f) && f->layout != nullptr && f->layoutlen > layout_off) {
        const uint8_t old = f->layout[layout_off];
        f->layout[layout_off] = static_cast<uint8_t>(value);
        DefBlockDescriptor d{f->layout, f->layoutlen, 0, 1, 1};
        const int16_t rc = kvsetdef(f->filno, &d);
        if (rc != 0) {
            f->layout[layout_off] = old;
            before.restore(f);
            return error(rc);
        }
    }
    return write_header(f, before);
}

// Modes 19..21: the extended-mode bits.
int16_t set_xmode_bits(FCB* f, int16_t filno, uint32_t value, uint16_t mode)
{
    const bool ext = hdr_is_extended(f);
    const uint16_t old = hdr_xmodebits(f);
    const uint16_t fmode = hdr_filemode(f);
    const uint16_t perm = hget16(f, hdroff::kPermMode);
    uint16_t v = static_cast<uint16_t>(value);
    uint16_t now;
    if (mode == 21) {
        if (v & 0x10) v |= 0x800;
        if (ext) v &= static_cast<uint16_t>(~kXbExtMask);
        now = static_cast<uint16_t>(old & ~v);
    } else {
        if (!ext) v &= static_cast<uint16_t>(~kXbExtMask);
        if (v & 0x800) v |= 0x10;
        if ((v & 0x10) && !(fmode & 0x10)) return error(99);
        if ((v & 0x800) && !(fmode & 0x20)) return error(99);
        if ((v & 0x600) == 0x600) return error(99);
        if ((v & 0x200) && ((old & 0x400) || ((perm & 0x10) && !(perm & 0x20)))) return error(99);
        if ((v & 0x400) && ((old & 0x200) || (fmode & 0x20))) return error(99);
        if ((v & 0x600) && is_index(f) && f->nodesize != 0 && hget16(f, hdroff::kNodeSpace) == f->nodesize / 4)
            return error(99);
        now = mode == 19 ? static_cast<uint16_t>(v | (ext ? old & kXbExtMask : 0)) : static_cast<uint16_t>(old | v);
    }
    if ((hdr_superrole(f) & 0x2) && f->host != nullptr && (now & 0x600) != (hdr_xmodebits(f->host) & 0x600))
        return error(419);
    const HeaderImage before(f);
    hset16(f, hdroff::kXModeBits, now);
    if (ext) xset32(f, xhdroff::kXMode, (hdr_xmode(f) & ~0xE10u) | (now & 0xE10u));
    const int16_t rc = write_header(f, before);
    if (rc != 0) return rc;
    if (mode == 20 && info_is_partition_host(f)) {
        const int16_t prc = kvpartsetinfo(f, filno, value, mode);
        if (prc != 0) return error(prc);
    }
    return 0;
}

// Mode 22: the extension step.
int16_t set_ext_step(FCB* f, uint32_t value)
{
    uint32_t step;
    if (hdr_superrole(f) == kInfoRoleHost) {
        step = std::max<uint32_t>(value, 32768);
    } else if (hget16(f, hdroff::kMemberNo) > 0) {
        step = 0xFFFF;
    } else if (!(hget16(f, hdroff::kPermMode) & 0x20) && !(hdr_xmodebits(f) & kXbMirror)) {
        step = value;
    } else {
        step = kvChooseBlockSize(f, value & 0xFFFF, is_index(f) ? f->nodesize : hget16(f, hdroff::kRecLen));
    }
    const HeaderImage before(f);
    hset16(f, hdroff::kExtStep, static_cast<uint16_t>(std::min<uint32_t>(step, 0xFFFF)));
    return write_header(f, before);
}

// Mode 4: the creation time, which every further segment header repeats.
// When a segment header cannot be rewritten the old time goes back into
// the base header and the segment headers, so they never disagree.
int16_t set_create_time(FCB* f, uint32_t value)
{
    const HeaderImage before(f);
    hset32(f, hdroff::kCreateTime, value);
    int16_t rc = write_header(f, before);
    if (rc != 0) return rc;
    rc = kvwriteseghdrs(f);
    if (rc == 0) return 0;
    before.restore(f);
    if (!(hdr_filemode(f) & 0x20)) kvwritehdr(f);
    kvwriteseghdrs(f);
    return error(rc);
}

// Mode 65: the size limit.
int16_t set_size_limit(FCB* f, uint32_t value, uint32_t high)
{
    const uint64_t limit = (static_cast<uint64_t>(high) << 32) | value;
    if (hget64(f, hdroff::kPhyrec) + 1 >= limit) return error(667);
    const bool was_zero = xget32(f, xhdroff::kSizeLimitHigh) == 0 && xget32(f, xhdroff::kSizeLimitLow) == 0;
    const HeaderImage before(f);
    xset32(f, xhdroff::kSizeLimitLow, value);
    xset32(f, xhdroff::kSizeLimitHigh, high);
    if (was_zero) xset32(f, xhdroff::kXMode, hdr_xmode(f) | kXmSizeLimit);
    return write_header(f, before);
}

// Mode 66: the 32-bit extension size.
int16_t set_ext_size(FCB* f, uint32_t value)
{
    const uint32_t old = xget32(f, xhdroff::kExtSize);
    if (value == 0 && old != 0 && (hget16(f, hdroff::kPermMode) & 0x20)) return error(749);
    const HeaderImage before(f);
    xset32(f, xhdroff::kExtSize, value);
    if (old == 0 && value != 0) xset32(f, xhdroff::kXMode, hdr_xmode(f) | kXmExtSize);
    if (value == 0) xset32(f, xhdroff::kXMode, hdr_xmode(f) & ~kXmExtSize);
    return write_header(f, before);
}

// Mode 67: the second entry counts of a partitioned data file and of its
// indexes that keep them. Headers are written at close. Counting starts
// again from zero only where no entry of a gone member can be left: no
// member archived or purged, no generation raised, the base never moved.
int16_t set_second_entries(FCB* f, int16_t filno, uint32_t value)
{
    if (is_index(f) || !info_is_partitioned(f)) return error(48);
    if (!(hdr_xmode(f) & kXmSecondEntries)) return 0;
    const bool on = value != 0;
    auto change = [on](FCB* g) {
        const uint32_t feat = hget32(g, hdroff::kFeatures);
        if (((feat & kFeatSecondEntries) != 0) == on) return;
        hset32(g, hdroff::kFeatures, on ? feat | kFeatSecondEntries : feat & ~kFeatSecondEntries);
        std::memset(g->xhdr + xhdroff::kSecondEntries, 0, 16);
        fcb_physical(g)->hdr[hdroff::kUpdFlag] = 0xFF;
    };
    if (on && !(hget32(f, hdroff::kFeatures) & kFeatSecondEntries)) {
        if (xget32(f, xhdroff::kPartMemberParam) > 0) return error(720);
        // a base above 1 was moved up over free or purged rows, whose
        // entries may still be in the indexes with nothing left to say so
        if (f->pt_base != 1) return error(720);
        for (int32_t i = 0; f->ptmbr != nullptr && i < f->ptcur; ++i) {
            const PartitionMember& r = f->ptmbr[i];
            if (r.state == kMemberArchived) return error(721);
            if (r.state == kMemberPurged || r.generation > 0) return error(720);
        }
    }
    change(f);
    EngineInstanceState& inst = kvCur();
    if (inst.index_lists != nullptr && inst.index_lists[filno] != nullptr) {
        const uint16_t* list = inst.index_lists[filno];
        for (int i = 0; i < kIndexListSlots && list[i] != kIndexListEnd; ++i) {
            if (list[i] == kIndexListMember) continue;
            FCB* x = kvgetfcbu(list[i]);
            if (x != nullptr && (hdr_xmode(x) & kXmIndexSecondEntries)) change(x);
        }
    }
    inst.uerr_cod = 0;
    return 0;
}

// Mode 43 on one file: the flush leaves it alone while the bit is set.
int16_t set_never_flush(FCB* f, int16_t filno, uint32_t value)
{
    if (hdr_filemode(f) & 0x20) {
        kvisamerr(99, filno);
        return error(99);
    }
    if (value != 0) {
        f->rtflags3 |= kRt3NeverFlush;
    } else {
        f->rtflags3 &= ~kRt3NeverFlush;
    }
    return 0;
}

// Mode 44: mode 43 on a data file and every index of its ISAM index list;
// a refusal gives every file changed so far its previous state back.
int16_t set_never_flush_all(FCB* f, int16_t filno, uint32_t value)
{
    if (is_index(f)) return error(48);
    struct Undo {
        FCB* fcb;
        uint32_t rtflags3;
    };
    auto* undo = static_cast<Undo*>(kvAlloc(static_cast<int32_t>((kIndexListSlots + 1) * sizeof(Undo))));
    if (undo == nullptr) return error(82);
    int32_t changed = 0;
    auto apply = [&](FCB* g, int16_t n) -> int16_t {
        const uint32_t old = g->rtflags3;
        const int16_t rc = set_never_flush(g, n, value);
        if (rc == 0) undo[changed++] = {g, old};
        return rc;
    };
    int16_t rc = apply(f, filno);
    EngineInstanceState& inst = kvCur();
    if (rc == 0 && inst.index_lists != nullptr && inst.index_lists[filno] != nullptr) {
        const uint16_t* list = inst.index_lists[filno];
        for (int i = 0; i < kIndexListSlots && list[i] != kIndexListEnd && rc == 0; ++i) {
            if (list[i] == kIndexListMember || list[i] > 0x7FFF) continue;
            const int16_t n = static_cast<int16_t>(list[i]);
            if (n < 0 || n >= inst.file_table_size || inst.fcb_table[n] == nullptr) continue;
            FCB* x = inst.fcb_table[n];
            if ((x->status != kFcbOpen && x->status != kFcbVirtClosed) || hget16(x, hdroff::kMemberNo) > 0)
                continue;
            rc = apply(x, n);
        }
    }
    if (rc != 0) {
        for (int32_t i = changed - 1; i >= 0; --i) undo[i].fcb->rtflags3 = undo[i].rtflags3;
    }
    kvFree(undo);
    if (rc != 0) return error(rc);
    inst.uerr_cod = 0;
    return 0;
}

// Modes 45 and 50: two run-time bits that exclude each other.
int16_t set_exclusive_bit(FCB* f, uint32_t value, uint32_t* word, uint32_t bit, uint32_t other_word,
                          uint32_t other_bit)
{
    if (is_index(f)) return error(48);
    if (has_host_partition(f)) return error(899);
    if (value != 0 && (other_word & other_bit)) return error(1000);
    if (value != 0) {
        *word |= bit;
    } else {
        *word &= ~bit;
    }
    return 0;
}

bool refused_mode(uint16_t mode)
{
    return mode == 0 || mode > 67 || (mode >= 8 && mode <= 16) || (mode >= 24 && mode <= 32) || mode == 42 ||
           (mode >= 51 && mode <= 64);
}

int16_t apply(FCB* f, int16_t filno, uint32_t value, uint32_t high, uint16_t mode)
{
    switch (mode) {
    case 1:
    case 3:
    case 7: {
        const int off = mode == 1 ? hdroff::kSerial : mode == 3 ? hdroff::kEntries : hdroff::kDelstk;
        const HeaderImage before(f);
        set_wide(f, off, value, high);
        return write_header(f, before);
    }
    case 2: {
        const HeaderImage before(f);
        hset32(f, hdroff::kCloseTime, value);
        return write_header(f, before);
    }
    case kInfoCreateTime: return set_create_time(f, value);
    case 5:
    case 6: {
        const HeaderImage before(f);
        set_size(f, mode == 5 ? hdroff::kNumrec : hdroff::kPhyrec, value, high);
        return write_header(f, before);
    }
    case 17: return set_layout_byte(f, hdroff::kLayoutBytes + 1, 1, value);
    case 18: return set_layout_byte(f, hdroff::kLayoutBytes, 0, value);
    case 19:
    case 20:
    case 21: return set_xmode_bits(f, filno, value, mode);
    case kInfoExtStep: return set_ext_step(f, value);
    case 23:
        if (is_index(f)) return error(48);
        if (value != 0) {
            f->rtflags2 |= kRt2NoSerialFill;
        } else {
            f->rtflags2 &= ~kRt2NoSerialFill;
        }
        return 0;
    case kInfoReread:
        if (is_index(f)) return error(48);
        if (has_host_partition(f)) return error(899);
        if (value != 0) {
            f->rtflags |= kRtRereadCurrent;
        } else {
            f->rtflags &= ~kRtRereadCurrent;
            f->isam_curpos = 0;
            f->isam_curword = 0;
            f->isam_savedpos = 0;
        }
        return 0;
    case 34:
    case 35:
    case 36:
        if (hdr_superrole(f) & 0x2) return error(48);
        return error(kvcachequota(f, mode));
    case 40:
    case 41: return error(is_index(f) ? 48 : 454);
    case kInfoNeverFlush: return set_never_flush(f, filno, value);
    case kInfoNeverFlushAll: return set_never_flush_all(f, filno, value);
    case 45: return set_exclusive_bit(f, value, &f->rtflags3, kRt3IdentityOff, f->rtflags4, kRt4ChangeLog);
    case 50: return set_exclusive_bit(f, value, &f->rtflags4, kRt4ChangeLog, f->rtflags3, kRt3IdentityOff);
    case 65: return set_size_limit(f, value, high);
    case 66: return set_ext_size(f, value);
    case 67: return set_second_entries(f, filno, value);
    default: return error(454);   // 37..39, 46, 47, 49
    }
}

}  // namespace

int16_t kvSetFileInfo(uint16_t filno, uint32_t value, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (mode == kInfoSettingsOff) {
        if (value == 1) inst.runflags |= kRunSettingsOff;
        if (value == 0) inst.runflags &= ~kRunSettingsOff;
        inst.uerr_cod = 0;
        return 0;
    }
    if (mode == 46 && filno >= 0xFFFD) return error(454);
    if (refused_mode(mode)) return error(116);
    FCB* f = kvgetfcbu(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (((mode >= 1 && mode <= 31) || mode >= 64) && !info_is_exclusive(f)) return error(62);
    if ((mode == 65 || mode == 66) && !hdr_is_extended(f)) return error(734);
    inst.uerr_cod = 0;
    const int16_t rc = apply(f, static_cast<int16_t>(filno), value, high, mode);
    inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}

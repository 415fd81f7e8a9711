// File growth: every record, node, resource or space unit a file gains is
// taken at its logical end (`numrec`) here. The physical end (`phyrec`)
// grows in extension steps, and the bytes between the old and the new
// physical end are written with the 0xFF filler at once, past the data
// cache. Memory files take a heap block instead (files/memfile.cpp).
//
// Invariants: the positions are reckoned in 64 bits, also for files that
// keep 4-byte positions, so no sum wraps; such a file never gets a logical
// end beyond 2^32 - 1 (39). A failed call leaves both ends as they were,
// except the physical growth that already reached the disk. The filler
// never covers a byte at or below the old logical end, whatever the
// physical end of a damaged header says.
#include <algorithm>
#include <optional>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "files/segments.h"

namespace {

// The free-space unit written over an alignment gap of a file with a
// superfile role: mark, space length (the whole gap), record length 0,
// member id and link 0 (18 bytes, 22 with 8-byte offsets).
constexpr uint16_t kFreeSpaceMark = 0xFDFD;
constexpr uint32_t kGapHeaderBytes = 18;
constexpr uint32_t kGapHeaderBytesHuge = 22;

constexpr uint32_t kDefaultPartitionStep = 65536;

uint64_t read_end(const FCB* f, int off, bool huge)
{
    return huge ? hget64(f, off) : hget32(f, off);
}

void write_end(FCB* f, int off, uint64_t value, bool huge)
{
    if (huge) {
        hset64(f, off, value);
    } else {
        hset32(f, off, static_cast<uint32_t>(value));
    }
}

// The physical end of a file that holds nothing but its header area.
uint64_t empty_end(FCB* f)
{
    const uint32_t type = hdr_filetype(f);
    uint64_t end;
    if (type == 1) {
        end = kvfirstnode(f);
    } else if (type == 2 || (hdr_filemode(f) & 0x4)) {
        end = f->nodesize;
    } else {
        const uint64_t header = 128u + hdr_xhdr_bytes(f);
        const uint64_t reclen = std::max<uint32_t>(hget16(f, hdroff::kRecLen), 1);
        end = (header + reclen - 1) / reclen * reclen;
    }
    return end - 1;
}

// The extension step of this call; the first call after open may take the
// first-extension size.
uint64_t extension_step(FCB* f, uint32_t xmode, uint64_t phyrec)
{
    uint64_t step = (xmode & 0x20000u) ? xget32(f, xhdroff::kExtSize) : hget16(f, hdroff::kExtStep);
    if (!(f->rtflags & kRtFirstExtension)) {
        f->rtflags |= kRtFirstExtension;
        if ((xmode & 0x40000u) && (phyrec >> 32) == 0 && phyrec == empty_end(f))
            step = xget32(f, xhdroff::kFirstExt);
    }
    if ((xmode & 0x400000u) && !(hdr_filetype(f) == 1 && (xmode & 0x2000000u))) {
        step = hget16(f, hdroff::kExtStep);
        if (step == 0) step = kDefaultPartitionStep;
    }
    return step;
}

uint32_t fail(uint16_t code)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    inst.uerr_cod = code;
    return 0;
}

uint32_t give(uint64_t position)
{
    kvCur().high_word = static_cast<uint32_t>(position >> 32);
    return static_cast<uint32_t>(position);
}

// The memory-file allocation: a zeroed block of the length behind its
// prefix, marked as a fresh record, linked and counted.
uint32_t extend_memory(FCB* f, uint32_t length, int32_t flag, bool limited, uint64_t limit)
{
    const uint64_t old_numrec = hget64(f, hdroff::kNumrec);
    const uint64_t numrec = old_numrec + length;
    if (limited && numrec >= limit) return fail(667);
    if (length > static_cast<uint32_t>(INT32_MAX) - sizeof(MemBlockHeader)) return fail(10);
    auto* b = static_cast<MemBlockHeader*>(kvAlloc(static_cast<int32_t>(length + sizeof(MemBlockHeader))));
    if (b == nullptr) return fail(10);
    b->size = static_cast<int32_t>(length);
    if (flag == -1) b->flags |= kMemBlockFlagged;
    auto* data = reinterpret_cast<uint8_t*>(b + 1);
    if (hdr_filetype(f) == 2 || (hdr_filemode(f) & 0x4)) {
        if (length >= 2) wr16(data, kFreeSpaceMark);
    } else {
        std::fill_n(data, std::min<uint32_t>(length, 16), 0xFF);
    }
    kvmeminsert(f, b);
    hset64(f, hdroff::kNumrec, numrec);
    hset64(f, hdroff::kPhyrec, numrec);
    return give(reinterpret_cast<uint64_t>(data));
}

// Whether the file's bytes from `from` on are stored in cipher units: a
// filler piece that is not one whole unit must then be read, decoded and
// written back whole by the file layer.
bool in_cipher_units(const FCB* f, uint64_t from)
{
    return f->enc_keylen != 0 && f->enc_mode >= 2 && f->enc_unitsize != 0 && f->enc_start != 0 &&
           from >= f->enc_start;
}

// The filler block of a file stored in cipher units: up to kCipherFillUnits
// whole units of 0xFF, so that one write hands the cipher several units to
// work on side by side. Null when the block cannot be had (the instance's
// filler page serves instead).
constexpr uint32_t kCipherFillUnits = 8;

struct CipherFiller {
    uint8_t* block = nullptr;
    uint32_t length = 0;
    // for the units that [from, to] touches
    CipherFiller(uint32_t unit, uint64_t from, uint64_t to)
    {
        if (unit == 0 || unit > kFillerPageBytes) return;
        const uint64_t units = std::min<uint64_t>(kCipherFillUnits, to / unit - from / unit + 1);
        if (units < 2) return;
        length = static_cast<uint32_t>(units * unit);
        block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
        if (block != nullptr) std::fill_n(block, length, 0xFF);
    }
    ~CipherFiller() { kvFree(block); }
    CipherFiller(const CipherFiller&) = delete;
    CipherFiller& operator=(const CipherFiller&) = delete;
};

// Writes the filler over [from, to] in pieces that end at old_phyrec + k x
// the piece size, or for a file stored in cipher units in pieces of whole
// units counted from the unit `from` falls in, so that no unit is written
// twice and every piece but the first and the last covers its units whole
// (the bytes stored are the same either way: a piece that covers a unit in
// part has the file layer read, decode and write back the unit, with the
// bytes outside the piece as they were). 0, or the write error with *last
// the last byte written.
int16_t fill(FCB* f, uint64_t old_phyrec, uint64_t from, uint64_t to, uint64_t* last)
{
    uint32_t piece = 0;
    uint8_t* page = kvfillerpage(&piece);
    if (page == nullptr) {
        *last = from - 1;
        return kvfileerror(10);
    }
    const auto page_size = static_cast<uint32_t>(std::max<int32_t>(kvCur().page_size, 0));
    uint32_t unit = 0;      // not 0: the pieces start at unit boundaries
    std::optional<CipherFiller> units;
    if (in_cipher_units(f, from) && f->enc_unitsize % std::min(piece, f->enc_unitsize) == 0) {
        // pieces of whole units, or of a part of one that divides it
        unit = std::min(piece, f->enc_unitsize);
        piece = unit;
        units.emplace(f->enc_unitsize, from, to);
        if (units->block != nullptr) {
            page = units->block;
            piece = units->length;
        }
    } else if (page_size != 0) {
        piece = std::min(piece, page_size);
    }
    for (uint64_t at = from; at <= to;) {
        const uint64_t boundary =
            unit == 0 ? old_phyrec + ((at - old_phyrec - 1) / piece + 1) * piece : at / unit * unit + piece - 1;
        const uint64_t end = std::min(boundary, to);
        const auto len = static_cast<int32_t>(end - at + 1);
        uint32_t done = 0;
        const int16_t rc = ikvio81x(kIoModeWrite | kIoModeNoCache, f, static_cast<uint32_t>(at >> 32),
                                    static_cast<uint32_t>(at), page, len, &done, 0);
        if (rc != 0) {
            *last = at + std::min<uint32_t>(done, static_cast<uint32_t>(len)) - 1;
            return rc;
        }
        at = end + 1;
    }
    *last = to;
    return 0;
}

// The flush a file asks for after it grew: 0 or the flush error.
int16_t flush_after_growth(FCB* f)
{
    if (f->rtflags2 & kRt2FlushWriteThrough) {
        f->rtflags2 |= kRt2FlushControl;
        const int16_t rc = kvsyncfile(f);
        if (rc == 0) f->rtflags2 &= ~kRt2FlushControl;
        return rc;
    }
    const uint16_t mode = hdr_filemode(f);
    if (!(mode & 0x20) && ((mode & 0x40) || (f->rtflags & kRtFlushEachUpdate))) return kvsyncfile(f);
    return 0;
}

}  // namespace

uint8_t* kvfillerpage(uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    if (inst.scratch_page == nullptr) {
        // start-up makes the page; an instance started piecemeal gets it here
        inst.scratch_page = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(kFillerPageBytes)));
        if (inst.scratch_page == nullptr) return nullptr;
        std::fill_n(inst.scratch_page, kFillerPageBytes, 0xFF);
        inst.scratch_page_size = kFillerPageBytes;
    }
    if (length) *length = inst.scratch_page_size;
    return inst.scratch_page;
}

uint32_t kvextend(FCB* fcb, uint32_t length, uint32_t alignment, int32_t flag)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = fcb_physical(fcb);
    if (flag != 0 && flag != -1 && hdr_superrole(f) == 2 && f->host != nullptr) f = f->host;
    // a superfile host grown for its members holds their space in its own
    // header: it is marked updated before its end moves, so that its close
    // writes that header (and a crash before then leaves it marked)
    if (hdr_superrole(f) == 1 && hdr_updflag(f) == 0 && !fcb_is_memfile(f)) {
        const int16_t rc = kvmarkupd(f);
        if (rc != 0) return fail(static_cast<uint16_t>(rc));
    }
    inst.high_word = 0;

    const uint32_t xmode = hdr_xmode(f);
    const bool huge = hdr_is_huge(f);
    const uint64_t old_numrec = read_end(f, hdroff::kNumrec, huge);
    const uint64_t old_phyrec = read_end(f, hdroff::kPhyrec, huge);
    const uint64_t step = extension_step(f, xmode, old_phyrec);
    const uint64_t limit = (static_cast<uint64_t>(xget32(f, xhdroff::kSizeLimitHigh)) << 32) |
                           xget32(f, xhdroff::kSizeLimitLow);
    const bool limited = (xmode & 0x80000u) && limit != 0;
    if (fcb_is_memfile(f)) return extend_memory(f, length, flag, limited, limit);

    const uint32_t header_bytes = huge ? kGapHeaderBytesHuge : kGapHeaderBytes;
    const uint64_t start = old_numrec + 1;
    uint64_t pos = start;
    uint64_t gap = 0;       // a free-space unit at `start` of this many bytes
    if (alignment != 0) {
        if (hdr_superrole(f) == 0) {
            if (hdr_filetype(f) == 1) pos = (pos + alignment - 1) / alignment * alignment;
        } else if (pos % alignment != 0) {
            gap = alignment - pos % alignment;
            if (gap < header_bytes) gap += alignment;
            if (limited && pos + gap > limit) return fail(667);
            pos += gap;
        }
    }
    const uint64_t numrec = pos + length - 1;
    if (limited && numrec >= limit) return fail(667);
    if (!huge && numrec > 0xFFFFFFFFull) return fail(39);

    if (gap != 0) {
        uint8_t unit[kGapHeaderBytesHuge] = {};
        wr16(unit, kFreeSpaceMark);
        wr32(unit + 2, static_cast<uint32_t>(gap));
        const int16_t rc = ikvio81x(kIoModeWrite | kIoModeNoCache, f, static_cast<uint32_t>(start >> 32),
                                    static_cast<uint32_t>(start), unit, static_cast<int32_t>(header_bytes),
                                    nullptr, 0);
        if (rc != 0) return fail(static_cast<uint16_t>(rc));
    }
    write_end(f, hdroff::kNumrec, numrec, huge);
    if (numrec <= old_phyrec) return give(pos);

    const uint64_t seg_max = f->seg_handles != nullptr ? kvsegmaxsize(f) : 0;
    if (seg_max != 0 && numrec >= seg_max) {
        // past the end of the last segment the file can have
        write_end(f, hdroff::kNumrec, old_numrec, huge);
        return fail(674);
    }
    if (step <= length) {
        write_end(f, hdroff::kPhyrec, numrec, huge);
        return give(pos);
    }

    uint64_t phyrec = old_phyrec;
    if ((phyrec >> 32) == 0 && phyrec < step - 1) {
        phyrec = step - 1;
        if (phyrec < numrec && (numrec >> 32) == 0) phyrec = (numrec + step) / step * step - 1;
    } else {
        phyrec += step;
    }
    if (phyrec < numrec || (!huge && phyrec > 0xFFFFFFFFull)) {
        // the step does not reach the new end (or passes what 4-byte
        // positions address): the end itself, as the record will write it
        phyrec = numrec;
        if (!huge) {
            write_end(f, hdroff::kPhyrec, phyrec, huge);
            return give(pos);
        }
    }
    if (limited && phyrec >= limit) phyrec = limit - 1;
    if (seg_max != 0 && phyrec >= seg_max) phyrec = seg_max - 1;

    uint64_t from = std::max(old_phyrec, old_numrec) + 1;
    if (gap != 0) from = std::max(from, start + header_bytes);
    uint64_t last = phyrec;
    const int16_t rc = from <= phyrec ? fill(f, old_phyrec, from, phyrec, &last) : 0;
    if (rc != 0) {
        const uint64_t reached = std::max(last, old_phyrec);
        write_end(f, hdroff::kPhyrec, reached, huge);
        if (reached < numrec) {
            write_end(f, hdroff::kNumrec, old_numrec, huge);
            return fail(static_cast<uint16_t>(rc));
        }
        inst.uerr_cod = 0;
    } else {
        write_end(f, hdroff::kPhyrec, phyrec, huge);
    }
    if (const int16_t flushed = flush_after_growth(f); flushed != 0) {
        write_end(f, hdroff::kNumrec, old_numrec, huge);
        return fail(static_cast<uint16_t>(flushed));
    }
    return give(pos);
}

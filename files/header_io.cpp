#include "files/header_io.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"

static_assert(offsetof(FCB, xhdr) == offsetof(FCB, hdr) + kHdrBytes,
              "the extended part follows the standard part in the FCB");

namespace {

constexpr uint32_t kXmMemoryFile = 0x80000000u;   // x-mode: the file lives in memory only

uint32_t header_bytes(const FCB* f)
{
    return kHdrBytes + hdr_xhdr_bytes(f);
}

// Member and directory FCBs set up by a header read.
// Takes back the links of the members chained so far.
void unlink_members(FCB* fcb)
{
    for (FCB* m = fcb->nextmbr; m != nullptr;) {
        FCB* next = m->nextmbr;
        m->first = nullptr;
        m->nextmbr = nullptr;
        m = next;
    }
    fcb->nextmbr = nullptr;
}

int16_t link_members(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const int32_t members = hget16(fcb, hdroff::kMembers);
    // an index has at most 127 further members; more is a corrupt header
    if (members > 127) return kvfileerror(23);
    const int32_t last = fcb->filno + members;
    if (last >= inst.file_table_size) kvgrowfcbs(fcb->filno);
    FCB* prev = fcb;
    for (int32_t n = fcb->filno + 1; n <= last; ++n) {
        FCB* m = kvallocfcb(static_cast<int16_t>(n));
        const int16_t rc = m == nullptr ? static_cast<int16_t>(kvCur().uerr_cod)
                           : m->status != kFcbFree ? int16_t{46} : int16_t{0};
        if (rc != 0) {
            // the table is never left half-changed
            unlink_members(fcb);
            return kvfileerror(rc);
        }
        m->first = fcb;
        m->nextmbr = nullptr;
        prev->nextmbr = m;
        prev = m;
    }
    return 0;
}

int16_t link_directory(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const int32_t n = fcb->filno + 1;
    if (n >= inst.file_table_size) return kvfileerror(22);
    FCB* d = kvallocfcb(static_cast<int16_t>(n));
    if (d == nullptr) return kvfileerror(22);
    if (d->status != kFcbFree) return kvfileerror(46);
    d->first = d;
    d->nextmbr = nullptr;
    hset32(d, hdroff::kHdrPos, hget32(fcb, hdroff::kDirPos));
    xset32(d, hdroff::kHdrPos, 0);
    hset16(d, hdroff::kSuperRole, 6);
    d->host = fcb;
    hset16(d, hdroff::kMemberNo, 0);
    hset16(d, hdroff::kFileMode, static_cast<uint16_t>(hdr_filemode(fcb) & ~0x204u));
    d->name[0] = '\0';
    fcb->host = d;
    return 0;
}

}  // namespace

uint16_t kvhdrformat(const FCB* fcb)
{
    const EngineInstanceState& inst = kvCur();
    if (!hdr_is_extended(fcb)) return inst.std_header_format;
    return (hdr_xmode(fcb) & kXmA1Format) ? inst.ext_header_format_a1 : inst.ext_header_format;
}

int16_t kvCheckFileFormat(const uint8_t* hdr, const uint8_t* xhdr)
{
    const EngineInstanceState& inst = kvCur();
    const uint16_t word = rd16(hdr + hdroff::kFormat);
    if ((rd16(hdr + hdroff::kXModeBits) & kXbExtMask) == 0) {
        return word == inst.std_header_format ? 0 : 43;
    }
    const bool a1 = xhdr != nullptr && (rd32(xhdr + xhdroff::kXMode) & kXmA1Format) != 0;
    if (word == inst.ext_header_format && !a1) return 0;
    if (word == inst.ext_header_format_a1 && a1) return 0;
    return 43;
}

int16_t kvreadhdr(FCB* fcb, int expected_type)
{
    EngineInstanceState& inst = kvCur();
    FCB* first = fcb_physical(fcb);
    if (fcb_is_memfile(first)) return 0;
    if ((first->rtflags & kRtNoHeaderReread) && hdr_updflag(fcb) != 0) return 0;

    const uint32_t pos_low = hget32(fcb, hdroff::kHdrPos);
    const uint32_t pos_high = xget32(fcb, hdroff::kHdrPos);
    int16_t rc = ikvio81x(kIoModeNoCache, first, pos_high, pos_low, fcb->hdr, kHdrBytes, nullptr, 0);
    if (rc != 0) return rc;
    kvsetkeykinds(fcb);
    kvsethdrlens(fcb);
    if (hget32(fcb, hdroff::kHdrPos) != pos_low) {
        // a segment file opened directly starts with its own mark
        if (std::memcmp(fcb->hdr, "QZ!SEGM", 8) == 0) return kvfileerror(696);
        return kvfileerror(13);
    }
    if (hdr_is_extended(fcb)) {
        const uint32_t xbytes = hdr_xhdr_bytes(fcb);
        // a 128-byte part has nothing beyond its end: the rest of the image
        // must not keep what an earlier file of this FCB left there
        if (xbytes == 128) std::memset(fcb->xhdr + 128, 0, kXhdrBytes - 128);
        uint64_t xpos = ((static_cast<uint64_t>(pos_high) << 32) | pos_low) + kHdrBytes;
        rc = ikvio81x(kIoModeNoCache, first, static_cast<uint32_t>(xpos >> 32),
                      static_cast<uint32_t>(xpos), fcb->xhdr, static_cast<int32_t>(xbytes),
                      nullptr, 0);
        if (rc != 0) return rc;
        if (xget32(fcb, xhdroff::kHdrPosHigh) != pos_high) return kvfileerror(13);
        // the memory-file bit belongs to files that live in memory only: a
        // header read from a disk file that carries it would turn every
        // later header write and re-read of this file into nothing
        // (the bit is taken out of the image, so that the refused FCB is not
        // taken for a memory file by the close after the failed open)
        if (hdr_xmode(fcb) & kXmMemoryFile) {
            xset32(fcb, xhdroff::kXMode, hdr_xmode(fcb) & ~kXmMemoryFile);
            return kvfileerror(13);
        }
        if (hget32(fcb, hdroff::kUpdCounter) != xget32(fcb, xhdroff::kUpdCounterCopy)) {
            kvLogStatus(fcb->name, kLogOneAttempt - hget16(fcb, hdroff::kMemberNo));
            kvLogStatus("Header inconsistency", -888);
        }
    } else {
        std::memset(fcb->xhdr, 0, kXhdrBytes);
        // a standard header has no high words: one read above 4 GB would be
        // written back at its low word alone
        if (pos_high != 0) return kvfileerror(13);
    }

    const bool members = expected_type == 1 && hdr_filetype(fcb) == 1 &&
                         hget16(fcb, hdroff::kMemberNo) == 0 && hget16(fcb, hdroff::kMembers) > 0 &&
                         fcb->status != kFcbStandAlone;
    const bool directory = hdr_superrole(fcb) == 1 && fcb->status != kFcbStandAlone;
    // index members and a superfile directory both take the FCB after this
    // one: a header asking for both would link that FCB twice and cut the
    // member chain
    if (members && directory) return kvfileerror(13);
    if (members) {
        rc = link_members(fcb);
        if (rc != 0) return rc;
    }
    if (directory) {
        rc = link_directory(fcb);
        if (rc != 0) return rc;
    }
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvwritehdr(FCB* fcb)
{
    FCB* first = fcb_physical(fcb);
    if (fcb_is_memfile(first)) return 0;
    const uint32_t counter = hget32(fcb, hdroff::kUpdCounter) + 1;
    hset32(fcb, hdroff::kUpdCounter, counter);
    xset32(fcb, xhdroff::kUpdCounterCopy, counter);
    const uint32_t bytes = header_bytes(fcb);
    int16_t rc = ikvio81x(kIoModeWrite | kIoModeNoCache, first, xget32(fcb, hdroff::kHdrPos),
                          hget32(fcb, hdroff::kHdrPos), fcb->hdr, static_cast<int32_t>(bytes),
                          nullptr, 0);
    if (rc != 0) return kvfileerror(rc);
    return 0;
}

int16_t kvwritehdrtop(FCB* fcb)
{
    FCB* first = fcb_physical(fcb);
    if (fcb_is_memfile(first)) return 0;
    const uint64_t pos = hdr_position(fcb);
    int16_t rc = ikvio81x(kIoModeWrite | kIoModeNoCache, first, static_cast<uint32_t>(pos >> 32),
                          static_cast<uint32_t>(pos), fcb->hdr, 12, nullptr, 0);
    if (rc == 0 && hdr_is_extended(fcb)) {
        const uint64_t xpos = pos + kHdrBytes;
        rc = ikvio81x(kIoModeWrite | kIoModeNoCache, first, static_cast<uint32_t>(xpos >> 32),
                      static_cast<uint32_t>(xpos), fcb->xhdr, 12, nullptr, 0);
    }
    if (rc != 0) return kvfileerror(rc);
    return 0;
}

int16_t kvmarkupd(FCB* fcb)
{
    ++fcb->updcount;
    if (hdr_updflag(fcb) != 0) return 0;
    FCB* first = fcb_physical(fcb);
    int16_t result = 0;
    // a mark that did not reach the disk is taken back, so that the next
    // update tries again
    if (first != fcb && hdr_updflag(first) == 0) {
        first->hdr[hdroff::kUpdFlag] = 0xFF;
        result = kvwritehdr(first);
        if (result != 0) first->hdr[hdroff::kUpdFlag] = 0;
    }
    fcb->hdr[hdroff::kUpdFlag] = 0xFF;
    int16_t rc = kvwritehdr(fcb);
    // this file's mark is kept only with the first FCB's: else the next
    // update would find it set and never retry the first one
    if (rc != 0 || result != 0) fcb->hdr[hdroff::kUpdFlag] = 0;
    if (result == 0) result = rc;
    rc = kvsyncfile(first);
    if (result == 0) result = rc;
    if (result != 0) kvfileerror(result);
    return result;
}

int16_t kvwritehdrsaved(FCB* fcb)
{
    const uint32_t low = hget32(fcb, hdroff::kSavedWord);
    const uint32_t high = xget32(fcb, hdroff::kSavedWord);
    hset32(fcb, hdroff::kSavedWord, fcb->savedmark_low);
    xset32(fcb, hdroff::kSavedWord, fcb->savedmark_high);
    const int16_t rc = kvwritehdr(fcb);
    hset32(fcb, hdroff::kSavedWord, low);
    xset32(fcb, hdroff::kSavedWord, high);
    return rc;
}

void kvhdrclear(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    fcb->hdr[hdroff::kUpdFlag] = 0;
    hset16(fcb, hdroff::kFormat, kvhdrformat(fcb));
    std::memcpy(fcb->hdr + hdroff::kLayoutBytes, inst.header_defaults, 3);
    const uint16_t role = hdr_superrole(fcb);
    hset16(fcb, hdroff::kMaxNameLen,
           role != 0 ? static_cast<uint16_t>(inst.max_member_name) : uint16_t{255});
    for (int off : {hdroff::kDelstk, hdroff::kResAnchor, hdroff::kMemberCounter,
                    hdroff::kSerial, hdroff::kEntries, hdroff::kRoot, hdroff::kFirstLeaf}) {
        hset32(fcb, off, 0);
        xset32(fcb, off, 0);
    }
    // single words: 128 bytes after them lie the segment anchor's high word
    // and an unnamed word, which are not theirs to clear
    hset32(fcb, hdroff::kCreateTime, 0);
    hset32(fcb, hdroff::kFileId, 0);
    fcb->hdrpos2_word1 = 0;
    fcb->hdrpos2_word2 = 0;
}

XCREblk* kvhdrfromxcre(FCB* fcb, FCB* host, XCREblk* xcre, XCREblk* scratch,
                       int* header_kind, int* offset_width, uint16_t* create_mode,
                       int partition_flag)
{
    EngineInstanceState& inst = kvCur();
    *offset_width = 1;
    *header_kind = 1;
    std::memset(fcb->xhdr, 0, kXhdrBytes);
    XCREblk* x = xcre;
    if (x == nullptr) {
        x = scratch;
        std::memset(x, 0, sizeof *x);
        if (host != nullptr) x->x8mode = hdr_xmodebits(host) & 0x852u;
    }
    uint32_t xm = x->x8mode;
    if (xm & 0x40) *offset_width = 2;
    xset32(fcb, xhdroff::kMaxSegs, x->segmax != 0 ? x->segmax : 1);
    xset32(fcb, xhdroff::kSegSizeHigh, 0);
    xset32(fcb, xhdroff::kSegSizeLow, x->segsize);
    if ((xm & 0x08) || x->segsize != 0) {
        xset32(fcb, xhdroff::kSegsInUse, 1);
        const uint32_t page = static_cast<uint32_t>(inst.page_size > 0 ? inst.page_size : 2048);
        xset32(fcb, xhdroff::kSegHdrSize, (1024 + page - 1) / page * page);
        xm |= 0x08;
        *create_mode |= 0x2;
    }
    if ((*create_mode & 0x30) == 0) xm &= ~0x810u;
    if (xm & 0x800) {
        xm |= 0x10;
        if ((*create_mode & 0x20) == 0) xm &= ~0x800u;
    }
    if (host != nullptr && (hdr_xmode(host) & 0x20000000u) == 0) xm |= 0x40000000u;
    auto settle_a1 = [&xm]() {
        if (xm & (0x40000000u | 0x10000u)) {
            xm &= ~0x40000000u;
        } else {
            xm |= 0x20000000u;
        }
    };
    settle_a1();
    if (xm & 0x800000u) {
        settle_a1();
        xm |= 0x400000u;
    }
    if ((xm & 0x400000u) && (*create_mode & 0x10)) xm |= 0x10;

    uint32_t part_bits = 0xFFFFFFFFu;
    uint32_t part_param = 0;
    if (xm & 0x1000000u) {
        part_bits = x->partbits;
        if (partition_flag) part_param = x->partparam;
    } else if ((xm & 0x400000u) && partition_flag) {
        const uint32_t w = x->partbits;
        part_bits = w == 0 ? 16 : w < 4 ? 28 : w <= 32 ? 32 - w : 0;
        part_param = x->partparam;
    }
    xset32(fcb, xhdroff::kPartBits, part_bits);
    xset32(fcb, xhdroff::kPartParam, part_param);
    xset32(fcb, xhdroff::kPartMemberParam, x->partmbr);

    if (x->fstsize != 0) {
        xset32(fcb, xhdroff::kFirstExt, x->fstsize < 65536 ? 65536 : x->fstsize);
        xm |= 0x40000u;
    }
    if (x->extsize != 0) {
        xset32(fcb, xhdroff::kExtSize, x->extsize < 65536 ? 65536 : x->extsize);
        xm |= 0x20000u;
    }
    if (x->further != 0) {
        xset32(fcb, xhdroff::kFurtherSize, x->further);
        xm |= 0x100000u;
    }
    xset32(fcb, xhdroff::kSizeLimitHigh, x->lmtsize_high);
    xset32(fcb, xhdroff::kSizeLimitLow, x->lmtsize_low);
    if (x->lmtsize_high != 0 || x->lmtsize_low != 0) xm |= 0x80000u;

    if (xm & 0x315E004Au) {
        if (xm & 0x10000u) kvInternalError(8916);
        xm |= 0x02;
        *header_kind = 4;
        std::memcpy(fcb->xhdr + xhdroff::kMark, kXhdrMark, 4);
    }
    xset32(fcb, xhdroff::kUnnamed120, 0);
    xset32(fcb, xhdroff::kSerialSeg, 0);
    xset32(fcb, xhdroff::kSplitStat, 0);
    hset32(fcb, hdroff::kUnnamed120, 0);
    fcb->serial_seg_offset = 0;
    fcb->serial_seg_length = 0;

    switch (*create_mode & 0x30) {
    case 0:
        if ((xm & 0x600) == 0x600) xm &= ~0x400u;
        break;
    case 0x10:
        xm &= ~0x200u;
        break;
    default:
        xm &= ~0x400u;
        break;
    }
    x->x8mode = xm;
    xset32(fcb, xhdroff::kXMode, xm);
    return x;
}

int16_t kvhdrvalid(const FCB* fcb)
{
    const uint16_t type = hdr_filetype(fcb);
    const uint16_t role = hdr_superrole(fcb);
    if (type > 2 || role > 6) return 13;
    if (type != 1 && hget16(fcb, hdroff::kMembers) != 0) return 13;
    const uint32_t code = hget16(fcb, hdroff::kNodeSizeCode);
    if (code > 127) {
        if (role & 0x2) {
            if ((code + 18) % 128 != 0 && (code + 22) % 128 != 0) return 13;
        } else if (code % 128 != 0) {
            return 13;
        }
    }
    if (kvCheckFileFormat(fcb->hdr, hdr_is_extended(fcb) ? fcb->xhdr : nullptr) != 0) return 672;
    return 0;
}

const char* kvhdrends(const FCB* fcb)
{
    if (hdr_superrole(fcb) & 0x2) return nullptr;
    if (hdr_logical_end(fcb) > hdr_physical_end(fcb)) return "the logical end lies beyond the physical end";
    return nullptr;
}

int16_t kvhdraccept(const FCB* fcb)
{
    const int16_t rc = kvhdrvalid(fcb);
    if (rc != 0) return rc;
    if (hget32(fcb, hdroff::kFeatures) & ~kvCur().def_mask) return 744;
    if (hdr_is_extended(fcb) && std::memcmp(fcb->xhdr + xhdroff::kMark, kXhdrMark, 4) != 0) return 673;
    return 0;
}

namespace {

void swap_fields(uint8_t* p, const int (*table)[2], int rows)
{
    for (int r = 0; r < rows; ++r) {
        const int width = table[r][0];
        for (int i = 0; i < table[r][1]; ++i) {
            for (int a = 0, b = width - 1; a < b; ++a, --b) std::swap(p[a], p[b]);
            p += width;
        }
    }
}

}  // namespace

void kvhdrswap(uint8_t* hdr)
{
    static constexpr int table[][2] = {{4, 10}, {2, 8}, {1, 8}, {2, 4}, {4, 5}, {2, 4}, {4, 7}};
    swap_fields(hdr, table, 7);
}

void kvxhdrswap(uint8_t* xhdr)
{
    static constexpr int table[][2] = {{4, 32}, {2, 4}, {4, 34}, {1, 8}, {4, 2}, {8, 4}, {4, 2}};
    swap_fields(xhdr, table, 7);
}

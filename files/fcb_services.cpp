#include "files/fcb_services.h"

#include <cctype>
#include <cstring>

#include "base/instance.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/serial.h"

namespace {

int16_t check_write(int16_t filno, FCB* fcb, bool reread)
{
    EngineInstanceState& inst = kvCur();
    if ((hdr_filemode(fcb) & 0x8) || (fcb->rtflags2 & kRt2ReadOnlyInstance)) return 54;
    if (reread) {
        const bool wanted = (fcb->rtflags & kRtRereadCurrent) ||
                            (fcb->pt_host != nullptr && (fcb->pt_host->rtflags & kRtRereadCurrent));
        if (wanted && (inst.opflags2 & 0x9) != 0x9) {
            int16_t rc = kvrereadcur(filno == -1 ? fcb->filno : filno, -1);
            if (rc != 0) return rc;
        }
    }
    if ((hdr_filemode(fcb) & 0x10) && inst.partition_override == 0) return 99;
    return 0;
}

}  // namespace

bool fcb_is_memfile(const FCB* fcb)
{
    return fcb->oshandle == kFcbMemoryFile || (hdr_xmode(fcb) & 0x80000000u) != 0;
}

uint32_t kvnodesize(FCB* fcb)
{
    const uint32_t code = hget16(fcb, hdroff::kNodeSizeCode);
    uint32_t size = code;
    if (code >= 1 && code <= 127) {
        size = code * 16384;
        if (hdr_superrole(fcb) & 0x2) size -= hdr_is_huge(fcb) ? 22 : 18;
    }
    fcb->nodesize = size;
    return size;
}

int16_t kvchkwrite(int16_t filno, FCB* fcb)
{
    return check_write(filno, fcb, true);
}

uint32_t kvgetserial(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return 0;
    if ((inst.opflags & 0x80000) == 0) {
        inst.high_word = xget32(f, hdroff::kSerial);
        return hget32(f, hdroff::kSerial);
    }
    int16_t rc = check_write(filno, f, false);
    if (rc != 0) {
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return 0;
    }
    uint32_t high = 0;
    int16_t err = 0;
    const uint32_t low = kvupdserial(&high, 0, 1, &err, f, filno);
    if (err != 0) {
        inst.uerr_cod = static_cast<uint16_t>(err);
        return 0;
    }
    rc = kvmarkupd(f);
    if (rc == 0 && (hdr_filemode(f) & 0x40)) rc = kvwritehdr(f);
    if (rc != 0) {
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return 0;
    }
    if (!hdr_is_extended(f) && low == 0) {
        inst.uerr_cod = 44;
        return 0;
    }
    inst.high_word = high;
    return low;
}

void kvsetkeykinds(FCB* fcb)
{
    // dupflag is the kind itself but for the kinds with statistics
    const uint8_t kind = fcb->hdr[hdroff::kKeyKind];
    fcb->dupflag = kind;
    fcb->statkind = 0;
    switch (kind) {
    case 3:
        fcb->dupflag = 1;
        fcb->statkind = 3;
        break;
    case 4:
        fcb->dupflag = 0;
        fcb->statkind = 2;
        break;
    case 5:
        fcb->dupflag = 1;
        fcb->statkind = 1;
        break;
    default:
        break;
    }
}

int16_t kvsetkeyopt(uint32_t word)
{
    EngineInstanceState& inst = kvCur();
    if (word & 0x7) {
        inst.uerr_cod = 454;
        return 454;
    }
    inst.keyopt_word = word;
    inst.uerr_cod = 0;
    return 0;
}

int kvfilenamecmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const auto ca = static_cast<unsigned char>(*a);
        const auto cb = static_cast<unsigned char>(*b);
        const bool sep = (ca == '\\' || ca == '/') && (cb == '\\' || cb == '/');
        if (!sep && std::toupper(ca) != std::toupper(cb)) return 1;
        if (ca == '\0') return 0;
        if (ca == '!') {
            // both names reach a member part here: the rest is exact, by byte order
            const int d = std::strcmp(a, b);
            return d == 0 ? 0 : d < 0 ? -1 : 1;
        }
    }
}

int16_t kvfindopen(const char* name)
{
    EngineInstanceState& inst = kvCur();
    if (name == nullptr || inst.fcb_table == nullptr) return -1;
    for (int32_t n = 0; n < inst.file_table_high_water && n < inst.file_table_size; ++n) {
        const FCB* f = inst.fcb_table[n];
        if (f == nullptr || (f->status != kFcbOpen && f->status != kFcbVirtClosed)) continue;
        if (f->first != nullptr && f->first != f) continue;   // an index member
        if (kvsamefilename(f->name, name)) return static_cast<int16_t>(n);
    }
    return -1;
}

int16_t kvfcbnotsup()
{
    return 454;
}

int16_t kvfcbnop1()
{
    return 0;
}

int16_t kvfcbnop2()
{
    return 0;
}

int16_t kvfcbclearerr()
{
    kvCur().uerr_cod = 0;
    return 0;
}

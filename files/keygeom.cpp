#include "files/keygeom.h"

#include <algorithm>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/header.h"

namespace {

constexpr uint32_t kXModeExtendedMask = 0x315E004Au;

}  // namespace

int16_t kvkeyparms(FCB* fcb, int32_t key_length, int32_t key_kind, uint32_t key_flags,
                   int node_space_flag)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb_physical(fcb);
    const int32_t L = key_length;

    hset16(fcb, hdroff::kKeyLen, static_cast<uint16_t>(L));
    fcb->hdr[hdroff::kKeyFlags] = static_cast<uint8_t>(key_flags);
    fcb->hdr[hdroff::kKeyKind] = static_cast<uint8_t>(key_kind);
    fcb->hdr[hdroff::kPadByte] = ' ';
    kvsetkeykinds(fcb);
    if (key_kind == 5) {
        hset32(host, hdroff::kFeatures, hget32(host, hdroff::kFeatures) | 0x2000);
    } else if (key_kind == 3 || key_kind == 4) {
        hset32(host, hdroff::kFeatures, hget32(host, hdroff::kFeatures) | 0x6000);
    }
    if (inst.optflags & 0x1) xset32(fcb, xhdroff::kStat164, 0xFFFFFFFFu);
    if (key_kind < 3 || key_kind > 5) xset32(fcb, xhdroff::kStat164, 0);
    xset32(fcb, xhdroff::kLongKeyCount, 0);

    const bool huge = hdr_is_huge(fcb);
    const int32_t P = huge ? 8 : 4;
    const int32_t S = L + ((key_flags & 0x4) ? 1 : 0) + ((key_flags & 0x8) ? 1 : 0);
    const bool ext_xmode = (hdr_xmode(fcb) & kXModeExtendedMask) != 0;
    if (S != L && ext_xmode) {
        const int32_t part = L - (fcb->dupflag != 0 ? P : 0);
        if (part >= 256) {
            hset32(host, hdroff::kFeatures, hget32(host, hdroff::kFeatures) | 0x1000);
            xset32(fcb, xhdroff::kLongKeyCount, static_cast<uint32_t>((part - 1) / 255 + 1));
        }
    }

    const int32_t hdrlen = huge ? 28 : 18;
    const int32_t node = static_cast<int32_t>(fcb->nodesize);
    int32_t U = node - hdrlen;
    hset16(fcb, hdroff::kUsableNodeBytes, static_cast<uint16_t>(U));
    if (S + P <= 0 || U / (S + P) < 3) return kvfileerror(20);
    if (L > 1024) return kvfileerror(45);
    if (L < 0) return kvfileerror(582);
    if (fcb->dupflag == 1 && L < P) return kvfileerror(582);
    if (key_flags & 0x3) return kvfileerror(52);
    if (fcb->dupflag == 1 && S < P) return kvfileerror(582);
    const bool ext_header = (hdr_xmodebits(fcb) & kXbExtMask) != 0 || ext_xmode;
    if (key_kind >= 3 && key_kind <= 5 && !ext_header) return kvfileerror(115);

    const int32_t D = (hdr_xmode(fcb) & kXmA1Format) ? 6 : 4;
    for (;; --U) {
        int32_t K;
        int32_t kbpn;
        if (fcb->dupflag == 1) {
            K = U / S;
            kbpn = (K - 1) * S;
        } else {
            K = U / (S + P);
            kbpn = K * (S + P) - S;
        }
        if (K < 3) return kvfileerror(20);
        hset16(fcb, hdroff::kKeyBytesPerNode, static_cast<uint16_t>(kbpn));
        if (S != L) K = std::max(S / 12, 3) * K / 2;
        if (!node_space_flag) {
            hset16(fcb, hdroff::kNodeSpace, static_cast<uint16_t>(node / 4));
            break;
        }
        const int32_t R = node - kbpn - S - hdrlen;
        if (R >= D * K) {
            hset16(fcb, hdroff::kNodeSpace, static_cast<uint16_t>(R / D));
            break;
        }
    }
    inst.uerr_cod = 0;
    return 0;
}

uint16_t kvnodsizfld(FCB* fcb)
{
    const uint32_t size = fcb->nodesize;
    if (size < 65536) return static_cast<uint16_t>(size);
    // the member prefix is taken off again when the code is read back, for
    // members and directory indexes (role bit 0x2) only; a superfile host
    // keeps its whole node size
    uint32_t prefix = 0;
    if (hdr_superrole(fcb) & 0x2) prefix = hdr_is_huge(fcb) ? 22 : 18;
    // codes 1 to 127 count units of 16384 bytes; a larger code would be
    // read back as a size in bytes
    const uint32_t units = (size + prefix) / 16384;
    if ((size + prefix) % 16384 != 0 || units > 127) {
        kvCur().uerr_cod = 668;
        return 0;
    }
    return static_cast<uint16_t>(units);
}
